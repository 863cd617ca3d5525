#pragma once
// A directory level's entries: the name tag by which entries are sorted and found, the level
// itself, and the stored form of a level's list (the data of its "DirEntry" record). The tag
// and the level are classes of NAVIKArchive; a user of either includes this header.
#include <cstdint>
#include <cstddef>
#include <string>

#include "archive/EntryInfo.h"
#include "archive/NAVIKArchive.h"
#include "text/EString.h"
#include "text/ETagSortArray.h"

// The tag by which entries are sorted and found.
class NAVIKArchive::EFileName : public EString {
  QAR_DECLARE_CLASS()

 public:
  EFileName() = default;
  explicit EFileName(const char* text) : EString(text) {}
  EFileName(const EFileName& other) = default;
  ~EFileName() override = default;
};

// Entry names order without regard to ASCII case: bytes unsigned, only "a"-"z" folded.
template <>
inline int CompareTags<NAVIKArchive::EFileName>(const NAVIKArchive::EFileName& a, const NAVIKArchive::EFileName& b) {
  return CompareNoCase(a.GetString(), b.GetString());
}

// One directory level: its entries in ascending name order.
class NAVIKArchive::EDirectory : public ETagSortArray<NAVIKArchive::EFileName, FILE_INFO> {
 public:
  EString name;                  // empty for the root
  EDirectory* parent = nullptr;  // the level above
  std::uint32_t writing = 0;     // non-zero while the level is being written

  // Stores a copy of `info` under its name, replacing an entry of equal name; false when
  // memory is refused.
  bool SetEntry(const FILE_INFO& info);
  // The entry named exactly `name`; without one, the only entry whose name equals `name`
  // without regard to ASCII case; else null (none, or several that differ only in case).
  FILE_INFO* Find(const char* name) const;
  // The entry at `index`, or null.
  FILE_INFO* GetEntry(std::uint32_t index) const;
  // Adds `info`, which the level takes over, at its sorted place; entries of equal name are
  // all kept. A list stored in name order is built by appending alone. False when memory is
  // refused (`info` is deleted then).
  bool Append(FILE_INFO* info);
};

// Reads a stored list from the current position of `list` (inside a "DirEntry" record) into
// `level`. Every count and length is checked against what is left of the record before
// anything is allocated: a damaged list is refused whole (false). So is a list holding a name
// that is not valid in its declared encoding (UTF-8, or the system code page without the
// flag); `refusedName`, when given, then tells which, its bytes in hexadecimal.
bool ReadEntryList(KMRFile& list, NAVIKArchive::EDirectory& level, std::string* refusedName = nullptr);
// Writes the stored list of `level` at the current position of `list`. Every entry takes the
// same room whatever its size and offset, so a list written again overwrites the first
// writing exactly.
void WriteEntryList(KMRFile& list, const NAVIKArchive::EDirectory& level);
// The bytes of extra information that a list stores for `info`.
std::uint32_t StoredExtraLength(const FILE_INFO& info);
// Whether the name `name` (system code page) reads back from a list exactly as it was given:
// it takes the stored form (UTF-8) and returns from it unchanged.
bool IsStorableName(const char* name);

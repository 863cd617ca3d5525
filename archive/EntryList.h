#pragma once
// A directory level's entries: the entry (FILE_INFO), the name tag by which entries are sorted
// and found, the level itself, and the stored form of a level's list (the data of its
// "DirEntry" record). The tag and the level are classes of NAVIKArchive, so this header
// completes NAVIKArchive.h (which includes it at its end) and may be included on its own.
#include <cstdint>
#include <cstddef>
#include <string>

#include "archive/NAVIKArchive.h"
#include "text/EString.h"
#include "text/ETagSortArray.h"

// Attribute bits of an entry; all others are carried unchanged.
inline constexpr std::uint32_t entryDirectory = 0x00000010;
inline constexpr std::uint32_t entryNameUTF8 = 0x01000000;  // a writer always sets it

// How an entry's record holds its content.
inline constexpr std::uint32_t encRaw = 0x00000000;
inline constexpr std::uint32_t encBshf = 0x40000000;
inline constexpr std::uint32_t encNavikN = 0x80000010;
inline constexpr std::uint32_t encBshfNavikN = 0xC0000010;
inline constexpr std::uint32_t encCrypt32 = 0x20000000;
inline constexpr std::uint32_t encCrypt32NavikN = 0xA0000010;

// One entry of a directory level. It owns its two blocks (on the library heap).
struct FILE_INFO {
  std::uint64_t size = 0;  // content length after decoding
  std::uint32_t attribute = 0;
  std::uint32_t encodeType = encRaw;
  std::uint64_t offset = 0;       // of the entry's record head, from the start of the level's data
  std::uint8_t fileTime[8] = {};  // second, minute, hour, weekday, day, month, 16-bit year
  std::uint32_t extraLength = 0;
  std::uint8_t* extra = nullptr;
  std::uint32_t nameLength = 0;  // with the terminator; 0 without a name
  char* name = nullptr;          // system code page

  FILE_INFO() = default;
  ~FILE_INFO();
  FILE_INFO(const FILE_INFO&) = delete;
  FILE_INFO& operator=(const FILE_INFO&) = delete;

  // A copy with copies of both blocks; null when memory is refused.
  FILE_INFO* Clone() const;
  // Stores `length` bytes of `text` as the name, plus a terminator; false when memory is refused.
  bool SetName(const char* text, std::uint32_t length);
  bool SetExtra(const void* bytes, std::uint32_t length);
  bool IsDirectory() const { return (attribute & entryDirectory) != 0; }

  static void* operator new(std::size_t bytes) noexcept;
  static void operator delete(void* address) noexcept;
};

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

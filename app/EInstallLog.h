#pragma once
// The game's uninstall log ("uninst.log"): an XML document whose "setup" element holds
// "directory" elements (nested ones relative to their parent) with the "file" elements that the
// uninstaller removes. The patch adds the files it copies, without duplicates.
#include <cstdint>
#include <unordered_map>

#include "xml/EDescription.h"

class QARFileObject;

// What reading a log came to.
enum class LogRead {
  whole,    // a well-formed document read to its end: the log may be rewritten
  notWhole, // cut short, malformed, in an encoding it does not hold, or perhaps in the escape
            // form: its tree may be searched, but the log is never rewritten
};

// What writing a log came to.
enum class LogWrite {
  written,
  refused,  // the tree holds what well-formed XML cannot, or a write failed; the output ends there
};

// The bytes a log was read from: their count and CRC-32, by which a caller knows the file
// unchanged later without reading it a second time now.
struct LogBytes {
  std::uint32_t size = 0;
  std::uint32_t crc32 = 0;
};

class EInstallLog : public EDescription {
 public:
  // Replaces the tree with the XML document read from the file's position on (UTF-8 unless the
  // declaration names another encoding, with or without a declaration); `read`, when given,
  // receives what the bytes were.
  LogRead ReadLog(QARFileObject& file, LogBytes* read = nullptr);
  // Writes the tree at the file's position as UTF-8 with a declaration.
  LogWrite WriteLog(QARFileObject& file);
  // The "directory" element that stands for `path` (no final backslash), or null.
  EDescription* FindDirectoryNode(const char16_t* path);
  // The first "directory" element of "setup": the log's own directory, whatever path it names.
  EDescription* TopDirectoryNode();
  // The "directory" element below `parent` that stands for `relative` (no final backslash), or null.
  EDescription* FindNestedDirectory(EDescription& parent, const char16_t* relative);
  // The "directory" element below `parent` for its sub-directory `name`, added when there is none.
  EDescription* AddDirectoryEntry(EDescription& parent, const char16_t* name);
  // Removes every child of `directory` with the tag `tag` ("file" or "directory") whose path is
  // `path` (ASCII case folded), with what it holds.
  void RemoveEntries(EDescription& directory, const char16_t* tag, const char16_t* path);
  // Records the file `name` under `directory` unless a "file" element already names it (ASCII
  // case folded).
  void AddFileEntry(EDescription& directory, const char16_t* name);

 private:
  // The "file" and the "directory" elements of one element by the hash of their folded paths
  // (child indexes, compared again on a hit), and the child count they were taken at. The first
  // search or record in an element indexes it, so that neither recording many files into a
  // directory of many nor finding a directory among many compares each with all. What this
  // class adds and removes is kept right; an element whose child count changed by other means
  // is indexed again, and one renamed in place afterwards is not seen.
  struct ChildIndex {
    std::uint32_t children = 0;
    std::unordered_multimap<std::uint64_t, std::uint32_t> files;
    std::unordered_multimap<std::uint64_t, std::uint32_t> directories;
  };

  EDescription* Search(EDescription& node, const EWideString& path);
  ChildIndex& IndexOf(EDescription& element);

  // Keyed by the elements of the tree read last; reading another empties it.
  std::unordered_map<const EDescription*, ChildIndex> index_;
};

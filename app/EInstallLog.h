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
  // case folded). The first call for a directory indexes its "file" elements, so that recording
  // many files into a directory of many does not compare each with all; elements added or
  // removed by other means are seen, a "file" element renamed in place afterwards is not.
  void AddFileEntry(EDescription& directory, const char16_t* name);

 private:
  // The "file" elements of one directory element by the hash of their folded names (child
  // indexes, compared again on a hit), and the child count they were taken at: a directory whose
  // count differs was changed by other means and is indexed again.
  struct FileIndex {
    std::uint32_t children = 0;
    std::unordered_multimap<std::uint64_t, std::uint32_t> byName;
  };

  static EDescription* Search(EDescription& node, const EWideString& path);
  FileIndex& IndexOf(EDescription& directory);

  // Keyed by the directory elements of the tree read last; reading another empties it.
  std::unordered_map<const EDescription*, FileIndex> fileIndex_;
};

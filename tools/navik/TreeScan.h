#pragma once
// Reading a directory tree as an archive will hold it, shared by `navik pack` and `navik diff`:
// each name converted from the names' encoding and checked against what an archive carries and
// Windows creates, each level sorted in the archive's name order and free of names that Windows
// holds as one file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Directory.h"
#include "runtime/Status.h"

namespace navik {

struct DiskEntry {
  platform::DirectoryEntry info;  // its name as the file system gives it
  std::string name;               // its name in the archive (system code page)
  std::vector<DiskEntry> children;
  std::string source;  // a file made for the archive (a delta): where it lies; empty below the tree's root
  // A delta: the size and CRC-32 of the content it rebuilds, which its entry says it holds.
  struct Rebuilt {
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
  };
  std::optional<Rebuilt> rebuilds;
};

struct ScanOptions {
  int nameEncoding = -1;  // the encoding of the names on disk; -1: as the archive stores them
  // The names the patch run keeps for itself (the uninstall log, the journal, the lock): a
  // tree that is a copy of an installed game holds them, and they are skipped with a note;
  // otherwise they stop the scan.
  bool skipReservedNames = false;
};

// Reads the tree below `path` into `tree`, which lies `depth` levels below the scan's root.
// Fails when it cannot be read, holds a name that an archive cannot carry, or nests deeper than
// an archive's readers accept (which also bounds the recursion). Entries that are neither files
// nor directories are skipped with a note.
Status ScanTree(const std::string& path, const ScanOptions& options, std::vector<DiskEntry>& tree,
                std::size_t depth = 0);

// The files of `tree` and their bytes.
struct TreeTotals {
  std::size_t files = 0;
  std::uint64_t bytes = 0;
};
TreeTotals CountFiles(const std::vector<DiskEntry>& tree);

}  // namespace navik

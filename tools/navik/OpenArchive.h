#pragma once
// Opening an archive file for reading, shared by the commands that read one.
#include <string>

#include "archive/NAVIKArchive.h"
#include "system/ERawFile.h"

namespace navik {

// The archive file and the archive on it; the archive, declared last, is closed first.
struct ArchiveReader {
  ERawFile file;
  NAVIKArchive archive;

  // False (reported) when the file cannot be opened or holds no readable archive.
  bool Open(const std::string& path);
};

}  // namespace navik

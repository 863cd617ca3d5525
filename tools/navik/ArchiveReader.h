#pragma once
// Opening an archive file for reading, shared by the commands that read one.
#include <optional>
#include <string>

#include "archive/NAVIKArchive.h"
#include "runtime/Status.h"
#include "system/EBufferedFile.h"
#include "system/ERawFile.h"

namespace navik {

// The archive file, a read window over it and the archive on that; the archive, declared
// last, is closed first.
struct ArchiveReader {
  ERawFile file;
  std::optional<EBufferedFile> window;
  NAVIKArchive archive;

  // Fails when the file cannot be opened or holds no readable archive.
  Status Open(const std::string& path);
};

}  // namespace navik

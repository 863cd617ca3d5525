/*
 * Opens the file, lays a read window over it and opens the archive on that, each step needing the
 * one before; a failure comes back as a message with the path.
 */
#include "tools/navik/ArchiveReader.h"

namespace navik {

Status ArchiveReader::Open(const std::string& path) {
  if (file.Open(path.c_str(), openRead | openShareRead) != resultSuccess) return Status::Failure("cannot open " + path);
  window.emplace(file, 1 << 20);
  // A refused name means the root directory was read far enough to blame one entry, so the message
  // can quote it.
  if (archive.Open(&*window) != resultSuccess)
    return Status::Failure(archive.GetRefusedName().empty()
                               ? path + " is not an archive, or its root directory is damaged"
                               : "the root directory of " + path + " is damaged: " + archive.GetRefusedName());
  return {};
}

}  // namespace navik

/*
 * Opens the file, then the archive on it through a window, reporting whichever step fails.
 */
#include "tools/navik/OpenArchive.h"

#include "tools/navik/Command.h"

namespace navik {

bool ArchiveReader::Open(const std::string& path) {
  if (file.Open(path.c_str(), openRead | openShareRead) != resultSuccess) {
    Report("cannot open " + path);
    return false;
  }
  window.emplace(file, 1 << 20);
  // The archive is handed a pointer to the window, so the window must be built first.
  if (archive.Open(&*window) != resultSuccess) {
    Report(path + " is not an archive, or its root directory is damaged");
    return false;
  }
  return true;
}

}  // namespace navik

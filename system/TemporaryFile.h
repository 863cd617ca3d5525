#pragma once
// A file written beside its target and moved over it only once complete, so that the target
// is the old file or the new one at every moment, never a part of the new one.
#include <string>

#include "runtime/Status.h"
#include "system/ERawFile.h"
#include "text/EString.h"

// A temporary file in a target directory that is removed again unless it was moved into place.
// Its name is "~patch", digits and ".tmp": none of the names that a patch run keeps for itself.
class TemporaryFile {
 public:
  // Reserves the name in `directory` (ending in a separator; "" for the current directory).
  explicit TemporaryFile(const EString& directory);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Opens the reserved file for writing. It is opened for reading too: one descriptor then
  // carries both the data and the share locks.
  Status Open();
  ERawFile& File() { return file_; }
  // The reserved file, for writers that open it themselves; empty when no name could be reserved.
  const std::string& Path() const { return path_; }
  // Closes the file and moves it over `target`; when the OS refuses, the file is removed.
  Status MoveOver(const EString& target);

 private:
  EString directory_;
  std::string path_;
  ERawFile file_;
};

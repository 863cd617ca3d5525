/*
 * Ties a reserved path to the object's lifetime: a non-empty path_ means the destructor still has
 * a file to remove.
 */
#include "system/TemporaryFile.h"

#include "platform/Directory.h"
#include "platform/File.h"

namespace {

constexpr const char* namePrefix = "~patch";

}  // namespace

TemporaryFile::TemporaryFile(const EString& directory)
    : directory_(directory), path_(platform::CreateTemporaryFile(directory.GetText(), namePrefix)) {}

TemporaryFile::~TemporaryFile() {
  file_.Close();
  if (!path_.empty()) platform::RemoveFile(path_.c_str());
}

Status TemporaryFile::Open() {
  // The path is also empty after a successful MoveOver, so reopening then fails.
  if (path_.empty() || file_.Open(path_.c_str(), openCreate | openRead | openWrite) != resultSuccess)
    return Status::Failure(("cannot create a file in " + directory_).GetText());
  return {};
}

Status TemporaryFile::MoveOver(const EString& target) {
  file_.Close();
  if (!platform::MoveFileOver(path_.c_str(), target.GetText()))
    return Status::Failure(("cannot replace " + target).GetText());
  // Disarms the destructor; a refused move returns earlier, leaving the path set for removal.
  path_.clear();
  return {};
}

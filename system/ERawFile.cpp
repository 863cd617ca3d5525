/*
 * Forwards file operations to the platform layer on a single handle, whose position belongs to the
 * OS rather than to this object. Platform calls on the handle are made under lock_; the 32-bit
 * length, seek and position calls take no lock themselves, as their 64-bit forms do. A successful
 * Open records the mode and the resolved path, from which Duplicate reopens the file and
 * OpenRelative takes its directory.
 */
#include "system/ERawFile.h"

#include <mutex>

QAR_IMPLEMENT_CLASS(ERawFile, "ERawFile", QARFileObject)

ERawFile::~ERawFile() {
  std::lock_guard guard(lock_);
  CloseHandle();
}

// Callers hold lock_. Resetting handle_ makes IsOpen false and keeps a later close from passing
// the old handle again.
void ERawFile::CloseHandle() {
  platform::CloseFile(handle_);
  handle_ = platform::invalidFileHandle;
}

QARError ERawFile::Open(const char* path, std::uint32_t mode) {
  std::lock_guard guard(lock_);
  CloseHandle();
  mode_ = 0;
  // Rejecting an empty path here lets the next check read path[1], which is at worst the
  // terminator.
  if (path == nullptr || path[0] == '\0') return resultFailure;
  // A drive that the OS does not know fails before the open can ask for a medium.
  if (path[1] == ':' && platform::UsesDriveLetters() && !platform::DriveRootExists(path[0])) return resultFailure;
  platform::FileOpenOptions options;
  options.create = (mode & openCreate) != 0;
  options.read = (mode & openRead) != 0;
  options.write = (mode & openWrite) != 0;
  options.shareRead = (mode & openShareRead) != 0;
  options.shareWrite = (mode & openShareWrite) != 0;
  handle_ = platform::OpenFile(path, options);
  if (handle_ == platform::invalidFileHandle) return resultFailure;
  mode_ = mode;
  // A full path does not depend on later changes of the current directory, so Duplicate can still
  // reopen it.
  path_ = platform::FullPathName(path).c_str();
  return resultSuccess;
}

void ERawFile::Close() {
  std::lock_guard guard(lock_);
  CloseHandle();
}

QARFileObject* ERawFile::Duplicate() {
  std::lock_guard guard(lock_);
  auto* copy = new ERawFile;
  if (copy == nullptr) return nullptr;
  copy->path_ = path_;
  copy->mode_ = mode_;
  if ((mode_ & openRead) != 0 && !path_.IsEmpty()) {
    // A reopened file has a position of its own; it never creates.
    platform::FileOpenOptions options;
    options.read = true;
    options.write = (mode_ & openWrite) != 0;
    options.shareRead = (mode_ & openShareRead) != 0;
    options.shareWrite = (mode_ & openShareWrite) != 0;
    copy->handle_ = platform::OpenFile(path_.GetText(), options);
  }
  // There is no handle yet when the file was not opened for reading, has no path, or would not
  // reopen.
  if (copy->handle_ == platform::invalidFileHandle) copy->handle_ = platform::DuplicateFile(handle_);
  if (copy->handle_ == platform::invalidFileHandle) {
    delete copy;
    return nullptr;
  }
  return copy;
}

std::uint32_t ERawFile::Read(void* buffer, std::uint32_t bytes) {
  std::lock_guard guard(lock_);
  return platform::ReadFile(handle_, buffer, bytes);
}

std::uint32_t ERawFile::Write(const void* buffer, std::uint32_t bytes) {
  std::lock_guard guard(lock_);
  return platform::WriteFile(handle_, buffer, bytes);
}

std::uint64_t ERawFile::GetLength64() {
  std::lock_guard guard(lock_);
  std::uint64_t size = 0;
  // A failed query reads as an empty file.
  return platform::GetFileSize(handle_, size) ? size : 0;
}

// Keeps the low 32 bits: a length of 4294967306 is reported as 10.
std::uint32_t ERawFile::GetLength() { return static_cast<std::uint32_t>(GetLength64()); }

std::uint64_t ERawFile::Seek64(std::int64_t distance, std::uint32_t origin) {
  std::lock_guard guard(lock_);
  std::uint64_t position = 0;
  return platform::SeekFile(handle_, distance, origin, position) ? position : 0;
}

std::uint32_t ERawFile::Seek(std::int32_t distance, std::uint32_t origin) {
  return static_cast<std::uint32_t>(Seek64(distance, origin));
}

std::uint64_t ERawFile::GetPosition64() { return Seek64(0, FromCurrent); }

std::uint32_t ERawFile::GetPosition() { return static_cast<std::uint32_t>(GetPosition64()); }

QARError ERawFile::SetEndOfFile() {
  std::lock_guard guard(lock_);
  return platform::TruncateFile(handle_) ? resultSuccess : resultFailure;
}

QARFileObject* ERawFile::OpenRelative(const char16_t* name, std::uint32_t mode) {
  EString directory;
  {
    // The lock covers just the copy of the directory; the new file is opened after its release.
    std::lock_guard guard(lock_);
    directory = path_.GetFileDirectory();
  }
  EString combined = EString::CombinePath(directory, EString(name).GetString());
  auto* file = new ERawFile;
  if (file == nullptr) return nullptr;
  if (file->Open(combined.GetText(), mode) != resultSuccess) {
    delete file;
    return nullptr;
  }
  return file;
}

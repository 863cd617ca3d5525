#pragma once
// A file of the OS, read and written without buffering of its own.
#include <cstdint>

#include "platform/File.h"
#include "runtime/QARFileObject.h"
#include "text/EString.h"

class ERawFile : public QARFileObject {
  QAR_DECLARE_CLASS()

 public:
  ERawFile() = default;
  ~ERawFile() override;

  // Opens `path` (system code page) with the open-mode bits; 0 on success, 1 on failure, after
  // which the object is closed. A drive letter whose root the OS does not know fails at once.
  QARError Open(const char* path, std::uint32_t mode);
  // Closes the handle; the mode and the path stay as they are.
  void Close();

  // Reopens the path for reading when this file was opened for reading, else shares this
  // file's handle (and with it the file position). Null when neither works: a closed copy
  // would read and write nothing while its callers took it for a working file.
  QARFileObject* Duplicate() override;
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override;
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override;
  std::uint32_t GetLength() override;
  std::uint32_t Seek(std::int32_t distance, std::uint32_t origin) override;
  std::uint32_t GetPosition() override;
  QARError SetEndOfFile() override;
  std::uint64_t GetLength64() override;
  std::uint64_t Seek64(std::int64_t distance, std::uint32_t origin) override;
  std::uint64_t GetPosition64() override;
  // Opens `name`, relative to this file's directory, as a new ERawFile; null on failure.
  QARFileObject* OpenRelative(const char16_t* name, std::uint32_t mode) override;

  bool IsOpen() const { return handle_ != platform::invalidFileHandle; }
  // The full path as the OS resolved it at the last successful Open.
  const EString& GetPath() const { return path_; }

 private:
  void CloseHandle();

  platform::FileHandle handle_ = platform::invalidFileHandle;
  EString path_;
};

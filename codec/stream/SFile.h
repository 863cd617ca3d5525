#pragma once
// The stream layer's own OS file, for chains whose output goes to a file of the file system.
// Paths are UTF-16; the file-system operations of an open file take their paths relative to the
// file's directory.
#include <cstdint>

#include "codec/stream/SSystem.h"
#include "platform/File.h"

namespace SSystem {

class SFile : public SFileInterface {
  QAR_DECLARE_CLASS()

 public:
  SFile() = default;
  ~SFile() override;

  // Opens `path` with the open flags, closing a file opened before. A null or empty path,
  // "<stdin>" and "<stdout>" open a copy of the standard output ("<stdout>" or the write flag)
  // or of the standard input. 0 on success, 1 on failure.
  virtual QARError Open(const char16_t* path, std::uint32_t flags);
  virtual void Close();
  // The last-write time, in local time. 0 on success.
  virtual QARError GetFileTime(SFileTime& time);
  virtual QARError SetFileTime(const SFileTime& time);

  std::uint32_t Read(void* buffer, std::uint32_t bytes) override;
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override;

  SFileInterface* OpenFile(const char16_t* path, std::uint32_t flags) override;
  bool IsExisting(const char16_t* path) override;
  QARError GetFileStatus(const char16_t* path, SFileStatus& status) override;
  void ListFiles(EObjArray<EWideString>& names, const char16_t* pattern) override;
  void ListDirectories(EObjArray<EWideString>& names, const char16_t* pattern) override;
  QARError DeleteFile(const char16_t* path) override;
  QARError CreateDirectory(const char16_t* path, bool withParents) override;
  QARError RemoveDirectory(const char16_t* path) override;
  QARError MoveFile(const char16_t* from, const char16_t* to) override;
  QARError GetFullPath(EWideString& full, const char16_t* path) override;

  // Opens the same file again with the same access, letting others read and write as this one
  // does; failing that, a second handle on it. Null when closed.
  SFileInterface* Duplicate() override;
  bool IsOpen() override { return handle_ != platform::invalidFileHandle; }
  std::uint64_t GetLength() override;
  std::uint64_t Seek(std::int64_t distance, std::uint32_t origin) override;
  std::uint64_t GetPosition() override;
  QARError SetEndOfFile() override;

  const EWideString& GetPath() const { return path_; }
  std::uint32_t GetFlags() const { return flags_; }

  // `path` taken relative to the directory of `base`: a path with a drive is kept, one that
  // begins with a separator keeps only the drive of that directory, any other is joined to it.
  static EWideString ResolvePath(const EWideString& base, const char16_t* path);

 private:
  EWideString Resolve(const char16_t* path) const { return ResolvePath(path_, path); }

  platform::FileHandle handle_ = platform::invalidFileHandle;
  std::uint32_t flags_ = 0;
  EWideString path_;
};

}  // namespace SSystem

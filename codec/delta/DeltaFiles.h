#pragma once
// The files a delta is made from and applied to, seen as the coder needs them: the old file
// (and the new one, when a delta is made) read by position, and the delta's own bytes written
// forward with one look back, at the header, once its sums are known.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class QARFileObject;

namespace delta {

class PositionalFile {
 public:
  virtual ~PositionalFile() = default;
  virtual std::uint64_t Size() const = 0;
  // Exactly `count` bytes at `position` into `buffer`; false when they cannot all be had. The
  // coder asks only within Size(). Calls come from one thread at a time.
  virtual bool ReadAt(std::uint64_t position, void* buffer, std::uint32_t count) = 0;
};

// Bytes in memory (not owned).
class MemoryPositionalFile : public PositionalFile {
 public:
  explicit MemoryPositionalFile(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::uint64_t position, void* buffer, std::uint32_t count) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// An open file object (not owned); its position is this reader's. The size is taken once.
class FilePositionalFile : public PositionalFile {
 public:
  explicit FilePositionalFile(QARFileObject* file);
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t position, void* buffer, std::uint32_t count) override;

 private:
  QARFileObject* file_;
  std::uint64_t size_;
};

// The delta's own bytes, read forward.
class DeltaSource {
 public:
  virtual ~DeltaSource() = default;
  // Up to `count` bytes; fewer only at the end of the delta or when reading failed.
  virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
};

class MemoryDeltaSource : public DeltaSource {
 public:
  explicit MemoryDeltaSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint32_t Read(void* buffer, std::uint32_t count) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// An open file object (not owned) from its position on, at most `limit` bytes of it.
class FileDeltaSource : public DeltaSource {
 public:
  FileDeltaSource(QARFileObject* file, std::uint64_t limit) : file_(file), left_(limit) {}
  std::uint32_t Read(void* buffer, std::uint32_t count) override;
  std::uint64_t Left() const { return left_; }

 private:
  QARFileObject* file_;
  std::uint64_t left_;
};

class DeltaSink {
 public:
  virtual ~DeltaSink() = default;
  // Appends `count` bytes; false when they could not all be written.
  virtual bool Write(const void* data, std::uint32_t count) = 0;
  // Overwrites `count` bytes already written, from `position` of the delta.
  virtual bool WriteAt(std::uint64_t position, const void* data, std::uint32_t count) = 0;
};

class MemoryDeltaSink : public DeltaSink {
 public:
  bool Write(const void* data, std::uint32_t count) override;
  bool WriteAt(std::uint64_t position, const void* data, std::uint32_t count) override;
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Writes from the file's position when made; WriteAt moves back and returns to the end.
class FileDeltaSink : public DeltaSink {
 public:
  explicit FileDeltaSink(QARFileObject* file);
  bool Write(const void* data, std::uint32_t count) override;
  bool WriteAt(std::uint64_t position, const void* data, std::uint32_t count) override;

 private:
  QARFileObject* file_;
  std::uint64_t start_;
};

}  // namespace delta

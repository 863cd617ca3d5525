#pragma once
// A file object that keeps one window of another file in memory: reads are served from it and
// writes collect in it until it must move, so that the container's many small head reads,
// position queries and back-patched record heads cost no system call each. The library's file
// objects stay unbuffered; a caller chooses buffering for its bulk runs by putting one of these
// in front.
#include <cstdint>

#include "runtime/HeapBuffer.h"
#include "runtime/QARFileObject.h"

class EBufferedFile : public QARFileObject {
  QAR_DECLARE_CLASS()

 public:
  // `file` stays owned by the caller and must outlive this object. Without the memory for the
  // window every read and write goes straight to the file.
  EBufferedFile(QARFileObject& file, std::uint32_t capacity);
  ~EBufferedFile() override;
  EBufferedFile(const EBufferedFile&) = delete;
  EBufferedFile& operator=(const EBufferedFile&) = delete;

  // Writes what the window holds; false once any write to the file has fallen short.
  bool Flush();

  QARFileObject* Duplicate() override { return nullptr; }
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override;
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override;
  std::uint32_t GetLength() override { return static_cast<std::uint32_t>(GetLength64()); }
  std::uint32_t Seek(std::int32_t distance, std::uint32_t origin) override {
    return static_cast<std::uint32_t>(Seek64(distance, origin));
  }
  std::uint32_t GetPosition() override { return static_cast<std::uint32_t>(position_); }
  std::uint64_t GetLength64() override;
  std::uint64_t Seek64(std::int64_t distance, std::uint32_t origin) override;
  std::uint64_t GetPosition64() override { return position_; }

 private:
  QARFileObject& file_;
  HeapBuffer windowBlock_;
  std::uint8_t* window_;  // windowBlock_'s bytes, null when memory was refused
  std::uint32_t capacity_;
  std::uint64_t start_ = 0;   // file position of the window's first byte
  std::uint32_t length_ = 0;  // bytes of the window in use
  bool dirty_ = false;        // the window holds bytes not yet written
  bool failed_ = false;
  std::uint64_t position_;
  std::uint64_t fileLength_;
};

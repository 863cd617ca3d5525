#pragma once
// A file object that keeps one window of another file in memory: reads are served from it and
// writes collect in it until it must move, so that the container's many small head reads,
// position queries and back-patched record heads cost no system call each. The library's own
// file objects stay unbuffered; the tool chooses buffering for its bulk runs.
#include <cstdint>
#include <vector>

#include "system/QARFileObject.h"

namespace navik {

class BufferedFile : public QARFileObject {
 public:
  // `file` stays owned by the caller and must outlive this object.
  BufferedFile(QARFileObject& file, std::uint32_t capacity);
  ~BufferedFile() override;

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
  std::vector<std::uint8_t> window_;
  std::uint64_t start_ = 0;   // file position of the window's first byte
  std::uint32_t length_ = 0;  // bytes of the window in use
  bool dirty_ = false;        // the window holds bytes not yet written
  bool failed_ = false;
  std::uint64_t position_;
  std::uint64_t fileLength_;
};

}  // namespace navik

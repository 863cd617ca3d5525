#pragma once
// A growable file in a block of the library heap.
#include <cstdint>

#include "runtime/QARFileObject.h"

class EMemoryFile : public QARFileObject {
  QAR_DECLARE_CLASS()

 public:
  EMemoryFile() = default;
  ~EMemoryFile() override;

  // Starts a new, empty content with room for `capacity` bytes; the file then owns its buffer
  // and may grow (mode openCreate | openRead | openWrite). 1 when the heap refuses the buffer.
  QARError Create(std::uint32_t capacity);

  // A new, independent memory file with a copy of the content, positioned at 0.
  QARFileObject* Duplicate() override;
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override;
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override;
  std::uint32_t GetLength() override;
  // Positions below 0 become 0; in a writable file a position past the end extends the
  // length, and the bytes between the old and the new end read as zeros.
  std::uint32_t Seek(std::int32_t distance, std::uint32_t origin) override;
  std::uint32_t GetPosition() override;
  // Cuts the content at the current position.
  QARError SetEndOfFile() override;

  // The content, valid until the next write or seek that grows the file.
  const std::uint8_t* GetBuffer() const { return buffer_; }
  std::uint32_t GetCapacity() const { return capacity_; }

 private:
  void Release();
  // Makes the length `end`, growing the buffer as needed and zeroing the bytes it adds to the
  // content; false when the heap refuses the growth (nothing changes then).
  bool Extend(std::uint32_t end, std::uint32_t written);

  std::uint8_t* buffer_ = nullptr;
  std::uint32_t length_ = 0;
  std::uint32_t position_ = 0;
  std::uint32_t capacity_ = 0;
};

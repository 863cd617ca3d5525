#include "system/EMemoryFile.h"

#include <mutex>

#include "runtime/Block.h"
#include "runtime/QARHeap.h"

QAR_IMPLEMENT_CLASS(EMemoryFile, "EMemoryFile", QARFileObject)

EMemoryFile::~EMemoryFile() {
  std::lock_guard guard(lock_);
  Release();
}

void EMemoryFile::Release() {
  // Only a buffer that Create made belongs to the file.
  if ((mode_ & openWrite) != 0 && buffer_ != nullptr) qarHeapFree(nullptr, buffer_, 0);
  buffer_ = nullptr;
  mode_ = 0;
  length_ = position_ = capacity_ = 0;
}

QARError EMemoryFile::Create(std::uint32_t capacity) {
  std::lock_guard guard(lock_);
  Release();
  buffer_ = static_cast<std::uint8_t*>(qarHeapAllocate(nullptr, capacity, 0));
  if (buffer_ == nullptr && capacity != 0) return resultFailure;
  capacity_ = capacity;
  mode_ = openCreate | openRead | openWrite;
  return resultSuccess;
}

bool EMemoryFile::Extend(std::uint32_t end, std::uint32_t written) {
  if (end > capacity_) {
    // At least half the old capacity more, in whole pages, so that runs of small writes
    // reallocate rarely.
    std::uint64_t grown = std::uint64_t{capacity_} / 2 + end + written;
    grown = (grown + 4095) & ~std::uint64_t{4095};
    if (grown > UINT32_MAX) grown = UINT32_MAX;
    auto size = static_cast<std::uint32_t>(grown);
    void* moved = buffer_ != nullptr ? qarHeapReallocate(nullptr, buffer_, size, 0) : qarHeapAllocate(nullptr, size, 0);
    if (moved == nullptr) return false;
    buffer_ = static_cast<std::uint8_t*>(moved);
    capacity_ = size;
  }
  // Bytes past the old end may hold an earlier content that SetEndOfFile cut off.
  if (end > length_) {
    BlockFill(buffer_ + length_, 0, end - length_);
    length_ = end;
  }
  return true;
}

QARFileObject* EMemoryFile::Duplicate() {
  std::lock_guard guard(lock_);
  auto* copy = new EMemoryFile;
  if (copy == nullptr) return nullptr;
  if (copy->Create(length_) != resultSuccess || copy->Write(buffer_, length_) != length_) {
    delete copy;
    return nullptr;
  }
  copy->Seek(0, FromBegin);
  return copy;
}

std::uint32_t EMemoryFile::Read(void* buffer, std::uint32_t bytes) {
  std::lock_guard guard(lock_);
  if (position_ >= length_) return 0;
  std::uint32_t count = bytes < length_ - position_ ? bytes : length_ - position_;
  BlockMove(buffer, buffer_ + position_, count);
  position_ += count;
  return count;
}

std::uint32_t EMemoryFile::Write(const void* buffer, std::uint32_t bytes) {
  std::lock_guard guard(lock_);
  if ((mode_ & openWrite) == 0 || bytes == 0) return 0;
  std::uint64_t end = std::uint64_t{position_} + bytes;
  if (end > UINT32_MAX || !Extend(static_cast<std::uint32_t>(end), bytes)) return 0;
  BlockMove(buffer_ + position_, buffer, bytes);
  position_ += bytes;
  return bytes;
}

std::uint32_t EMemoryFile::GetLength() {
  std::lock_guard guard(lock_);
  return length_;
}

std::uint32_t EMemoryFile::Seek(std::int32_t distance, std::uint32_t origin) {
  std::lock_guard guard(lock_);
  std::int64_t target;
  switch (origin) {
    case FromBegin: target = distance; break;
    case FromCurrent: target = std::int64_t{position_} + distance; break;
    case FromEnd: target = std::int64_t{length_} + distance; break;
    default: return position_;
  }
  if (target < 0) target = 0;
  auto position = static_cast<std::uint32_t>(target);
  // A writable file grows to the new position; one that cannot grow keeps its old position.
  if (position > length_ && (mode_ & openWrite) != 0 && !Extend(position, 0)) return position_;
  position_ = position;
  return position_;
}

std::uint32_t EMemoryFile::GetPosition() {
  std::lock_guard guard(lock_);
  return position_;
}

QARError EMemoryFile::SetEndOfFile() {
  std::lock_guard guard(lock_);
  // A writable file never stands past its end (Seek extends it); a read-only one positioned
  // past its end keeps its length, so that the length never passes the buffer.
  if (position_ < length_) length_ = position_;
  return resultSuccess;
}

/*
 * Gives the coder one byte-wise view over memory buffers and open file objects, for reading by
 * position, reading forward and appending with a look back. Range checks subtract from the size
 * instead of adding to the position, so huge values cannot wrap past them: with 100 bytes, 20 at
 * position 90 fail because 20 > 100 - 90. The file-backed classes move the file object's own
 * position, so two of them on one object would disturb each other.
 */
#include "codec/delta/DeltaFiles.h"

#include <algorithm>
#include <cstring>

#include "runtime/QARFileObject.h"

namespace delta {

bool MemoryPositionalFile::ReadAt(std::uint64_t position, void* buffer, std::uint32_t count) {
  if (position > bytes_.size() || count > bytes_.size() - position) return false;
  if (count > 0) std::memcpy(buffer, bytes_.data() + position, count);
  return true;
}

FilePositionalFile::FilePositionalFile(QARFileObject* file) : file_(file), size_(file->GetLength64()) {}

bool FilePositionalFile::ReadAt(std::uint64_t position, void* buffer, std::uint32_t count) {
  if (position > size_ || count > size_ - position) return false;
  if (file_->Seek64(static_cast<std::int64_t>(position), FromBegin) != position) return false;
  auto* out = static_cast<std::uint8_t*>(buffer);
  // One read may bring fewer bytes than asked for, so it goes on until all are there; 0 means no
  // more will come. On failure the buffer may be partly filled.
  while (count > 0) {
    const std::uint32_t got = file_->Read(out, count);
    if (got == 0) return false;
    out += got;
    count -= got;
  }
  return true;
}

std::uint32_t MemoryDeltaSource::Read(void* buffer, std::uint32_t count) {
  const std::size_t n = std::min<std::size_t>(count, bytes_.size() - at_);
  if (n > 0) std::memcpy(buffer, bytes_.data() + at_, n);
  at_ += n;
  return static_cast<std::uint32_t>(n);
}

std::uint32_t FileDeltaSource::Read(void* buffer, std::uint32_t count) {
  // The cast loses nothing, since left_ is below a 32-bit count here.
  if (count > left_) count = static_cast<std::uint32_t>(left_);
  const std::uint32_t got = count == 0 ? 0 : file_->Read(buffer, count);
  // Only bytes really read are taken off, so after a short read Left() still counts the rest.
  left_ -= got;
  return got;
}

bool MemoryDeltaSink::Write(const void* data, std::uint32_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  bytes_.insert(bytes_.end(), bytes, bytes + count);
  return true;
}

bool MemoryDeltaSink::WriteAt(std::uint64_t position, const void* data, std::uint32_t count) {
  if (position > bytes_.size() || count > bytes_.size() - position) return false;
  std::memcpy(bytes_.data() + position, data, count);
  return true;
}

FileDeltaSink::FileDeltaSink(QARFileObject* file) : file_(file), start_(file->GetPosition64()) {}

bool FileDeltaSink::Write(const void* data, std::uint32_t count) {
  return count == 0 || file_->Write(data, count) == count;
}

bool FileDeltaSink::WriteAt(std::uint64_t position, const void* data, std::uint32_t count) {
  const std::uint64_t end = file_->GetPosition64();
  const std::uint64_t at = start_ + position;
  if (position > end - start_ || count > end - at) return false;
  if (file_->Seek64(static_cast<std::int64_t>(at), FromBegin) != at) return false;
  const bool written = file_->Write(data, count) == count;
  // The seek stands before `written` so that it runs even after a failed write; otherwise the next
  // Write would land in the middle of the delta.
  return file_->Seek64(static_cast<std::int64_t>(end), FromBegin) == end && written;
}

}  // namespace delta

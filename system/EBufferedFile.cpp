/*
 * Serves reads and writes of another file through a single window, which holds either a copy of
 * file bytes or written bytes still waiting to go out (dirty_). The logical position and length
 * are kept here, so Seek64 touches no file and every transfer seeks first. Whatever gives up the
 * window's place calls Flush beforehand.
 */
#include "system/EBufferedFile.h"

#include <cstring>


QAR_IMPLEMENT_CLASS(EBufferedFile, "EBufferedFile", QARFileObject)

EBufferedFile::EBufferedFile(QARFileObject& file, std::uint32_t capacity)
    : file_(file),
      windowBlock_(capacity),
      window_(static_cast<std::uint8_t*>(windowBlock_.get())),
      capacity_(window_ != nullptr ? capacity : 0),
      position_(file.GetPosition64()),
      fileLength_(file.GetLength64()) {
  mode_ = file.GetMode();
}

EBufferedFile::~EBufferedFile() {
  Flush();
}

bool EBufferedFile::Flush() {
  if (dirty_) {
    file_.Seek64(static_cast<std::int64_t>(start_), FromBegin);
    if (file_.Write(window_, length_) != length_) failed_ = true;
    // Cleared even after a short write, so the bytes are not tried again; failed_ stays set for
    // every later call.
    dirty_ = false;
  }
  return !failed_;
}

std::uint32_t EBufferedFile::Read(void* buffer, std::uint32_t bytes) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  while (done < bytes) {
    if (position_ >= start_ && position_ < start_ + length_) {
      auto offset = static_cast<std::uint32_t>(position_ - start_);
      std::uint32_t n = length_ - offset < bytes - done ? length_ - offset : bytes - done;
      std::memcpy(out + done, window_ + offset, n);
      done += n;
      position_ += n;
      continue;
    }
    Flush();
    file_.Seek64(static_cast<std::int64_t>(position_), FromBegin);
    // A request as large as the window goes straight into the caller's buffer.
    if (bytes - done >= capacity_) {
      // Without a window capacity_ is 0, so the read ends here and the null window_ is never
      // filled.
      std::uint32_t n = file_.Read(out + done, bytes - done);
      done += n;
      position_ += n;
      break;
    }
    start_ = position_;
    length_ = file_.Read(window_, capacity_);
    if (length_ == 0) break;
  }
  return done;
}

std::uint32_t EBufferedFile::Write(const void* buffer, std::uint32_t bytes) {
  if (bytes == 0) return 0;
  // A write joins only a dirty window, at the latest right behind its last byte, so no gap arises.
  // With capacity 4096, start 0 and length 4000, 96 bytes at 4000 fit and 97 do not.
  bool inWindow =
      dirty_ && position_ >= start_ && position_ <= start_ + length_ && position_ - start_ + bytes <= capacity_;
  if (!inWindow) {
    Flush();
    // Drops the old content, which a direct write below could otherwise leave stale for later
    // reads.
    length_ = 0;
    start_ = position_;
    if (bytes >= capacity_) {
      file_.Seek64(static_cast<std::int64_t>(position_), FromBegin);
      std::uint32_t n = file_.Write(buffer, bytes);
      if (n != bytes) failed_ = true;
      position_ += n;
      if (position_ > fileLength_) fileLength_ = position_;
      return n;
    }
  }
  auto offset = static_cast<std::uint32_t>(position_ - start_);
  std::memcpy(window_ + offset, buffer, bytes);
  if (offset + bytes > length_) length_ = offset + bytes;
  dirty_ = true;
  position_ += bytes;
  if (position_ > fileLength_) fileLength_ = position_;
  return bytes;
}

std::uint64_t EBufferedFile::GetLength64() { return fileLength_; }

std::uint64_t EBufferedFile::Seek64(std::int64_t distance, std::uint32_t origin) {
  std::uint64_t base = origin == FromBegin ? 0 : origin == FromEnd ? fileLength_ : position_;
  if (distance < 0) {
    // Negating in unsigned arithmetic also holds for the lowest 64-bit value. Going 10 back from 4
    // gives 0.
    std::uint64_t back = 0 - static_cast<std::uint64_t>(distance);
    position_ = back < base ? base - back : 0;
  } else {
    position_ = base + static_cast<std::uint64_t>(distance);
  }
  return position_;
}

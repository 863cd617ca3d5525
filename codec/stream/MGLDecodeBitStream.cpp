#include "codec/stream/MGLDecodeBitStream.h"

#include <algorithm>
#include <cstring>

#include "runtime/QARHeap.h"

namespace NAVIK {

QAR_IMPLEMENT_CLASS(MGLDecodeBitStream, "NAVIK::MGLDecodeBitStream", QARObject)

MGLDecodeBitStream::MGLDecodeBitStream() : buffer_(static_cast<std::uint8_t*>(qar_stub_malloc(bufferSize))) {}

MGLDecodeBitStream::~MGLDecodeBitStream() {
  if (buffer_ != nullptr) qar_stub_free(buffer_);
}

bool MGLDecodeBitStream::Refill() {
  if (available_ == 0) {
    if (source_ == nullptr || buffer_ == nullptr) return false;
    readOffset_ = 0;
    const std::uint32_t n = std::min(source_->Read(buffer_, bufferSize), bufferSize);
    if (n == 0) return false;
    available_ = (n + 3) & ~3u;
    std::memset(buffer_ + n, 0, available_ - n);
  }
  const std::uint8_t* b = buffer_ + readOffset_;
  bitRegister_ = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  bitCount_ = 32;
  readOffset_ += 4;
  available_ -= 4;
  return true;
}

std::uint32_t MGLDecodeBitStream::TakeBitsSlowly(std::uint32_t n, std::uint32_t* got) {
  std::uint32_t value = 0;
  std::uint32_t taken = 0;
  while (taken < n) {
    if (bitCount_ == 0 && !Refill()) break;
    const std::uint32_t k = std::min(n - taken, bitCount_);
    if (k == 32) {
      value = bitRegister_;
      bitRegister_ = 0;
    } else {
      value = (value << k) | (bitRegister_ >> (32 - k));
      bitRegister_ <<= k;
    }
    bitCount_ -= k;
    taken += k;
  }
  *got = taken;
  return value;
}

}  // namespace NAVIK

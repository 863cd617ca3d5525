/*
 * Refills the bit reader: TakeBitsSlowly lends NextWord to the unpacker as its supply of words,
 * and NextWord reads a new piece from the source once the previous one is used up.
 */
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

const std::uint8_t* MGLDecodeBitStream::NextWord() {
  if (available_ == 0) {
    if (source_ == nullptr || buffer_ == nullptr) return nullptr;
    readOffset_ = 0;
    const std::uint32_t n = std::min(source_->Read(buffer_, bufferSize), bufferSize);
    if (n == 0) return nullptr;
    // A read of 6 bytes makes 8 available, the last two zeroed; bufferSize is a multiple of 4, so
    // the padding stays inside the buffer.
    available_ = (n + 3) & ~3u;
    std::memset(buffer_ + n, 0, available_ - n);
  }
  const std::uint8_t* word = buffer_ + readOffset_;
  readOffset_ += 4;
  available_ -= 4;
  return word;
}

std::uint32_t MGLDecodeBitStream::TakeBitsSlowly(std::uint32_t n, std::uint32_t* got) {
  std::uint32_t value;
  *got = bits_.Take(n, &value, [this] { return NextWord(); });
  return value;
}

}  // namespace NAVIK

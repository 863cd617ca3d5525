/*
 * Packs codes of varying length into big-endian 32-bit words, highest bit first, and passes them
 * to a sink one buffer at a time. PutBits gathers bits in a register, StoreWord empties it into
 * the buffer and HandOff sends the buffer. FlushBits must follow the last code, or the bits and
 * words still held stay behind.
 */
#include "codec/MGLEncodeBitStream.h"

#include "runtime/QARHeap.h"

namespace NAVIK {

QAR_IMPLEMENT_CLASS(MGLEncodeBitStream, "NAVIK::MGLEncodeBitStream", QARObject)

MGLEncodeBitStream::MGLEncodeBitStream() : buffer_(static_cast<std::uint8_t*>(qar_stub_malloc(bufferSize))) {}

MGLEncodeBitStream::~MGLEncodeBitStream() {
  if (buffer_ != nullptr) qar_stub_free(buffer_);
}

void MGLEncodeBitStream::StoreWord() {
  std::uint8_t* word = buffer_ + writePosition_;
  word[0] = static_cast<std::uint8_t>(bitRegister_ >> 24);
  word[1] = static_cast<std::uint8_t>(bitRegister_ >> 16);
  word[2] = static_cast<std::uint8_t>(bitRegister_ >> 8);
  word[3] = static_cast<std::uint8_t>(bitRegister_);
  writePosition_ += 4;
  bitCount_ = 0;
  bitRegister_ = 0;
}

bool MGLEncodeBitStream::HandOff() {
  const std::uint32_t offered = writePosition_;
  // The position goes back before the write, so refused bytes are dropped rather than offered
  // again; failed_ remembers the loss.
  writePosition_ = 0;
  if (offered == 0) return true;
  if (sink_ != nullptr && sink_->Write(buffer_, offered) >= offered) return true;
  failed_ = true;
  return false;
}

QARError MGLEncodeBitStream::PutBits(std::uint32_t n, std::uint32_t value) {
  if (buffer_ == nullptr) {
    failed_ = true;
    return resultFailure;
  }
  while (n > 0) {
    // The code sits in the top n bits of value. Here n is 1 to 31, which keeps both shifts
    // defined.
    if (bitCount_ + n < 32) {
      bitRegister_ = (bitRegister_ << n) | (value >> (32 - n));
      bitCount_ += n;
      return resultSuccess;
    }
    const std::uint32_t k = 32 - bitCount_;
    // With 30 bits held and n = 5, k is 2: two bits complete this word and three start the next.
    // An empty register takes value whole, because a shift by 32 is undefined.
    bitRegister_ = bitCount_ == 0 ? value : (bitRegister_ << k) | (value >> bitCount_);
    value = k == 32 ? 0 : value << k;
    n -= k;
    StoreWord();
    if (writePosition_ == bufferSize && !HandOff()) return resultFailure;
  }
  return resultSuccess;
}

QARError MGLEncodeBitStream::FlushBits() {
  if (buffer_ == nullptr) return resultFailure;
  if (bitCount_ > 0) {
    // Zero bits fill the word from the right: three held bits 101 give a first byte of 0xA0.
    bitRegister_ <<= 32 - bitCount_;
    StoreWord();
  }
  HandOff();
  return failed_ ? resultFailure : resultSuccess;
}

}  // namespace NAVIK

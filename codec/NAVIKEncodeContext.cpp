/*
 * Encodes a byte stream through either the navikn_ coder or a block cipher and collects the result
 * in one buffer, which goes to a file or to another encode context. A setup method must come
 * first: it selects the pair of member functions that Encode and Finish call. Both paths share the
 * buffer, its write position and the sticky sinkFailed_ flag. Finish must follow the last Encode
 * to push out held bits or a partial block.
 */
#include "codec/NAVIKEncodeContext.h"

#include "runtime/QARHeap.h"

QAR_IMPLEMENT_CLASS(NAVIKEncodeContext, "NAVIKEncodeContext", QARObject)

NAVIKEncodeContext::NAVIKEncodeContext(std::uint32_t bufferSize)
    : bufferSize_(bufferSize < 4 ? 4 : (bufferSize + 3) & ~3u),
      output_(static_cast<std::uint8_t*>(qarHeapAllocate(nullptr, bufferSize_, 0))) {}

NAVIKEncodeContext::~NAVIKEncodeContext() {
  // The cipher and the buffer belong to this object. Nothing is flushed here, so output not yet
  // handed off is lost without Finish.
  delete cipher_;
  if (output_ != nullptr) qarHeapFree(nullptr, output_, 0);
}

std::uint32_t NAVIKEncodeContext::WriteToSink(const void* buffer, std::uint32_t bytes) {
  // The file wins when both sinks are set. With neither, 0 comes back, which HandOff counts as a
  // failure unless it offered no bytes.
  if (sinkFile_ != nullptr) return sinkFile_->Write(buffer, bytes);
  if (sinkContext_ != nullptr) return sinkContext_->Encode(buffer, bytes);
  return 0;
}

bool NAVIKEncodeContext::HandOff() {
  const std::uint32_t offered = writePosition_;
  // Resetting first makes the buffer usable again even after a refused write; those bytes are not
  // retried.
  writePosition_ = 0;
  if (WriteToSink(output_, offered) >= offered) return true;
  sinkFailed_ = true;
  return false;
}

QARError NAVIKEncodeContext::PutBits(std::uint32_t n, std::uint32_t value) {
  if (output_ == nullptr) {
    sinkFailed_ = true;
    return resultFailure;
  }
  while (n > 0) {
    // The code is left-aligned in value. Staying below 32 held bits keeps the shifts by n and 32 -
    // n defined.
    if (bitCount_ + n < 32) {
      bitRegister_ = (bitRegister_ << n) | (value >> (32 - n));
      bitCount_ += n;
      return resultSuccess;
    }
    // With 20 bits held and n = 16, k is 12: the top 12 bits of value complete the word and the
    // other 4 start the next one.
    const std::uint32_t k = 32 - bitCount_;
    bitRegister_ = bitCount_ == 0 ? value : (bitRegister_ << k) | (value >> bitCount_);
    value = k == 32 ? 0 : value << k;
    n -= k;
    std::uint8_t* word = output_ + writePosition_;
    word[0] = static_cast<std::uint8_t>(bitRegister_ >> 24);
    word[1] = static_cast<std::uint8_t>(bitRegister_ >> 16);
    word[2] = static_cast<std::uint8_t>(bitRegister_ >> 8);
    word[3] = static_cast<std::uint8_t>(bitRegister_);
    writePosition_ += 4;
    bitCount_ = 0;
    bitRegister_ = 0;
    // The constructor rounds the buffer size up to a multiple of 4 (10 becomes 12), so whole words
    // end exactly on the limit and this equality test catches it.
    if (writePosition_ == bufferSize_ && !HandOff()) return resultFailure;
  }
  return resultSuccess;
}

QARError NAVIKEncodeContext::FlushBits() {
  if (output_ == nullptr) return resultFailure;
  if (bitCount_ > 0) {
    // Zero bits fill the last word on the right. There is room for it, because PutBits hands off a
    // full buffer at once.
    const std::uint32_t word = bitRegister_ << (32 - bitCount_);
    std::uint8_t* at = output_ + writePosition_;
    at[0] = static_cast<std::uint8_t>(word >> 24);
    at[1] = static_cast<std::uint8_t>(word >> 16);
    at[2] = static_cast<std::uint8_t>(word >> 8);
    at[3] = static_cast<std::uint8_t>(word);
    writePosition_ += 4;
    bitCount_ = 0;
    bitRegister_ = 0;
  }
  // This result covers the last hand-off only; FinishNAVIKN adds the earlier ones through
  // sinkFailed_.
  return HandOff() ? resultSuccess : resultFailure;
}

QARError NAVIKEncodeContext::SetupNAVIKNEncode() {
  // The routines change only after the coder is ready, so a failed setup leaves the previous
  // choice in force.
  if (!navikn_.Setup()) return resultFailure;
  routine_ = &NAVIKEncodeContext::EncodeNAVIKN;
  finish_ = &NAVIKEncodeContext::FinishNAVIKN;
  return resultSuccess;
}

QARError NAVIKEncodeContext::SetupBSHFEncode(const char* password) {
  if (cipher_ == nullptr) cipher_ = new NVKBshfBuffer;
  // ChoosePassword puts the default in place of a null or empty password, which PrepareKey would
  // refuse.
  if (cipher_ == nullptr || cipher_->PrepareKey(NVKBshfBuffer::ChoosePassword(password)) != resultSuccess)
    return resultFailure;
  // Bytes of a partial block from an earlier run must not lead the new data.
  blockFill_ = 0;
  routine_ = &NAVIKEncodeContext::EncodeBSHF;
  finish_ = &NAVIKEncodeContext::FinishBSHF;
  return resultSuccess;
}

std::uint32_t NAVIKEncodeContext::Encode(const void* data, std::uint32_t bytes) {
  return routine_ != nullptr ? (this->*routine_)(data, bytes) : 0;
}

QARError NAVIKEncodeContext::Finish() { return finish_ != nullptr ? (this->*finish_)() : resultFailure; }

std::uint32_t NAVIKEncodeContext::EncodeNAVIKN(const void* data, std::uint32_t bytes) {
  // Sink failures are not examined here: they show in the result of the finish routine.
  navikn_.Encode(static_cast<const std::uint8_t*>(data), bytes, bitOutput_);
  return bytes;
}

QARError NAVIKEncodeContext::FinishNAVIKN() {
  // The coder has to finish before the flush, which closes the last word with zero bits; later
  // codes would land behind that padding.
  navikn_.Finish(bitOutput_);
  const QARError flushed = FlushBits();
  return sinkFailed_ ? resultFailure : flushed;
}

std::uint32_t NAVIKEncodeContext::EncodeBSHF(const void* data, std::uint32_t bytes) {
  if (cipher_ == nullptr || output_ == nullptr) return 0;
  const auto* in = static_cast<const std::uint8_t*>(data);
  std::uint8_t* block = cipher_->SourceBlock();
  for (std::uint32_t i = 0; i < bytes; ++i) {
    // blockFill_ lasts between calls, so the caller may split its data anywhere; a block is
    // enciphered only once it is full.
    block[blockFill_++] = in[i];
    if (blockFill_ < NVKBshfBuffer::blockSize) continue;
    blockFill_ = 0;
    cipher_->Encipher();
    const std::uint8_t* result = cipher_->ResultBlock();
    for (std::uint32_t k = 0; k < NVKBshfBuffer::blockSize; ++k) {
      output_[writePosition_++] = result[k];
      // On refusal the result counts the input bytes consumed so far, and the rest of this
      // enciphered block is dropped.
      if (writePosition_ == bufferSize_ && !HandOff()) return i + 1;
    }
  }
  return bytes;
}

QARError NAVIKEncodeContext::FinishBSHF() {
  if (cipher_ == nullptr || output_ == nullptr) return resultFailure;
  if (blockFill_ > 0) {
    static constexpr std::uint8_t zeros[NVKBshfBuffer::blockSize] = {};
    // With 5 bytes pending, blockSize - 5 zeros complete the block. Nothing here records how many
    // were added, so a reader needs the true length from elsewhere.
    const std::uint32_t missing = NVKBshfBuffer::blockSize - blockFill_;
    if (EncodeBSHF(zeros, missing) < missing) return resultFailure;
  }
  const bool handed = HandOff();
  // A refusal inside the padding block returns i + 1, which equals missing and passes the test
  // above, so sinkFailed_ is what reports it.
  return sinkFailed_ || !handed ? resultFailure : resultSuccess;
}

/*
 * Runs the encoding routine chosen by the last setup and gathers its output in one buffer, which
 * goes to a file or another encode context whenever it fills. NAVIK-N output enters the buffer
 * through the bit register, BSHF output byte by byte, and both share the write position. A sink
 * that falls short sets a lasting flag, which the finish routines turn into the final result.
 */
#include "codec/navikn/NAVIKEncodeContext.h"


QAR_IMPLEMENT_CLASS(NAVIKEncodeContext, "NAVIKEncodeContext", QARObject)

NAVIKEncodeContext::NAVIKEncodeContext(std::uint32_t bufferSize)
    : bufferSize_(bufferSize < 4 ? 4 : (bufferSize + 3) & ~3u),
      outputBlock_(bufferSize_),
      output_(static_cast<std::uint8_t*>(outputBlock_.get())) {}

NAVIKEncodeContext::~NAVIKEncodeContext() { delete cipher_; }

std::uint32_t NAVIKEncodeContext::WriteToSink(const void* buffer, std::uint32_t bytes) {
  if (sinkFile_ != nullptr) return sinkFile_->Write(buffer, bytes);
  if (sinkContext_ != nullptr) return sinkContext_->Encode(buffer, bytes);
  return 0;
}

bool NAVIKEncodeContext::HandOff() {
  const std::uint32_t offered = writePosition_;
  writePosition_ = 0;
  // With no sink set the accepted count is 0, so handing off a non-empty buffer counts as a
  // failure.
  if (WriteToSink(output_, offered) >= offered) return true;
  sinkFailed_ = true;
  return false;
}

QARError NAVIKEncodeContext::PutBits(std::uint32_t n, std::uint32_t value) {
  if (output_ == nullptr) {
    sinkFailed_ = true;
    return resultFailure;
  }
  return bits_.PutInto(output_, bufferSize_, writePosition_, n, value, [this] { return HandOff(); }) ? resultSuccess
                                                                                                     : resultFailure;
}

QARError NAVIKEncodeContext::FlushBits() {
  if (output_ == nullptr) return resultFailure;
  return bits_.FlushInto(output_, bufferSize_, writePosition_, [this] { return HandOff(); }) ? resultSuccess
                                                                                               : resultFailure;
}

QARError NAVIKEncodeContext::SetupNAVIKNEncode() {
  if (!navikn_.Setup()) return resultFailure;
  routine_ = &NAVIKEncodeContext::EncodeNAVIKN;
  finish_ = &NAVIKEncodeContext::FinishNAVIKN;
  return resultSuccess;
}

QARError NAVIKEncodeContext::SetupBSHFEncode(const char* password) {
  if (cipher_ == nullptr) cipher_ = new NVKBshfBuffer;
  if (cipher_ == nullptr || cipher_->PrepareKey(NVKBshfBuffer::ChoosePassword(password)) != resultSuccess)
    return resultFailure;
  // Drops a partial block left by earlier input, which would otherwise be enciphered together with
  // the new data under the new key.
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
  navikn_.Finish(bitOutput_);
  const QARError flushed = FlushBits();
  // The flush reports only its own outcome. A hand-off that failed during encoding is known only
  // from the flag, because the bit output ignores the result of PutBits.
  return sinkFailed_ ? resultFailure : flushed;
}

std::uint32_t NAVIKEncodeContext::EncodeBSHF(const void* data, std::uint32_t bytes) {
  if (cipher_ == nullptr || output_ == nullptr) return 0;
  const auto* in = static_cast<const std::uint8_t*>(data);
  std::uint8_t* block = cipher_->SourceBlock();
  for (std::uint32_t i = 0; i < bytes; ++i) {
    block[blockFill_++] = in[i];
    if (blockFill_ < NVKBshfBuffer::blockSize) continue;
    blockFill_ = 0;
    cipher_->Encipher();
    const std::uint8_t* result = cipher_->ResultBlock();
    for (std::uint32_t k = 0; k < NVKBshfBuffer::blockSize; ++k) {
      output_[writePosition_++] = result[k];
      // Checked after each byte because the buffer may be smaller than a block: a 4-byte buffer is
      // handed off eight times for one 32-byte block. On failure the rest of the block's result is
      // dropped, and the returned count includes the input byte that completed the block.
      if (writePosition_ == bufferSize_ && !HandOff()) return i + 1;
    }
  }
  return bytes;
}

QARError NAVIKEncodeContext::FinishBSHF() {
  if (cipher_ == nullptr || output_ == nullptr) return resultFailure;
  if (blockFill_ > 0) {
    static constexpr std::uint8_t zeros[NVKBshfBuffer::blockSize] = {};
    // With 20 bytes held, 12 zeros complete the block and trigger its enciphering. No length is
    // recorded, so deciphering delivers these zeros too.
    const std::uint32_t missing = NVKBshfBuffer::blockSize - blockFill_;
    if (EncodeBSHF(zeros, missing) < missing) return resultFailure;
  }
  // BSHF bypasses the bit register, so handing off the buffer is enough. An empty buffer passes,
  // since any accepted count is at least 0.
  const bool handed = HandOff();
  // The flag is needed as well: a hand-off that failed on the last byte of an Encode call still
  // returned the full count there.
  return sinkFailed_ || !handed ? resultFailure : resultSuccess;
}

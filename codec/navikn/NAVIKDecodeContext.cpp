/*
 * Pulls bytes from a file or another decode context into one input buffer and feeds them to the
 * routine chosen by the last setup. The NAVIK-N path draws whole words through the bit register,
 * while the BSHF path copies bytes straight from the buffer; both advance the same read offset and
 * count. When the source is a context, filling the buffer runs that context's own routine, so
 * chained decoding is driven from the last context backwards.
 */
#include "codec/navikn/NAVIKDecodeContext.h"

#include <algorithm>
#include <cstring>


QAR_IMPLEMENT_CLASS(NAVIKDecodeContext, "NAVIKDecodeContext", QARObject)

NAVIKDecodeContext::NAVIKDecodeContext() : inputBlock_(bufferSize), input_(static_cast<std::uint8_t*>(inputBlock_.get())) {}

NAVIKDecodeContext::~NAVIKDecodeContext() { delete cipher_; }

std::uint32_t NAVIKDecodeContext::ReadSource(void* buffer, std::uint32_t bytes) {
  if (sourceFile_ != nullptr) return sourceFile_->Read(buffer, bytes);
  if (sourceContext_ != nullptr) return sourceContext_->Decode(buffer, bytes);
  return 0;
}

bool NAVIKDecodeContext::FillInput() {
  if (available_ > 0) return true;
  if (input_ == nullptr) return false;
  readOffset_ = 0;
  // The clamp keeps the count within the buffer whatever an overriding ReadSource reports.
  available_ = std::min(ReadSource(input_, bufferSize), bufferSize);
  return available_ > 0;
}

const std::uint8_t* NAVIKDecodeContext::NextWord() {
  if (available_ == 0) {
    if (!FillInput()) return nullptr;
    // Rounds up to whole words: 5 bytes become 8, the last three zero. The buffer size is a
    // multiple of 4, so the padding always fits.
    const std::uint32_t padded = (available_ + 3) & ~3u;
    std::memset(input_ + available_, 0, padded - available_);
    available_ = padded;
  } else if (available_ < 4) {
    // Bytes left over by the byte-wise BSHF routine before a NAVIK-N setup: pad them as a
    // short piece, moved to the front so the padding stays inside the buffer.
    std::memmove(input_, input_ + readOffset_, available_);
    std::memset(input_ + available_, 0, 4 - available_);
    readOffset_ = 0;
    available_ = 4;
  }
  const std::uint8_t* word = input_ + readOffset_;
  readOffset_ += 4;
  available_ -= 4;
  return word;
}

bool NAVIKDecodeContext::TakeBits(std::uint32_t n, std::uint32_t* value) {
  return bits_.Take(n, value, [this] { return NextWord(); }) == n;
}

std::uint32_t NAVIKDecodeContext::GetBits(std::uint32_t n) {
  std::uint32_t value;
  return TakeBits(n, &value) ? value : 0;
}

QARError NAVIKDecodeContext::SetupBSHF(const char* password) {
  if (cipher_ == nullptr) cipher_ = new NVKBshfBuffer;
  if (cipher_ == nullptr || cipher_->PrepareKey(NVKBshfBuffer::ChoosePassword(password)) != resultSuccess)
    return resultFailure;
  // A position at the block's end means that no deciphered bytes are waiting, so the first decode
  // call collects a fresh block.
  blockPosition_ = NVKBshfBuffer::blockSize;
  routine_ = &NAVIKDecodeContext::DecodeBSHF;
  return resultSuccess;
}

QARError NAVIKDecodeContext::SetupNAVIKN() {
  // This consumes the first 32 bits, so the source must already be set. An empty source yields a
  // code value of 0 and does not by itself fail the setup.
  if (!navikn_.Setup(GetBits(32))) return resultFailure;
  routine_ = &NAVIKDecodeContext::DecodeNAVIKN;
  return resultSuccess;
}

std::uint32_t NAVIKDecodeContext::Decode(void* buffer, std::uint32_t bytes) {
  return routine_ != nullptr ? (this->*routine_)(buffer, bytes) : 0;
}

std::uint32_t NAVIKDecodeContext::DecodeBSHF(void* buffer, std::uint32_t bytes) {
  if (cipher_ == nullptr) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  while (done < bytes) {
    if (blockPosition_ == NVKBshfBuffer::blockSize) {
      // A block is deciphered only when all of its 32 bytes arrived; a partial one is dropped.
      std::uint8_t* block = cipher_->SourceBlock();
      std::uint32_t collected = 0;
      while (collected < NVKBshfBuffer::blockSize) {
        if (!FillInput()) return done;
        // A block may straddle refills: with 20 bytes left in the buffer, this round copies 20 and
        // the next, after a refill, at most 12.
        const std::uint32_t take = std::min(available_, NVKBshfBuffer::blockSize - collected);
        std::memcpy(block + collected, input_ + readOffset_, take);
        collected += take;
        readOffset_ += take;
        available_ -= take;
      }
      cipher_->Decipher();
      blockPosition_ = 0;
    }
    // Bytes not asked for stay in the result block: after a first request for 10, the next call
    // resumes at position 10 without reading input.
    const std::uint32_t take = std::min(bytes - done, NVKBshfBuffer::blockSize - blockPosition_);
    std::memcpy(out + done, cipher_->ResultBlock() + blockPosition_, take);
    blockPosition_ += take;
    done += take;
  }
  return done;
}

std::uint32_t NAVIKDecodeContext::DecodeNAVIKN(void* buffer, std::uint32_t bytes) {
  return navikn_.Decode(static_cast<std::uint8_t*>(buffer), bytes, bitInput_);
}

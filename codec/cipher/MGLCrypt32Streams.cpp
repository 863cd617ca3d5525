#include "codec/cipher/MGLCrypt32Streams.h"

#include <algorithm>
#include <cstring>

namespace NAVIK {

QAR_IMPLEMENT_CLASS(MGLDecrypt32InputStream, "NAVIK::MGLDecrypt32InputStream", SSystem::SInputStream)
QAR_IMPLEMENT_CLASS(MGLEncrypt32OutputStream, "NAVIK::MGLEncrypt32OutputStream", SSystem::SOutputStream)

void MGLDecrypt32InputStream::Absorb(const std::uint8_t* data, std::uint32_t n) {
  while (n > 0) {
    if (fill_ == 0 && n >= blockSize) {
      // Whole blocks go straight into the output buffer.
      const std::uint32_t whole = n & ~(blockSize - 1);
      std::memcpy(output_ + outputCount_, data, whole);
      DecipherWords(output_ + outputCount_, whole / 4);
      outputCount_ += whole;
      data += whole;
      n -= whole;
      continue;
    }
    const std::uint32_t take = std::min(n, blockSize - fill_);
    std::memcpy(block_ + fill_, data, take);
    fill_ += take;
    data += take;
    n -= take;
    if (fill_ == blockSize) {
      DecipherWords(block_, blockSize / 4);
      std::memcpy(output_ + outputCount_, block_, blockSize);
      outputCount_ += blockSize;
      fill_ = 0;
    }
  }
}

std::uint32_t MGLDecrypt32InputStream::Read(void* buffer, std::uint32_t bytes) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  while (done < bytes) {
    if (outputOffset_ < outputCount_) {
      const std::uint32_t take = std::min(outputCount_ - outputOffset_, bytes - done);
      std::memcpy(out + done, output_ + outputOffset_, take);
      outputOffset_ += take;
      done += take;
      continue;
    }
    if (ended_ || source_ == nullptr) break;
    std::uint8_t piece[sourcePiece];
    const std::uint32_t n = std::min(source_->Read(piece, sourcePiece), sourcePiece);
    ended_ = n == 0;
    outputCount_ = 0;
    outputOffset_ = 0;
    Absorb(piece, n);
    if (ended_ && fill_ > 0) {
      const std::uint32_t words = PadBlock();
      DecipherWords(block_, words);
      std::memcpy(output_ + outputCount_, block_, 4 * words);
      outputCount_ += 4 * words;
      fill_ = 0;
    }
  }
  return done;
}

bool MGLEncrypt32OutputStream::Send(const std::uint8_t* data, std::uint32_t n) {
  if (sink_->Write(data, n) < n) failed_ = true;
  return !failed_;
}

std::uint32_t MGLEncrypt32OutputStream::Write(const void* buffer, std::uint32_t bytes) {
  if (bytes == 0 || sink_ == nullptr) return 0;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t left = bytes;
  while (left > 0) {
    if (fill_ == 0 && left >= blockSize) {
      // Whole blocks are enciphered in batches, so the sink sees few large writes.
      std::uint8_t batch[4096];
      const std::uint32_t whole = std::min<std::uint32_t>(left & ~(blockSize - 1), sizeof batch);
      std::memcpy(batch, in, whole);
      EncipherWords(batch, whole / 4);
      Send(batch, whole);
      in += whole;
      left -= whole;
      continue;
    }
    const std::uint32_t take = std::min(left, blockSize - fill_);
    std::memcpy(block_ + fill_, in, take);
    fill_ += take;
    in += take;
    left -= take;
    if (fill_ == blockSize) {
      EncipherWords(block_, blockSize / 4);
      Send(block_, blockSize);
      fill_ = 0;
    }
  }
  return failed_ ? 0 : bytes;
}

QARError MGLEncrypt32OutputStream::Flush() {
  if (fill_ > 0 && sink_ != nullptr) {
    const std::uint32_t words = PadBlock();
    EncipherWords(block_, words);
    Send(block_, 4 * words);
  }
  fill_ = 0;
  return failed_ ? resultFailure : resultSuccess;
}

}  // namespace NAVIK

/*
 * Runs the word cipher over streams in both directions. Reading refills an output buffer from the
 * source one piece at a time and serves requests from it; writing enciphers copies and sends them
 * to the sink. Both leave the splitting into blocks to Collect, whose pending bytes carry over
 * from call to call.
 */
#include "codec/cipher/MGLCrypt32Streams.h"

#include <algorithm>
#include <cstring>

namespace NAVIK {

QAR_IMPLEMENT_CLASS(MGLDecrypt32InputStream, "NAVIK::MGLDecrypt32InputStream", SSystem::SInputStream)
QAR_IMPLEMENT_CLASS(MGLEncrypt32OutputStream, "NAVIK::MGLEncrypt32OutputStream", SSystem::SOutputStream)

void MGLDecrypt32InputStream::Absorb(const std::uint8_t* data, std::uint32_t n) {
  // With n as the limit, all whole blocks go in one run: of 100 bytes with nothing pending, 96 go
  // at once and 4 wait in block_.
  Collect(
      data, n, n,
      [this](const std::uint8_t* whole, std::uint32_t bytes) {
        // Whole blocks go straight into the output buffer.
        std::memcpy(output_ + outputCount_, whole, bytes);
        DecipherWords(output_ + outputCount_, bytes / 4);
        outputCount_ += bytes;
      },
      [this] {
        DecipherWords(block_, blockSize / 4);
        std::memcpy(output_ + outputCount_, block_, blockSize);
        outputCount_ += blockSize;
      });
}

std::uint32_t MGLDecrypt32InputStream::Read(void* buffer, std::uint32_t bytes) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  while (done < bytes) {
    // Deciphered bytes are used up before any refill, so a result shorter than asked means that
    // the source has ended or is not set.
    if (outputOffset_ < outputCount_) {
      const std::uint32_t take = std::min(outputCount_ - outputOffset_, bytes - done);
      std::memcpy(out + done, output_ + outputOffset_, take);
      outputOffset_ += take;
      done += take;
      continue;
    }
    if (ended_ || source_ == nullptr) break;
    std::uint8_t piece[sourcePiece];
    // The clamp keeps a count larger than the piece from reading past the array.
    const std::uint32_t n = std::min(source_->Read(piece, sourcePiece), sourcePiece);
    ended_ = n == 0;
    outputCount_ = 0;
    outputOffset_ = 0;
    Absorb(piece, n);
    if (ended_ && fill_ > 0) {
      // Five pending bytes make two words, so 8 bytes come out, the last three from the padding.
      const std::uint32_t words = PadBlock();
      DecipherWords(block_, words);
      std::memcpy(output_ + outputCount_, block_, 4 * words);
      outputCount_ += 4 * words;
      // Without this, the next call would put out the same tail again.
      fill_ = 0;
    }
  }
  return done;
}

bool MGLEncrypt32OutputStream::Send(const std::uint8_t* data, std::uint32_t n) {
  // Callers have checked sink_ already. One short write sets the flag for good.
  if (sink_->Write(data, n) < n) failed_ = true;
  return !failed_;
}

std::uint32_t MGLEncrypt32OutputStream::Write(const void* buffer, std::uint32_t bytes) {
  if (bytes == 0 || sink_ == nullptr) return 0;
  // Whole blocks are enciphered in batches, so the sink sees few large writes.
  std::uint8_t batch[4096];
  // The caller's data is const, so enciphering happens in a copy. The batch size is a multiple of
  // 32, as Collect requires: 9000 bytes go out as 4096, 4096 and 800, and 8 stay pending.
  Collect(
      static_cast<const std::uint8_t*>(buffer), bytes, sizeof batch,
      [&](const std::uint8_t* whole, std::uint32_t n) {
        std::memcpy(batch, whole, n);
        EncipherWords(batch, n / 4);
        Send(batch, n);
      },
      [this] {
        EncipherWords(block_, blockSize / 4);
        Send(block_, blockSize);
      });
  return failed_ ? 0 : bytes;
}

QARError MGLEncrypt32OutputStream::Flush() {
  if (fill_ > 0 && sink_ != nullptr) {
    const std::uint32_t words = PadBlock();
    EncipherWords(block_, words);
    Send(block_, 4 * words);
  }
  // A second Flush then finds nothing to write.
  fill_ = 0;
  return failed_ ? resultFailure : resultSuccess;
}

}  // namespace NAVIK

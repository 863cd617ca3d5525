#pragma once
// The bit reader of the stream codecs: reads an input stream in 64 KiB pieces and hands out its
// bits most significant first, from big-endian 32-bit words. Zero bytes pad a piece to whole
// words.
#include <cstdint>

#include "codec/stream/SSystem.h"
#include "runtime/QARObject.h"

namespace NAVIK {

class MGLDecodeBitStream : public QARObject {
  QAR_DECLARE_CLASS()

 public:
  static constexpr std::uint32_t bufferSize = 65536;

  MGLDecodeBitStream();
  ~MGLDecodeBitStream() override;
  MGLDecodeBitStream(const MGLDecodeBitStream&) = delete;
  MGLDecodeBitStream& operator=(const MGLDecodeBitStream&) = delete;

  // The stream to read (not owned); a reused reader forgets what it still held.
  void SetSource(SSystem::SInputStream* source) {
    source_ = source;
    bitCount_ = 0;
    available_ = 0;
  }

  // The next n bits (1..32), most significant first. When the input ends, the bits obtained so
  // far come back in the low bits of the result.
  std::uint32_t GetBits(std::uint32_t n) {
    std::uint32_t got;
    return TakeBits(n, &got);
  }
  // As GetBits, telling in `got` how many bits were obtained.
  std::uint32_t TakeBits(std::uint32_t n, std::uint32_t* got) {
    if (bitCount_ >= n && n < 32) {
      const std::uint32_t value = bitRegister_ >> (32 - n);
      bitRegister_ <<= n;
      bitCount_ -= n;
      *got = n;
      return value;
    }
    return TakeBitsSlowly(n, got);
  }

 private:
  // Loads the next word into the register; false when the source has ended.
  bool Refill();
  std::uint32_t TakeBitsSlowly(std::uint32_t n, std::uint32_t* got);

  std::uint32_t bitCount_ = 0;
  std::uint32_t bitRegister_ = 0;
  std::uint32_t available_ = 0;
  std::uint8_t* buffer_;
  std::uint32_t readOffset_ = 0;
  SSystem::SInputStream* source_ = nullptr;
};

}  // namespace NAVIK

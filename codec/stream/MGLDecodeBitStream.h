#pragma once
// The bit reader of the stream codecs: reads an input stream in 64 KiB pieces and hands out its
// bits most significant first, from big-endian 32-bit words. Zero bytes pad a piece to whole
// words.
#include <cstdint>

#include "codec/stream/BitUnpacker.h"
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
    bits_ = {};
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
    if (bits_.count >= n && n < 32) {
      *got = n;
      return bits_.TakeHeld(n);
    }
    return TakeBitsSlowly(n, got);
  }

 private:
  // The next 4 input bytes, null when the source has ended.
  const std::uint8_t* NextWord();
  std::uint32_t TakeBitsSlowly(std::uint32_t n, std::uint32_t* got);

  BitUnpacker bits_;
  std::uint32_t available_ = 0;
  std::uint8_t* buffer_;
  std::uint32_t readOffset_ = 0;
  SSystem::SInputStream* source_ = nullptr;
};

}  // namespace NAVIK

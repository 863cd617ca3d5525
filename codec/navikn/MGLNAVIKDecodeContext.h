#pragma once
// The stream form of the NAVIK-N decoder: an input stream that decodes the NAVIK-N code from
// the bits of a bit reader, so that it can sit in a chain of streams. The code is the one of the
// decode context; only the bit source differs: renormalisation takes its bits one at a time in
// effect, reading missing bits at the end of the input as zeros, and a symbol fails at the
// 256th missing bit.
#include <bit>
#include <cstdint>

#include "codec/stream/MGLDecodeBitStream.h"
#include "codec/navikn/NAVIKNDecoder.h"
#include "codec/stream/SSystem.h"
#include "runtime/QARError.h"

namespace NAVIK {

class MGLAbstractDecodeContext : public SSystem::SInputStream {
  QAR_DECLARE_CLASS()
};

// The arithmetic decoder's side of the bit reader, shared by the NAVIK decoders of this layer.
class MGLNAVIKDecodeContext : public MGLAbstractDecodeContext {
  QAR_DECLARE_CLASS()

 public:
  // Missing bits tolerated at the end of the input; the next one fails the symbol.
  static constexpr std::uint32_t missingBitLimit = 256;

  explicit MGLNAVIKDecodeContext(MGLDecodeBitStream* bits) : bits_(bits) {}

  std::uint32_t GetMissingBits() const { return missingBits_; }

 protected:
  // The bit source of NAVIKNDecoder: the code value is kept at 16 bits.
  struct BitSource {
    MGLNAVIKDecodeContext* context;
    bool Renormalise(std::uint32_t& code, std::uint32_t& range) {
      const std::uint32_t k = 16 - static_cast<std::uint32_t>(std::bit_width(range));
      if (k > 0) {
        std::uint32_t got;
        std::uint32_t bits = context->bits_->TakeBits(k, &got);
        if (got < k) {
          context->missingBits_ += k - got;
          if (context->missingBits_ >= missingBitLimit) return false;
          bits <<= k - got;
        }
        range <<= k;
        code = (code << k) | bits;
      }
      code &= 0xFFFF;
      return true;
    }
  };

  MGLDecodeBitStream* bits_;  // not owned
  std::uint32_t missingBits_ = 0;
};

class MGLNAVIKNDecodeContext : public MGLNAVIKDecodeContext {
  QAR_DECLARE_CLASS()

 public:
  // `bits` is not owned; its source is set before setup.
  explicit MGLNAVIKNDecodeContext(MGLDecodeBitStream* bits) : MGLNAVIKDecodeContext(bits) {}

  // Prepares decoding from the start of the bit reader's stream; the tables are allocated once
  // and reused by a repeated setup. 1 when memory is refused.
  QARError SetupNAVIKN();

  // Decoded bytes; fewer than asked only at the end of the data or on damage, and 0 for ever
  // after the end marker.
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override;

  bool HasEnded() const { return navikn_.Ended(); }
  // Whether a symbol could not be decoded; every later Read then delivers nothing.
  bool HasFailed() const { return navikn_.Failed(); }
  const NAVIKNState& GetNAVIKNState() const { return navikn_.State(); }

 private:
  BitSource source_{this};
  NAVIKNDecoder<BitSource> navikn_{navikStreamAllocator};
};

}  // namespace NAVIK

#pragma once
// The stream form of the NAVIK-N encoder: an output stream that NAVIK-N-encodes what is written
// to it into a bit writer. It makes the choices of the encode context and so produces the same
// bits for the same input, however the input is split into writes.
#include <cstdint>

#include "codec/stream/MGLEncodeBitStream.h"
#include "codec/navikn/NAVIKNEncoder.h"
#include "codec/stream/SSystem.h"
#include "runtime/QARError.h"

namespace NAVIK {

class MGLAbstractEncodeContext : public SSystem::SOutputStream {
  QAR_DECLARE_CLASS()

 public:
  // Writes what is still held; call once after the last Write. 0 on success, 1 when the sink
  // refused bytes along the way.
  virtual QARError Flush() = 0;
};

// The arithmetic encoder's side of the bit writer, shared by the NAVIK encoders of this layer.
class MGLNAVIKEncodeContext : public MGLAbstractEncodeContext {
  QAR_DECLARE_CLASS()

 public:
  explicit MGLNAVIKEncodeContext(MGLEncodeBitStream* bits) : bits_(bits) {}

 protected:
  // The bit sink of NAVIKNEncoder.
  struct BitSink {
    MGLEncodeBitStream* bits;
    void PutBits(std::uint32_t n, std::uint32_t value) { bits->PutBits(n, value); }
  };

  MGLEncodeBitStream* bits_;  // not owned
};

class MGLNAVIKNEncodeContext : public MGLNAVIKEncodeContext {
  QAR_DECLARE_CLASS()

 public:
  // Option bits of the parse; setup turns copies on and runs off.
  static constexpr std::uint32_t searchCopies = NAVIKNEncoder<BitSink>::searchCopies;
  static constexpr std::uint32_t searchRuns = NAVIKNEncoder<BitSink>::searchRuns;

  // `bits` is not owned; its sink is set before the first Write.
  explicit MGLNAVIKNEncodeContext(MGLEncodeBitStream* bits) : MGLNAVIKEncodeContext(bits) {}

  // Prepares encoding; the tables are allocated once and reused by a repeated setup. 1 when
  // memory is refused.
  QARError SetupNAVIKNEncode();
  // The parse options; call after SetupNAVIKNEncode.
  void SetOptions(std::uint32_t options) { navikn_.SetOptions(options); }

  // Takes all bytes (sink failures show in the result of Flush).
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override;
  // The held input, the arithmetic coder's last bits and the bit writer's partial word.
  QARError Flush() override;

  const NAVIKNState& GetNAVIKNState() const { return navikn_.State(); }

 private:
  BitSink sink_{bits_};
  NAVIKNEncoder<BitSink> navikn_{navikStreamAllocator};
};

}  // namespace NAVIK

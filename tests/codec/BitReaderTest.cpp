/*
 * Checks two bit readers, a stream reader and a decode context, against a plain reference list of
 * bits. For each piece size the source bytes are expanded into the expected bits, and both readers
 * then take the same widths in step, so one running bit position serves all three. The padding
 * depends on where the source breaks, so the reference has to be built with the piece size that
 * both sources use. At the end of the data the two readers behave differently, and that is checked
 * as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "StreamSupport.h"
#include "codec/navikn/NAVIKDecodeContext.h"
#include "codec/stream/MGLDecodeBitStream.h"

namespace {

using streamtest::Bytes;

// A decode context whose source serves `bytes` in pieces of `piece` bytes.
class PieceContext : public NAVIKDecodeContext {
 public:
  PieceContext(const Bytes& bytes, std::uint32_t piece) : bytes_(bytes), piece_(piece) {}
  std::uint32_t ReadSource(void* buffer, std::uint32_t bytes) override {
    // Once at_ reaches the end the last term is 0, so the call returns 0 to signal that no bytes
    // are left.
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>({bytes, piece_, bytes_.size() - at_}));
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  // Held by reference, so the bytes must outlive the context.
  const Bytes& bytes_;
  std::uint32_t piece_;
  std::size_t at_ = 0;
};

// The bits both readers hand out: each piece of the source, zero-padded to whole 32-bit words,
// most significant bit first.
std::vector<bool> PaddedBits(const Bytes& bytes, std::size_t piece) {
  std::vector<bool> bits;
  for (std::size_t start = 0; start < bytes.size(); start += piece) {
    Bytes part(bytes.begin() + static_cast<std::ptrdiff_t>(start),
               bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), start + piece)));
    // A 6-byte piece grows to (6 + 3) / 4 * 4 = 8, so zero bytes can also fall between source
    // bytes, not just at the end.
    part.resize((part.size() + 3) / 4 * 4);
    for (std::uint8_t byte : part)
      for (int k = 7; k >= 0; --k) bits.push_back(((byte >> k) & 1) != 0);
  }
  return bits;
}

std::uint32_t Value(const std::vector<bool>& bits, std::size_t at, std::uint32_t n) {
  std::uint32_t value = 0;
  for (std::uint32_t k = 0; k < n; ++k) value = (value << 1) | (bits[at + k] ? 1u : 0u);
  return value;
}

TEST(BitReaders, BothHandOutThePaddedPiecesInAnyWidthsAndEndAsDocumented) {
  Bytes input;
  for (int i = 0; i < 29; ++i) input.push_back(static_cast<std::uint8_t>(0x9D * i + 0x35));
  const std::uint32_t widths[] = {1, 7, 13, 32, 5, 31, 2, 32, 9, 16};
  for (std::uint32_t piece : {29u, 6u, 4u, 1u}) {
    SCOPED_TRACE(piece);
    const std::vector<bool> expected = PaddedBits(input, piece);
    streamtest::BytesInput source(input, piece);
    NAVIK::MGLDecodeBitStream stream;
    stream.SetSource(&source);
    PieceContext context(input, piece);
    std::size_t at = 0;
    for (std::size_t i = 0;; ++i) {
      const std::uint32_t n = widths[i % std::size(widths)];
      // With 29-byte pieces there are 256 bits; the loop stops at bit 239, where 32 no longer fit,
      // leaving 17.
      if (at + n > expected.size()) break;
      std::uint32_t got = 0;
      EXPECT_EQ(stream.TakeBits(n, &got), Value(expected, at, n)) << "at bit " << at;
      EXPECT_EQ(got, n);
      EXPECT_EQ(context.GetBits(n), Value(expected, at, n)) << "at bit " << at;
      at += n;
    }
    // Past the end the stream reader hands back the bits it still had, the context nothing.
    const auto rest = static_cast<std::uint32_t>(expected.size() - at);
    std::uint32_t got = 99;
    EXPECT_EQ(stream.TakeBits(32, &got), Value(expected, at, rest));
    EXPECT_EQ(got, rest);
    EXPECT_EQ(context.GetBits(32), 0u);
    EXPECT_EQ(stream.TakeBits(1, &got), 0u);
    EXPECT_EQ(got, 0u);
  }
}

}  // namespace

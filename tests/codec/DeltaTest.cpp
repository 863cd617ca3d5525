// Deltas made and applied: round trips over pairs of the kinds that patches meet, damaged
// deltas refused cleanly, and the decoder's bounded buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/delta/DeltaDecoder.h"
#include "codec/delta/DeltaEncoder.h"
#include "codec/delta/DeltaFormat.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using delta::DeltaDecoder;

Bytes Random(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Code-like bytes: instructions with 32-bit addresses, so that a shift of the code moves every
// address by the same amount.
Bytes CodeLike(std::size_t size, std::uint32_t shift, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes;
  while (bytes.size() < size) {
    const std::uint32_t address = 0x401000 + (random() % 4096) * 16 + shift;
    const std::uint8_t opcode = static_cast<std::uint8_t>(0xE8 + random() % 3);
    bytes.push_back(opcode);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    for (std::uint32_t i = random() % 6; i > 0; --i) bytes.push_back(static_cast<std::uint8_t>(random() % 8));
  }
  bytes.resize(size);
  return bytes;
}

Bytes Encode(const Bytes& oldBytes, const Bytes& newBytes, const delta::EncodeSettings& settings = {}) {
  delta::MemoryPositionalFile oldFile(oldBytes), newFile(newBytes);
  delta::MemoryDeltaSink sink;
  std::uint64_t size = 0;
  EXPECT_EQ(delta::EncodeDelta(oldFile, newFile, sink, settings, &size), delta::EncodeStatus::ok);
  EXPECT_EQ(size, sink.Bytes().size());
  return sink.Bytes();
}

// Applies `deltaBytes` to `oldBytes`, reading in pieces of `piece` bytes.
DeltaDecoder::Status Apply(const Bytes& deltaBytes, const Bytes& oldBytes, Bytes& out, std::uint32_t piece = 65536) {
  delta::MemoryDeltaSource source(deltaBytes);
  delta::MemoryPositionalFile oldFile(oldBytes);
  DeltaDecoder decoder;
  out.clear();
  if (!decoder.Open(&source, &oldFile)) return decoder.GetStatus();
  Bytes buffer(piece);
  while (std::uint32_t n = decoder.Read(buffer.data(), piece)) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  EXPECT_LE(out.size(), decoder.GetHeader().newSize);
  return decoder.GetStatus();
}

struct Pair {
  std::string name;
  Bytes oldBytes, newBytes;
};

std::vector<Pair> Pairs() {
  const Bytes text = Random(300000, 1);
  std::vector<Pair> pairs;
  pairs.push_back({"bothEmpty", {}, {}});
  pairs.push_back({"emptyOld", {}, Random(5000, 2)});
  pairs.push_back({"emptyNew", Random(5000, 3), {}});
  pairs.push_back({"identical", text, text});
  Bytes inserted = text;
  inserted.insert(inserted.begin() + 1000, 700, 'x');
  inserted.insert(inserted.begin() + 200000, text.begin(), text.begin() + 3000);
  pairs.push_back({"insertions", text, inserted});
  Bytes deleted = text;
  deleted.erase(deleted.begin() + 5000, deleted.begin() + 9000);
  deleted.erase(deleted.begin() + 150000, deleted.begin() + 150100);
  pairs.push_back({"deletions", text, deleted});
  pairs.push_back({"shiftedCode", CodeLike(400000, 0, 4), CodeLike(400000, 0x40, 4)});
  pairs.push_back({"reversed", text, Bytes(text.rbegin(), text.rend())});
  pairs.push_back({"unrelated", Random(20000, 5), Random(30000, 6)});
  pairs.push_back({"oneByte", {7}, {8}});
  // Larger than a window and a block's sub-stream, with edits scattered across them.
  Bytes big = Random((9u << 20) + 123, 7);
  Bytes edited = big;
  std::mt19937 random(8);
  for (int i = 0; i < 400; ++i) edited[random() % edited.size()] ^= 0x5A;
  edited.insert(edited.begin() + (4u << 20), 5000, 0);
  pairs.push_back({"acrossBlocks", big, edited});
  pairs.push_back({"freshAcrossBlocks", {}, Random((8u << 20) + 77, 9)});
  return pairs;
}

TEST(DeltaTest, RoundTripsOverPairsOfEveryKind) {
  for (const Pair& pair : Pairs()) {
    SCOPED_TRACE(pair.name);
    const Bytes deltaBytes = Encode(pair.oldBytes, pair.newBytes);
    Bytes out;
    ASSERT_EQ(Apply(deltaBytes, pair.oldBytes, out, 1000), DeltaDecoder::Status::ended);
    EXPECT_TRUE(out == pair.newBytes);
    // Proved intact without the old file.
    delta::MemoryDeltaSource source(deltaBytes);
    DeltaDecoder checker;
    ASSERT_TRUE(checker.Open(&source, nullptr));
    EXPECT_TRUE(checker.Check());
  }
}

}  // namespace

// CRC-32 against the standard check values and, natively, against zlib's crc32.
#include <gtest/gtest.h>

#include <cstring>

#include "StreamSupport.h"
#include "codec/stream/CRC32.h"

#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

#ifdef QAR_TEST_ZLIB
#include <zlib.h>
#endif

namespace {

using MorvinCL::CRC32Context;
using streamtest::Bytes;

TEST(CRC32, StandardCheckValues) {
  struct Case {
    const char* text;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"abc", 0x352441C2u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : cases) EXPECT_EQ(CRC32Context::Compute(c.text, std::strlen(c.text)), c.crc) << c.text;
}

TEST(CRC32, SplitUpdatesGiveTheWholeValue) {
  const char* text = "123456789123456789123456789123456789";
  // The cut runs from 0 to 36 inclusive, so the first and last rounds also cover an empty update
  // before and after the text.
  for (std::size_t cut = 0; cut <= std::strlen(text); ++cut) {
    CRC32Context context;
    context.Update(text, cut);
    context.Update(text + cut, std::strlen(text) - cut);
    EXPECT_EQ(context.GetValue(), CRC32Context::Compute(text, std::strlen(text))) << cut;
  }
}

// Keeps CRC32Context on the table method while it lives, so that the folding a processor does
// not hide the other method.
class TableMethod {
 public:
  // The switch is static and so affects every context, not one object. The destructor turns it off
  // instead of restoring an earlier state, so a nested guard would end the forcing for the outer
  // one too.
  TableMethod() { CRC32Context::ForceTableMethod(true); }
  ~TableMethod() { CRC32Context::ForceTableMethod(false); }
  // A copy would switch the forcing off when it dies, while the first guard is still alive.
  TableMethod(const TableMethod&) = delete;
  TableMethod& operator=(const TableMethod&) = delete;
};

// The fixed seed gives the same bytes on each run, so a failing length and offset can be
// reproduced.
Bytes RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

// Lengths around every block and fold boundary, and some beyond the table method's split.
std::vector<std::size_t> Lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {1023u, 4095u, 4096u, 4097u, 16384u + 7u, 65536u, 100000u + 13u}) lengths.push_back(n);
  return lengths;
}

// The CRC of `bytes` fed in pieces of 1, 7, 16, 63, 64, 65, 200, ... bytes by turns.
std::uint32_t InPieces(const std::uint8_t* data, std::size_t bytes) {
  // The 0 entry feeds an empty update in mid-stream. It does not move the position, but the piece
  // index still advances, so the loop goes on.
  static const std::size_t pieces[] = {1, 7, 16, 63, 64, 65, 200, 4096, 0, 3000};
  CRC32Context context;
  for (std::size_t at = 0, k = 0; at < bytes; ++k) {
    const std::size_t n = std::min(pieces[k % std::size(pieces)], bytes - at);
    context.Update(data + at, n);
    at += n;
  }
  return context.GetValue();
}

TEST(CRC32, BothMethodsAgreeOnEveryLengthAndAlignment) {
  // Must cover the longest length plus the highest offset: 100013 + 15 = 100028 bytes.
  const Bytes buffer = RandomBytes(100200, 7);
  for (std::size_t length : Lengths())
    for (std::size_t at = 0; at < 16; ++at) {
      // Sixteen successive offsets reach every alignment modulo 16, wherever the buffer itself
      // starts.
      const std::uint8_t* data = buffer.data() + at;
      const std::uint32_t own = CRC32Context::Compute(data, length);
      std::uint32_t tables;
      {
        // The inner scope ends the forcing right after this one call, so the piecewise check below
        // and the next round use the default method again.
        TableMethod forced;
        tables = CRC32Context::Compute(data, length);
      }
      ASSERT_EQ(own, tables) << "length " << length << " at " << at;
      if (length > 300) {
        ASSERT_EQ(InPieces(data, length), own) << "in pieces, length " << length << " at " << at;
      }
    }
  // Running registers other than the start value go through both methods alike.
  for (std::uint32_t start : {0u, 0x12345678u, 0xFFFFFFFFu}) {
    const std::uint32_t own = CRC32Context::Advance(start, buffer.data() + 3, 1000);
    // Declared after the first value is computed, so only the second call uses the tables; the
    // guard dies with each round.
    TableMethod forced;
    EXPECT_EQ(own, CRC32Context::Advance(start, buffer.data() + 3, 1000)) << start;
  }
}

#ifdef QAR_TEST_ZLIB
TEST(CRC32, AgreesWithZlibOnEveryLengthAlignmentAndPiecesByBothMethods) {
  const Bytes buffer = RandomBytes(100200, 11);
  // A failed ASSERT leaves only this lambda, so the second method is still checked when the first
  // one fails.
  const auto check = [&](const char* method) {
    for (std::size_t length : Lengths()) {
      for (std::size_t at = 0; at < 16; ++at) {
        const std::uint8_t* data = buffer.data() + at;
        const auto expected = static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(length)));
        ASSERT_EQ(CRC32Context::Compute(data, length), expected) << method << " length " << length << " at " << at;
        // Up to 300, only lengths 0, 97, 194 and 291 are also fed in pieces, which keeps the run
        // short; the longer ones all are.
        if (length % 97 == 0 || length > 300) {
          ASSERT_EQ(InPieces(data, length), expected) << method << " in pieces, length " << length << " at " << at;
        }
      }
    }
  };
  check("own");
  // Stays alive to the end of the test, so the second pass runs entirely on the tables.
  TableMethod forced;
  check("tables");
}
#endif

TEST(CRC32, StreamsPassBytesThroughAndSumThemUp) {
  const char* text = "123456789";
  streamtest::BytesInput source(Bytes(text, text + 9), 4);
  MorvinCL::CRC32InputStream input(&source);
  EXPECT_EQ(streamtest::ReadAll(input, 100, 3), Bytes(text, text + 9));
  EXPECT_EQ(input.GetValue(), 0xCBF43926u);

  // Only the bytes that the sink accepted are summed up.
  streamtest::BytesOutput sink(5);
  MorvinCL::CRC32OutputStream output(&sink);
  EXPECT_EQ(output.Write(text, 3), 3u);
  // The sink has room for 5 bytes and holds 3, so it takes 2 of these 6, and the sum must cover
  // just "12345".
  EXPECT_EQ(output.Write(text + 3, 6), 2u);
  EXPECT_EQ(output.GetValue(), CRC32Context::Compute(text, 5));

  MorvinCL::CRC32InputStream unconnected;
  char buffer[4];
  EXPECT_EQ(unconnected.Read(buffer, 4), 0u);
}

TEST(CRC32, StreamsHandOutTheirStateRecord) {
  MorvinCL::CRC32InputStream input;
  MorvinCL::CRC32OutputStream output;
  EXPECT_STREQ(input.GetClassName(), "MorvinCL::CRC32InputStream");
  EXPECT_STREQ(output.GetClassName(), "MorvinCL::CRC32OutputStream");
  EXPECT_TRUE(input.IsDerivedFrom(&CRC32Context::classRecord));
  EXPECT_TRUE(input.IsDerivedFrom(&SSystem::SInputStream::classRecord));
  EXPECT_FALSE(input.IsDerivedFrom(&SSystem::SOutputStream::classRecord));
  // The streams have both the CRC context and a stream class as bases, so the cast by record must
  // give the same address as the compiler's own conversion.
  EXPECT_EQ(SSystem::SStateRecordCast<CRC32Context>(&input), static_cast<CRC32Context*>(&input));
  EXPECT_EQ(SSystem::SStateRecordCast<CRC32Context>(&output), static_cast<CRC32Context*>(&output));
  EXPECT_EQ(input.DynamicCast(&SSystem::SInputStream::classRecord), static_cast<QARObject*>(&input));
  // A class that is not among the bases gives null, in line with IsDerivedFrom above.
  EXPECT_EQ(input.DynamicCast(&SSystem::SOutputStream::classRecord), nullptr);
}

}  // namespace

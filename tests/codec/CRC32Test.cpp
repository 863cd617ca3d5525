// CRC-32 against the standard check values and, natively, against zlib's crc32.
#include <gtest/gtest.h>

#include <cstring>

#include "StreamSupport.h"
#include "codec/stream/CRC32.h"

#ifdef QAR_TEST_ZLIB
#include <zlib.h>

#include <random>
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
  for (std::size_t cut = 0; cut <= std::strlen(text); ++cut) {
    CRC32Context context;
    context.Update(text, cut);
    context.Update(text + cut, std::strlen(text) - cut);
    EXPECT_EQ(context.GetValue(), CRC32Context::Compute(text, std::strlen(text))) << cut;
  }
}

#ifdef QAR_TEST_ZLIB
TEST(CRC32, AgreesWithZlibOnRandomBuffers) {
  std::mt19937 generator(11);
  Bytes buffer(70000);
  for (auto& b : buffer) b = static_cast<std::uint8_t>(generator());
  for (int k = 0; k < 300; ++k) {
    const std::size_t at = generator() % 64;
    const std::size_t length = k < 100 ? static_cast<std::size_t>(k) : generator() % (buffer.size() - at);
    const auto expected = static_cast<std::uint32_t>(crc32(0, buffer.data() + at, static_cast<uInt>(length)));
    EXPECT_EQ(CRC32Context::Compute(buffer.data() + at, length), expected) << at << " " << length;
  }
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
  EXPECT_EQ(SSystem::SStateRecordCast<CRC32Context>(&input), static_cast<CRC32Context*>(&input));
  EXPECT_EQ(SSystem::SStateRecordCast<CRC32Context>(&output), static_cast<CRC32Context*>(&output));
  EXPECT_EQ(input.DynamicCast(&SSystem::SInputStream::classRecord), static_cast<QARObject*>(&input));
  EXPECT_EQ(input.DynamicCast(&SSystem::SOutputStream::classRecord), nullptr);
}

}  // namespace

// NAVIK-N encoding and decoding through the encode and decode contexts.
#include <gtest/gtest.h>

#include <algorithm>

#include "CodecSupport.h"

namespace {

using codectest::Bytes;
using codectest::Decode;
using codectest::Encode;

Bytes Slice(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + std::min(n, bytes.size()));
}

// Small inputs whose bits follow by hand from the arithmetic coder: "A" is entry 65 of the fresh
// root (low 65 * 65535 / 257 = 0x40BF, range 255, eight doublings), the second "A" escapes
// from the new child model at no cost and is the root's heaviest entry, so it only adds zeros.
TEST(NAVIKN, SmallInputsGiveTheExpectedBits) {
  struct Case {
    const char* input;
    Bytes stream;
  };
  const Case cases[] = {
      {"", {0, 0, 0, 0}},
      {"A", {0x00, 0x00, 0x40, 0xBF, 0x00, 0x00, 0x00, 0x00}},
      {"AA", {0x00, 0x00, 0x40, 0xBF, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    const Bytes input(c.input, c.input + std::char_traits<char>::length(c.input));
    EXPECT_EQ(Encode(input), c.stream) << c.input;
    EXPECT_EQ(Decode(c.stream, input.size()), input) << c.input;
  }
}

// The escape of the fresh root, then the escape of the fresh distance model, coded by hand.
TEST(NAVIKN, EndMarkerFirstDecodesNothingEver) {
  const Bytes stream = {0x00, 0x00, 0xFF, 0xFE, 0x02, 0x00, 0x00, 0x00};
  EMemoryFile in;
  codectest::Fill(in, stream);
  NAVIKDecodeContext decoder;
  decoder.SetSource(&in);
  ASSERT_EQ(decoder.SetupNAVIKN(), resultSuccess);
  std::uint8_t out[16];
  EXPECT_EQ(decoder.Decode(out, sizeof out), 0u);
  EXPECT_TRUE(decoder.HasEnded());
  EXPECT_EQ(decoder.Decode(out, sizeof out), 0u);
  EXPECT_EQ(decoder.DecodeNAVIKN(out, 1), 0u);
}

TEST(NAVIKN, RoundTripsRealFilesOfManySizes) {
  for (const std::string& path : codectest::CorpusPaths()) {
    const Bytes file = codectest::ReadFile(path);
    if (file.empty()) {
      ADD_FAILURE() << "missing " << path;
      continue;
    }
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{31}, std::size_t{255},
                             std::size_t{256}, std::size_t{257}, std::size_t{4099}, std::size_t{65536}, file.size()}) {
      const Bytes input = Slice(file, size);
      const Bytes stream = Encode(input);
      ASSERT_FALSE(stream.empty());
      EXPECT_EQ(stream.size() % 4, 0u);
      EXPECT_EQ(Decode(stream, input.size()), input) << path << " size " << input.size();
    }
  }
}

TEST(NAVIKN, RoundTripsZerosRandomAndInputsLongerThanTheWindow) {
  const Bytes text = codectest::ReadFile(codectest::CorpusPaths()[0]);
  Bytes longText;
  while (longText.size() < 3 * 65536) longText.insert(longText.end(), text.begin(), text.end());
  const std::vector<Bytes> inputs = {Bytes(65536, 0), Bytes(200000, 0x41), codectest::RandomBytes(100000, 1), longText};
  for (const Bytes& input : inputs) {
    const Bytes stream = Encode(input);
    EXPECT_EQ(Decode(stream, input.size()), input) << input.size();
  }
  // Zeros and repeated text compress; random bytes stay near their size.
  EXPECT_LT(Encode(inputs[0]).size(), 2000u);
  EXPECT_LT(Encode(longText).size(), text.size());
}

TEST(NAVIKN, OutputDoesNotDependOnHowInputIsSplit) {
  const Bytes input = Slice(codectest::ReadFile(codectest::CorpusPaths()[1]), 70000);
  const Bytes whole = Encode(input);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{254}, std::size_t{255}, std::size_t{256},
                            std::size_t{511}, std::size_t{16384}})
    EXPECT_EQ(Encode(input, piece), whole) << piece;
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, std::size_t{100000}})
    EXPECT_EQ(Decode(whole, input.size(), piece), input) << piece;
}

TEST(NAVIKN, DecodesRunsAndCopiesAtTheStartFromTheZeroedWindow) {
  // With runs searched, leading zeros become a run of the (zero) byte before the first one; a
  // copy of distance 1 at the start reads the zeroed window ahead of the output.
  for (std::uint32_t options :
       {std::uint32_t{NAVIKEncodeContext::searchRuns}, std::uint32_t{NAVIKEncodeContext::searchCopies}}) {
    Bytes input(40, 0);
    input.push_back('x');
    const Bytes stream = Encode(input, 0, options);
    EMemoryFile in;
    codectest::Fill(in, stream);
    NAVIKDecodeContext decoder;
    decoder.SetSource(&in);
    ASSERT_EQ(decoder.SetupNAVIKN(), resultSuccess);
    Bytes out(input.size());
    ASSERT_EQ(decoder.Decode(out.data(), static_cast<std::uint32_t>(out.size())), out.size());
    EXPECT_EQ(out, input);
    const NAVIKNState& state = decoder.GetNAVIKNState();
    std::uint32_t cumulative;
    const NAVIKSymbolModel& distance = state.DistanceModel();
    const int symbol = options == NAVIKEncodeContext::searchRuns ? 0 : 1;
    EXPECT_EQ(distance.entries[distance.Find(static_cast<std::int16_t>(symbol), &cumulative)].frequency, 2) << options;
  }
}

TEST(NAVIKN, DefaultOptionsNeverCodeARun) {
  const Bytes input = Slice(codectest::ReadFile(codectest::CorpusPaths()[2]), 30000);
  EMemoryFile out;
  out.Create(0);
  NAVIKEncodeContext coder;
  coder.SetSink(&out);
  ASSERT_EQ(coder.SetupNAVIKNEncode(), resultSuccess);
  coder.Encode(input.data(), static_cast<std::uint32_t>(input.size()));
  ASSERT_EQ(coder.Finish(), resultSuccess);
  const NAVIKSymbolModel& distance = coder.GetNAVIKNState().DistanceModel();
  std::uint32_t cumulative;
  EXPECT_EQ(distance.entries[distance.Find(0, &cumulative)].frequency, 1);
  EXPECT_GT(distance.total, 257u + 100u);  // many copies were coded
}

TEST(NAVIKN, PoolStopsAt2048ModelsAndDecodingGoesOn) {
  const Bytes input = codectest::RandomBytes(600000, 3);
  EMemoryFile out;
  out.Create(0);
  NAVIKEncodeContext coder;
  coder.SetSink(&out);
  ASSERT_EQ(coder.SetupNAVIKNEncode(), resultSuccess);
  coder.Encode(input.data(), static_cast<std::uint32_t>(input.size()));
  ASSERT_EQ(coder.Finish(), resultSuccess);
  EXPECT_EQ(coder.GetNAVIKNState().PooledModelsInUse(), NAVIKNState::pooledModels);
  EXPECT_EQ(Decode(codectest::Content(out), input.size()), input);
}

TEST(NAVIKN, SetupAgainStartsAFreshStream) {
  const Bytes input = Slice(codectest::ReadFile(codectest::CorpusPaths()[0]), 5000);
  EMemoryFile out;
  out.Create(0);
  NAVIKEncodeContext coder;
  coder.SetSink(&out);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(coder.SetupNAVIKNEncode(), resultSuccess);
    coder.Encode(input.data(), static_cast<std::uint32_t>(input.size()));
    ASSERT_EQ(coder.Finish(), resultSuccess);
  }
  const Bytes both = codectest::Content(out);
  ASSERT_EQ(both.size() % 2, 0u);
  EXPECT_EQ(Bytes(both.begin(), both.begin() + both.size() / 2), Encode(input));
  EXPECT_EQ(Bytes(both.begin() + both.size() / 2, both.end()), Encode(input));
}

// Cut, flipped and random streams must end cleanly: no crash, no read or write out of bounds
// (the sanitizer build watches), never more bytes than asked.
TEST(NAVIKN, DamagedStreamsEndCleanly) {
  const Bytes input = Slice(codectest::ReadFile(codectest::CorpusPaths()[1]), 40000);
  const Bytes stream = Encode(input);
  for (std::size_t cut :
       {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{9}, stream.size() / 2, stream.size() - 4}) {
    const Bytes decoded = Decode(Slice(stream, cut), input.size());
    EXPECT_LT(decoded.size(), input.size()) << cut;
    EXPECT_TRUE(
        std::equal(decoded.begin(), decoded.begin() + std::min<std::size_t>(decoded.size(), 100), input.begin()) ||
        cut < 8)
        << cut;
  }
  std::mt19937 generator(11);
  for (int trial = 0; trial < 40; ++trial) {
    Bytes damaged = stream;
    damaged[generator() % damaged.size()] ^= static_cast<std::uint8_t>(1u << (generator() % 8));
    EXPECT_LE(Decode(damaged, input.size() + 1000).size(), input.size() + 1000);
  }
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    const Bytes noise = codectest::RandomBytes(2000 + seed * 97, seed);
    EXPECT_LE(Decode(noise, 100000, 777).size(), 100000u);
  }
}

}  // namespace

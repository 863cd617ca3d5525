// The stream forms of the NAVIK-N decoder and encoder, checked against the decode and encode
// contexts on real files.
#include <gtest/gtest.h>

#include "CodecSupport.h"
#include "StreamSupport.h"

namespace {

using streamtest::Bytes;
using streamtest::StreamDecode;
using streamtest::StreamEncode;

Bytes Slice(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + std::min(n, bytes.size()));
}

std::vector<Bytes> Inputs() {
  std::vector<Bytes> inputs = {{}, {'A'}, Bytes(65536 + 300, 0), codectest::RandomBytes(5000, 7)};
  for (const std::string& path : codectest::CorpusPaths()) {
    const Bytes file = codectest::ReadFile(path);
    if (file.empty()) {
      ADD_FAILURE() << "missing " << path;
      continue;
    }
    inputs.push_back(Slice(file, 3));
    inputs.push_back(Slice(file, 4099));
    inputs.push_back(Slice(file, 200000));
  }
  return inputs;
}

TEST(StreamNAVIKN, BothFormsEncodeAndDecodeAlike) {
  for (const Bytes& input : Inputs()) {
    const Bytes stream = codectest::Encode(input);
    ASSERT_FALSE(stream.empty());
    // Any split of the input gives the bytes of the encode context.
    EXPECT_EQ(StreamEncode(input), stream) << input.size();
    EXPECT_EQ(StreamEncode(input, 1000), stream) << input.size();
    EXPECT_EQ(StreamDecode(stream, input.size()), input) << input.size();
    EXPECT_EQ(StreamDecode(stream, input.size(), 777), codectest::Decode(stream, input.size())) << input.size();
  }
}

TEST(StreamNAVIKN, RunSearchGivesTheSameBitsInBothForms) {
  const Bytes file = codectest::ReadFile(codectest::CorpusPaths()[1]);
  const Bytes input = Slice(file, 100000);
  const std::uint32_t options = NAVIKEncodeContext::searchCopies | NAVIKEncodeContext::searchRuns;
  const Bytes stream = codectest::Encode(input, 0, options);
  EXPECT_EQ(StreamEncode(input, 4096, options), stream);
  EXPECT_EQ(StreamDecode(stream, input.size()), input);
}

// The encoder's last words often end in zero bytes; a source that leaves them out delivers a
// length that is not a multiple of 4 and is read as if padded.
TEST(StreamNAVIKN, SourceLengthNotAMultipleOfFourIsPadded) {
  int oddLengths = 0;
  for (const Bytes& input : Inputs()) {
    Bytes stream = codectest::Encode(input);
    while (!stream.empty() && stream.back() == 0) stream.pop_back();
    if (stream.size() % 4 == 0) continue;
    ++oddLengths;
    EXPECT_EQ(StreamDecode(stream, input.size()), input) << input.size();
  }
  EXPECT_GT(oddLengths, 0);
}

// "A" codes as 00 00 40 BF followed by a word of zeros; without that word the eight bits of the
// symbol's renormalisation are missing and read as zeros.
TEST(StreamNAVIKN, MissingBitsAtTheEndCountAsZeros) {
  streamtest::BytesInput in({0x00, 0x00, 0x40, 0xBF});
  NAVIK::MGLDecodeBitStream bits;
  bits.SetSource(&in);
  NAVIK::MGLNAVIKNDecodeContext decoder(&bits);
  ASSERT_EQ(decoder.SetupNAVIKN(), resultSuccess);
  std::uint8_t out[1];
  ASSERT_EQ(decoder.Read(out, 1), 1u);
  EXPECT_EQ(out[0], 'A');
  EXPECT_EQ(decoder.GetMissingBits(), 8u);
}

// Without any input every symbol runs on missing bits, until the 256th fails one.
TEST(StreamNAVIKN, TheMissingBitLimitEndsAnEmptySource) {
  streamtest::BytesInput in({});
  NAVIK::MGLDecodeBitStream bits;
  bits.SetSource(&in);
  NAVIK::MGLNAVIKNDecodeContext decoder(&bits);
  ASSERT_EQ(decoder.SetupNAVIKN(), resultSuccess);
  Bytes out(4096);
  const std::uint32_t got = decoder.Read(out.data(), 4096);
  EXPECT_GT(got, 0u);
  EXPECT_LT(got, 4096u);
  EXPECT_GE(decoder.GetMissingBits(), NAVIK::MGLNAVIKDecodeContext::missingBitLimit);
  EXPECT_EQ(decoder.Read(out.data(), 16), 0u);
}

// The escape of the fresh root, then the escape of the fresh distance model.
TEST(StreamNAVIKN, AfterTheEndMarkerEveryReadReturnsZero) {
  streamtest::BytesInput in({0x00, 0x00, 0xFF, 0xFE, 0x02, 0x00, 0x00, 0x00});
  NAVIK::MGLDecodeBitStream bits;
  bits.SetSource(&in);
  NAVIK::MGLNAVIKNDecodeContext decoder(&bits);
  ASSERT_EQ(decoder.SetupNAVIKN(), resultSuccess);
  std::uint8_t out[16];
  for (int k = 0; k < 3; ++k) EXPECT_EQ(decoder.Read(out, sizeof out), 0u);
  EXPECT_TRUE(decoder.HasEnded());
}

TEST(StreamNAVIKN, DamagedStreamsEndCleanly) {
  const Bytes input = Slice(codectest::ReadFile(codectest::CorpusPaths()[0]), 30000);
  const Bytes stream = codectest::Encode(input);
  for (std::size_t at : {std::size_t{4}, std::size_t{100}, stream.size() / 2, stream.size() - 5}) {
    Bytes damaged = stream;
    damaged[at] ^= 0x5A;
    EXPECT_LE(StreamDecode(damaged, input.size()).size(), input.size());
    EXPECT_LE(StreamDecode(Slice(stream, at), input.size()).size(), input.size());
  }
}

// Reads in small pieces past the first short read, as the archive's entry reader does. Once a
// decoder failed on a symbol it must deliver nothing more: the failure leaves its range
// unusable, 0 at worst, and the next symbol would divide by it. (A short read without a failure,
// the escape of a length model, leaves the registers sound and may be read on.) Whether the
// decoder failed.
template <typename Decoder, typename Read>
bool ReadPastTheFailure(std::size_t length, const Decoder& decoder, Read read) {
  std::uint8_t out[97];
  for (std::size_t done = 0; done < length;) {
    const std::uint32_t got = read(out, sizeof out);
    done += got;
    if (decoder.HasFailed()) {
      EXPECT_LT(got, sizeof out);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(read(out, sizeof out), 0u) << "after " << done << " bytes";
      return true;
    }
    if (got == 0) return false;
  }
  return false;
}

// One table of damage for both forms: single flipped bits all over a real stream, the stream
// cut short, and more bytes asked for than the stream holds (a size field that is too large).
TEST(StreamNAVIKN, DamagedStreamsStayFailedInBothForms) {
  const Bytes input = Slice(codectest::ReadFile(codectest::CorpusPaths()[1]), 40000);
  const Bytes stream = codectest::Encode(input);
  struct Case {
    Bytes stream;
    std::size_t length;
  };
  std::vector<Case> cases;
  for (std::size_t bit = 17; bit < stream.size() * 8; bit += stream.size() / 5 + 1) {
    Bytes damaged = stream;
    damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    cases.push_back({damaged, input.size()});
  }
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{8}, stream.size() / 3})
    cases.push_back({Slice(stream, cut), input.size()});
  cases.push_back({stream, input.size() * 4});
  std::size_t failures = 0;
  for (const Case& c : cases) {
    EMemoryFile file;
    codectest::Fill(file, c.stream);
    NAVIKDecodeContext context;
    context.SetSource(&file);
    ASSERT_EQ(context.SetupNAVIKN(), resultSuccess);
    failures += ReadPastTheFailure(c.length, context,
                                   [&](std::uint8_t* out, std::uint32_t n) { return context.Decode(out, n); });

    streamtest::BytesInput in(c.stream);
    NAVIK::MGLDecodeBitStream bits;
    bits.SetSource(&in);
    NAVIK::MGLNAVIKNDecodeContext decoder(&bits);
    ASSERT_EQ(decoder.SetupNAVIKN(), resultSuccess);
    failures +=
        ReadPastTheFailure(c.length, decoder, [&](std::uint8_t* out, std::uint32_t n) { return decoder.Read(out, n); });
  }
  // The table reaches the failure paths of both forms, not only garbage that decodes.
  EXPECT_GT(failures, cases.size());
}

TEST(StreamNAVIKN, EncoderReportsARefusingSink) {
  const Bytes input = codectest::RandomBytes(100000, 3);
  streamtest::BytesOutput out(1000);
  NAVIK::MGLEncodeBitStream bits;
  bits.SetSink(&out);
  NAVIK::MGLNAVIKNEncodeContext coder(&bits);
  ASSERT_EQ(coder.SetupNAVIKNEncode(), resultSuccess);
  EXPECT_EQ(coder.Write(input.data(), static_cast<std::uint32_t>(input.size())), input.size());
  EXPECT_EQ(coder.Flush(), resultFailure);
}

TEST(StreamNAVIKN, ClassIdentity) {
  NAVIK::MGLDecodeBitStream reader;
  NAVIK::MGLNAVIKNDecodeContext decoder(&reader);
  NAVIK::MGLEncodeBitStream writer;
  NAVIK::MGLNAVIKNEncodeContext encoder(&writer);
  EXPECT_STREQ(decoder.GetClassName(), "MGLNAVIKNDecodeContext");
  EXPECT_TRUE(decoder.IsDerivedFrom(&NAVIK::MGLNAVIKDecodeContext::classRecord));
  EXPECT_TRUE(decoder.IsDerivedFrom(&SSystem::SInputStream::classRecord));
  EXPECT_STREQ(encoder.GetClassName(), "NAVIK::MGLNAVIKNEncodeContext");
  EXPECT_TRUE(encoder.IsDerivedFrom(&NAVIK::MGLAbstractEncodeContext::classRecord));
  EXPECT_STREQ(reader.GetClassName(), "NAVIK::MGLDecodeBitStream");
  EXPECT_STREQ(writer.GetClassName(), "NAVIK::MGLEncodeBitStream");
}

}  // namespace

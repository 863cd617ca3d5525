// BSHF enciphering and deciphering through the encode and decode contexts, alone and chained
// with NAVIK-N.
#include <gtest/gtest.h>

#include "CodecSupport.h"

namespace {

using codectest::Bytes;

// Collects the enciphered bytes in a memory file and reads them back only after Finish, so that
// the last block is included. The checks are EXPECT rather than ASSERT because a fatal assertion
// cannot be used in a function that returns a value.
Bytes Encipher(const Bytes& input, const char* password, std::uint32_t bufferSize = 16384) {
  EMemoryFile out;
  out.Create(0);
  NAVIKEncodeContext cipher(bufferSize);
  cipher.SetSink(&out);
  EXPECT_EQ(cipher.SetupBSHFEncode(password), resultSuccess);
  EXPECT_EQ(cipher.Encode(input.data(), static_cast<std::uint32_t>(input.size())), input.size());
  EXPECT_EQ(cipher.Finish(), resultSuccess);
  return codectest::Content(out);
}

Bytes Decipher(const Bytes& stream, const char* password, std::uint32_t ask) {
  EMemoryFile in;
  codectest::Fill(in, stream);
  NAVIKDecodeContext cipher;
  cipher.SetSource(&in);
  EXPECT_EQ(cipher.SetupBSHF(password), resultSuccess);
  // The buffer is sized for the full request, which may be more than the stream holds; the count
  // that Decode returns then cuts it down to the bytes delivered.
  Bytes out(ask);
  out.resize(cipher.Decode(out.data(), ask));
  return out;
}

TEST(BshfContext, OutputComesInWholeBlocks) {
  const Bytes input = codectest::RandomBytes(33, 5);
  const Bytes stream = Encipher(input, "pw");
  // 33 bytes round up to two blocks of 32, and the 31 bytes added must decipher to zeros.
  ASSERT_EQ(stream.size(), 64u);
  Bytes expected = input;
  expected.resize(64, 0);
  EXPECT_EQ(Decipher(stream, "pw", 1000), expected);
  // A source of 100 bytes holds three whole blocks; the rest is dropped.
  EXPECT_EQ(Decipher(codectest::RandomBytes(100, 6), "pw", 1000).size(), 96u);
  EXPECT_TRUE(Encipher({}, "pw").empty());
}

TEST(BshfContext, RoundTripsWithAnyPasswordAndBufferSize) {
  const Bytes input = codectest::ReadFile(codectest::CorpusPaths()[3]);
  ASSERT_FALSE(input.empty());
  for (const char* password :
       {static_cast<const char*>(nullptr), "", "k", "a rather long password, well over 32 bytes"}) {
    // Sizes 4 and 30 are smaller than a 32-byte block, and 30 is not a multiple of 4; the stream
    // length must be the same for all of them.
    for (std::uint32_t bufferSize : {4u, 30u, 16384u}) {
      const Bytes stream = Encipher(input, password, bufferSize);
      ASSERT_EQ(stream.size(), (input.size() + 31) / 32 * 32);
      // Compares the first 64 bytes of both, so the corpus file must be at least that long.
      EXPECT_NE(Bytes(stream.begin(), stream.begin() + 64), Bytes(input.begin(), input.begin() + 64));
      Bytes back = Decipher(stream, password, static_cast<std::uint32_t>(stream.size()));
      // The whole stream was asked for, so the padding of the last block came back too and is cut
      // off before comparing.
      back.resize(input.size());
      EXPECT_EQ(back, input) << (password ? password : "(null)") << " " << bufferSize;
    }
  }
  // Null and empty passwords both mean the library's default.
  EXPECT_EQ(Encipher(input, nullptr), Encipher(input, NVKBshfBuffer::GetDefaultPassword()));
  EXPECT_NE(Encipher(input, "other"), Encipher(input, nullptr));
}

TEST(BshfContext, NAVIKNThroughBSHFRoundTrips) {
  const Bytes file = codectest::ReadFile(codectest::CorpusPaths()[1]);
  // The fixed sizes need a corpus file of at least 70000 bytes, since the input is copied from its
  // start.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{70000}, file.size()}) {
    const Bytes input(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
    const Bytes stream = codectest::Encode(input, 1000, NAVIKEncodeContext::searchCopies, true, "chain");
    EXPECT_EQ(stream.size() % 32, 0u);
    EXPECT_EQ(codectest::Decode(stream, input.size(), 16384, true, "chain"), input) << size;
    // The wrong password yields other bytes (or fewer).
    if (size > 0) {
      // Size 0 is left out because both sides would be empty, and so equal, with any password.
      EXPECT_NE(codectest::Decode(stream, input.size(), 16384, true, "wrong"), input);
    }
  }
}

// A sink that takes only part of what it is offered once it holds `limit` bytes.
class ShortFile : public EMemoryFile {
 public:
  explicit ShortFile(std::uint32_t limit) : limit_(limit) { Create(0); }
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override {
    // The length is tested first because the subtraction is unsigned and would wrap if the file
    // were past the limit. With a limit of 1000 and 768 bytes held, 232 of 256 offered bytes go
    // in.
    const std::uint32_t room = GetLength() >= limit_ ? 0 : limit_ - GetLength();
    return EMemoryFile::Write(buffer, bytes < room ? bytes : room);
  }

 private:
  std::uint32_t limit_;
};

TEST(BshfContext, ShortSinkIsReportedByFinish) {
  // Random bytes hardly compress, so 5000 of them overrun the 1000-byte sinks in both cases below.
  const Bytes input = codectest::RandomBytes(5000, 8);
  {
    ShortFile sink(1000);
    NAVIKEncodeContext cipher(256);
    cipher.SetSink(&sink);
    ASSERT_EQ(cipher.SetupBSHFEncode("x"), resultSuccess);
    EXPECT_LT(cipher.Encode(input.data(), static_cast<std::uint32_t>(input.size())), input.size());
    EXPECT_EQ(cipher.Finish(), resultFailure);
  }
  {
    ShortFile sink(1000);
    NAVIKEncodeContext coder(256);
    coder.SetSink(&sink);
    ASSERT_EQ(coder.SetupNAVIKNEncode(), resultSuccess);
    // Unlike the BSHF case above, Encode still counts all the input as taken, so a caller learns
    // of the short sink only from Finish.
    EXPECT_EQ(coder.Encode(input.data(), static_cast<std::uint32_t>(input.size())), input.size());
    EXPECT_EQ(coder.Finish(), resultFailure);
  }
  // A missing sink does not make the setup fail; the error shows up in Finish.
  NAVIKEncodeContext unconnected;
  ASSERT_EQ(unconnected.SetupNAVIKNEncode(), resultSuccess);
  unconnected.Encode(input.data(), 100);
  EXPECT_EQ(unconnected.Finish(), resultFailure);
}

TEST(BshfContext, ContextsWithoutSetupOrSourceDoNothing) {
  std::uint8_t buffer[8];
  NAVIKDecodeContext decoder;
  EXPECT_EQ(decoder.Decode(buffer, sizeof buffer), 0u);
  EXPECT_EQ(decoder.ReadSource(buffer, sizeof buffer), 0u);
  // The result is the same as for eight real zero bits, so the value alone does not tell a caller
  // that there is no source.
  EXPECT_EQ(decoder.GetBits(8), 0u);
  NAVIKEncodeContext encoder;
  EXPECT_EQ(encoder.Encode(buffer, sizeof buffer), 0u);
  EXPECT_EQ(encoder.Finish(), resultFailure);
  EXPECT_STREQ(decoder.GetClassName(), "NAVIKDecodeContext");
  EXPECT_STREQ(encoder.GetClassName(), "NAVIKEncodeContext");
}

}  // namespace

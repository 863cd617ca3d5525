// The 32-bit word cipher: key setup, multiplier choice, partial blocks and both streams.
#include <gtest/gtest.h>

#include <cstring>

#include "CodecSupport.h"
#include "StreamSupport.h"
#include "codec/stream/CRC32.h"
#include "codec/cipher/MGLCrypt32Streams.h"

namespace {

using NAVIK::Crypt32Constants;
using NAVIK::MGLDecrypt32InputStream;
using NAVIK::MGLEncrypt32OutputStream;
using NAVIK::MGLSimpleCrypt32Context;
using streamtest::Bytes;

struct Enciphered {
  Bytes bytes;
  std::uint32_t stored;  // the multiplier word kept with an entry
  std::uint32_t writes;  // sink calls, the flush's included
};

// Sets the key before choosing the multiplier because the returned word carries the key check, so
// a later SetKey would leave it stale. The fixed seed makes runs repeatable, which lets the tests
// compare cipher texts made with different pieces.
Enciphered Encipher(const Bytes& plain, const char16_t* password, std::size_t piece, std::uint32_t seed) {
  streamtest::BytesOutput sink;
  MGLEncrypt32OutputStream stream(&sink);
  stream.SetKey(password);
  const std::uint32_t stored = stream.ChooseMultiplier(seed);
  // The piece must be above zero or the loop never ends. The last one may be short: 10007 bytes in
  // pieces of 1000 make ten full writes and one of 7. Empty input makes no write at all.
  for (std::size_t at = 0; at < plain.size(); at += piece)
    stream.Write(plain.data() + at, static_cast<std::uint32_t>(std::min(piece, plain.size() - at)));
  EXPECT_EQ(stream.Flush(), resultSuccess);
  return {sink.Content(), stored, sink.writes};
}

// Needs the password and the stored word of the same Encipher run, since the multiplier is
// recovered from both together.
Bytes Decipher(const Bytes& cipher, const char16_t* password, std::uint32_t stored, std::size_t piece,
               std::uint32_t sourcePiece = 0) {
  streamtest::BytesInput source(cipher, sourcePiece);
  MGLDecrypt32InputStream stream(&source);
  stream.SetKey(password);
  stream.SetStoredMultiplier(stored);
  // Asks for 64 bytes more than the cipher text holds, so a stream that delivers too much shows up
  // as a longer result instead of being cut to the expected size.
  return streamtest::ReadAll(stream, cipher.size() + 64, piece);
}

TEST(Crypt32, PartialBlocksComeOutAsWholeWords) {
  const Bytes five = {1, 2, 3, 4, 5};
  const Enciphered e = Encipher(five, u"key", 5, 42);
  // Five bytes round up to two words of four. The plain length is not kept, so the three padding
  // zeros come back as data and a caller must cut them off itself.
  ASSERT_EQ(e.bytes.size(), 8u);
  EXPECT_EQ(Decipher(e.bytes, u"key", e.stored, 64), Bytes({1, 2, 3, 4, 5, 0, 0, 0}));

  const Bytes block = codectest::RandomBytes(32, 1);
  const Enciphered whole = Encipher(block, u"key", 32, 42);
  EXPECT_EQ(whole.bytes.size(), 32u);
  EXPECT_EQ(whole.writes, 1u) << "the flush writes nothing after a whole block";
  EXPECT_EQ(Decipher(whole.bytes, u"key", whole.stored, 64), block);
}

TEST(Crypt32, RoundTripsWhateverTheSplits) {
  const Bytes plain = codectest::RandomBytes(10007, 5);
  const Enciphered e = Encipher(plain, u"パスワード", 1000, 7);
  // Pieces of 1 and 33 bytes leave 32-byte blocks half filled between writes, and must still give
  // the bytes of the run in thousands.
  EXPECT_EQ(Encipher(plain, u"パスワード", 1, 7).bytes, e.bytes);
  EXPECT_EQ(Encipher(plain, u"パスワード", 33, 7).bytes, e.bytes);
  ASSERT_EQ(e.bytes.size(), 10008u);
  Bytes expected = plain;
  // 10007 is 312 blocks of 32 and 23 bytes over. The rest is padded to 24, hence one added zero
  // and 10008 bytes in all.
  expected.push_back(0);
  const Bytes large = Decipher(e.bytes, u"パスワード", e.stored, 1 << 20);
  EXPECT_EQ(large, expected);
  EXPECT_EQ(Decipher(e.bytes, u"パスワード", e.stored, 1), large);
  EXPECT_EQ(Decipher(e.bytes, u"パスワード", e.stored, 100, 7), large);
  // This password differs from the right one in its last character alone, while the stored word
  // stays the same.
  EXPECT_NE(Decipher(e.bytes, u"パスワート", e.stored, 4096), large);
}

TEST(Crypt32, ASourceThatEndedIsNotAskedAgain) {
  streamtest::BytesInput source(Bytes(40, 9));
  MGLDecrypt32InputStream stream(&source);
  stream.SetKey(nullptr);
  stream.SetStoredMultiplier(1);
  std::uint8_t out[100];
  // The request for 100 bytes runs past the 40 available, one whole block and two words, so this
  // read already meets the end of the source. The next must answer 0 from memory, without another
  // source call.
  EXPECT_EQ(stream.Read(out, sizeof out), 40u);
  const std::uint32_t reads = source.reads;
  EXPECT_EQ(stream.Read(out, sizeof out), 0u);
  EXPECT_EQ(source.reads, reads);
}

// An empty password gives a zero key and a key check of 0: the multiplier alone scrambles.
TEST(Crypt32, EmptyPasswordLeavesOnlyTheMultiplier) {
  MGLEncrypt32OutputStream stream;
  stream.SetKey(u"");
  EXPECT_EQ(stream.GetKeyCheck(), 0u);
  EXPECT_EQ(Bytes(stream.GetKey(), stream.GetKey() + 32), Bytes(32, 0));
  // The plain word is 1, low byte first, so multiplying it yields the multiplier itself and the
  // enciphered word shows it directly.
  const Enciphered e = Encipher({1, 0, 0, 0}, nullptr, 4, 99);
  // The top byte is widened to unsigned before the shift, because as a promoted int it could reach
  // the sign bit.
  const std::uint32_t word = e.bytes[0] | (e.bytes[1] << 8) | (e.bytes[2] << 16) | (std::uint32_t{e.bytes[3]} << 24);
  EXPECT_EQ(word, MGLSimpleCrypt32Context::Inverse(e.stored));
}

// The key bytes, worked out from the rule: the complement of the password folded over 32 bytes,
// then the bytes behind it XORed with the password scaled by a factor that changes on every
// further pass over the password.
TEST(Crypt32, KeySetupFollowsTheRule) {
  const std::uint8_t a0 = Crypt32Constants::keyFactorStart;
  // Both helpers calculate in int and keep the low byte, so the factor and the scaled bytes wrap
  // modulo 256.
  const auto next = [](std::uint8_t a) {
    return static_cast<std::uint8_t>(a * Crypt32Constants::keyFactorMultiplier + Crypt32Constants::keyFactorIncrement);
  };
  const auto scaled = [](std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>(a * static_cast<std::uint8_t>(~b));
  };

  MGLSimpleCrypt32Context context;
  context.SetKey(u"ab");
  const std::uint8_t* key = context.GetKey();
  EXPECT_EQ(key[0], static_cast<std::uint8_t>(~'a'));
  EXPECT_EQ(key[1], static_cast<std::uint8_t>(~'b'));
  EXPECT_EQ(key[2], scaled(a0, 'a'));
  EXPECT_EQ(key[3], scaled(a0, 'b'));
  EXPECT_EQ(key[4], scaled(next(a0), 'a'));
  std::uint8_t a = a0;
  // Bytes 2 to 31 take fifteen passes over a two-byte password. The first uses the starting
  // factor, so the last has seen fourteen changes.
  for (int pass = 0; pass < 14; ++pass) a = next(a);
  EXPECT_EQ(key[30], scaled(a, 'a'));  // j = 2 + 2 * 14: the fifteenth pass
  EXPECT_EQ(key[31], scaled(a, 'b'));
  EXPECT_EQ(context.GetKeyCheck(), MorvinCL::CRC32Context::Compute("ab", 2));

  // 32 bytes: the second step runs over the whole key with the starting factor.
  const char16_t* password32 = u"0123456789abcdefghijklmnopqrstuv";
  context.SetKey(password32);
  for (int j = 0; j < 32; ++j) {
    const auto b = static_cast<std::uint8_t>(password32[j]);
    EXPECT_EQ(context.GetKey()[j], static_cast<std::uint8_t>(~b ^ scaled(a0, b))) << j;
  }

  // Each UTF-16 unit is encoded on its own: the key check is the CRC-32 of the UTF-8 bytes.
  context.SetKey(u"鍵");
  // The character is U+9375, which takes three bytes in UTF-8, so the check covers those and not
  // the two bytes of its UTF-16 unit.
  EXPECT_EQ(context.GetKeyCheck(), MorvinCL::CRC32Context::Compute("\xE9\x8D\xB5", 3));
}

TEST(Crypt32, MultipliersAreInverseOddNumbers) {
  // Odd numbers alone have an inverse modulo 2 to the 32. For 3 it is 0xAAAAAAAB: the product
  // 0x200000001 wraps to 1.
  for (std::uint32_t odd : {1u, 3u, 0xFFFFFFFFu, 0x2C9277B5u, 12345679u})
    EXPECT_EQ(odd * MGLSimpleCrypt32Context::Inverse(odd), 1u) << odd;
  MGLSimpleCrypt32Context context;
  context.SetKey(u"password");
  for (std::uint32_t seed : {0u, 1u, 0xDEADBEEFu}) {
    const std::uint32_t stored = context.ChooseMultiplier(seed);
    // XORing with the key check undoes the masking of the stored word. The even seed 0 shows that
    // the result is odd whatever the seed.
    const std::uint32_t decipher = stored ^ context.GetKeyCheck();
    EXPECT_EQ(decipher & 1u, 1u);
    EXPECT_EQ(decipher * context.GetMultiplier(), 1u);
  }
  // The clock picks different multipliers over time; any of them must be usable.
  const std::uint32_t stored = context.ChooseMultiplier();
  EXPECT_EQ((stored ^ context.GetKeyCheck()) * context.GetMultiplier(), 1u);
}

TEST(Crypt32, ARefusingSinkIsReported) {
  streamtest::BytesOutput sink(10);
  MGLEncrypt32OutputStream stream(&sink);
  stream.SetKey(u"k");
  stream.ChooseMultiplier(1);
  const Bytes plain(100, 1);
  EXPECT_EQ(stream.Write(plain.data(), 100), 0u);
  // The failure must surface from the flush too, so a caller that looks at the final result alone
  // still learns that output was lost.
  EXPECT_EQ(stream.Flush(), resultFailure);
}

TEST(Crypt32, StreamsHandOutTheirStateRecord) {
  MGLDecrypt32InputStream input;
  MGLEncrypt32OutputStream output;
  EXPECT_STREQ(input.GetClassName(), "NAVIK::MGLDecrypt32InputStream");
  EXPECT_STREQ(output.GetClassName(), "NAVIK::MGLEncrypt32OutputStream");
  EXPECT_TRUE(output.IsDerivedFrom(&MGLSimpleCrypt32Context::classRecord));
  EXPECT_TRUE(output.IsDerivedFrom(&SSystem::SOutputStream::classRecord));
  EXPECT_TRUE(output.IsDerivedFrom(&QARObject::classRecord));
  // The cast by record must reach the same base subobject as the compiler's own cast. A class that
  // is not among the bases gives null.
  EXPECT_EQ(SSystem::SStateRecordCast<MGLSimpleCrypt32Context>(&input), static_cast<MGLSimpleCrypt32Context*>(&input));
  EXPECT_EQ(SSystem::SStateRecordCast<MorvinCL::CRC32Context>(&input), nullptr);
  EXPECT_STREQ(MGLSimpleCrypt32Context::classRecord.className, "NAVIK::MGLSimpleCrypt32Context");
}

}  // namespace

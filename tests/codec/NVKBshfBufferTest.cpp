/*
 * Checks a cipher that rearranges the 256 bits of a 32-byte block along a walk led by the key.
 * PrepareKey builds the key from a password and sets the key start to 0; the caller then fills
 * SourceBlock, calls Encipher or Decipher and reads ResultBlock. The key start moves on from block
 * to block, so both directions must begin with the same password and handle the blocks in the same
 * order. Most tests put a single bit in and look where it comes out.
 */
#include "codec/cipher/NVKBshfBuffer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "CodecSupport.h"

namespace {

using codectest::Bytes;

// Moving bits about cannot change this count, which is what the round trip test relies on.
int OneBits(const std::uint8_t* block) {
  int n = 0;
  for (std::uint32_t i = 0; i < NVKBshfBuffer::blockSize; ++i) n += std::popcount(block[i]);
  return n;
}

// The position of the only set bit of a block (byte * 8 + bit from the top), -1 otherwise.
int OnlyBit(const std::uint8_t* block) {
  // With exactly one bit set, the loops below are sure to find it; 0x40 in byte 1 gives 1 * 8 + 1
  // = 9.
  if (OneBits(block) != 1) return -1;
  for (int i = 0; i < 32; ++i)
    for (int b = 0; b < 8; ++b)
      if (block[i] & (0x80 >> b)) return i * 8 + b;
  return -1;
}

// Copies by the stored length and not up to a terminator, since the derived bytes are sums modulo
// 256 and may be zero. The bytes are read as unsigned so that values above 127 compare correctly.
Bytes KeyOf(const NVKBshfBuffer& buffer) {
  const auto* text = reinterpret_cast<const std::uint8_t*>(buffer.GetKeyText().GetText());
  return Bytes(text, text + buffer.GetKeyText().GetLength());
}

TEST(NVKBshfBuffer, ShortPasswordIsExtendedWithFillerAndDerivedBytes) {
  NVKBshfBuffer buffer;
  ASSERT_EQ(buffer.PrepareKey("A"), resultSuccess);
  const Bytes key = KeyOf(buffer);
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(key[0], 'A');
  EXPECT_EQ(key[1], NVKBshfBuffer::fillerByte);
  // Each later byte adds the key byte i mod 2 to its predecessor.
  EXPECT_EQ(key[2], static_cast<std::uint8_t>('A' + NVKBshfBuffer::fillerByte));
  // The password byte and the filler form a stem of two bytes, hence i % 2. Key byte 3, for
  // example, is byte 1 plus byte 2, and sums wrap at 256.
  for (std::size_t i = 2; i < 32; ++i) EXPECT_EQ(key[i], static_cast<std::uint8_t>(key[i % 2] + key[i - 1])) << i;
  EXPECT_EQ(buffer.GetKeyStart(), 0);
}

TEST(NVKBshfBuffer, LongPasswordIsUsedWholeAndKeyStartCyclesThroughIt) {
  const std::string password = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  ASSERT_EQ(password.size(), 40u);
  NVKBshfBuffer buffer;
  ASSERT_EQ(buffer.PrepareKey(password.c_str()), resultSuccess);
  EXPECT_EQ(KeyOf(buffer), Bytes(password.begin(), password.end()));
  // The key start moves by one for each block and wraps at the key length, not at 32: after block
  // 40 it is 40 % 40 = 0.
  for (int block = 1; block <= 40; ++block) {
    buffer.Decipher();
    EXPECT_EQ(buffer.GetKeyStart(), block % 40);
  }
  EXPECT_EQ(buffer.PrepareKey(""), resultFailure);
}

// With a key of equal bytes the walk is easy to follow by hand: p advances by 0x80; a taken
// position moves it on by one bit (k = 2), a full byte to the next byte (k = 16: 135 lies in
// the full byte 16, so 143), and a taken last bit to the first bit of the byte after next
// (k = 18: 143 is taken, so 152).
TEST(NVKBshfBuffer, WalkPlacesBitsWhereTheKeyLeads) {
  // Thirty-two characters are enough to be used without extension, so every key byte is 0x80.
  const std::string password(32, '\x80');
  struct Case {
    int k, position;
  };
  // Positions wrap at 256: 128 + 128 gives 0 for k = 1. The walk goes on from the place finally
  // used, not from the one first tried, so after 129 for k = 2 the next step is 129 + 128 = 257,
  // which wraps to 1.
  const Case cases[] = {{0, 128}, {1, 0},    {2, 129}, {3, 1},    {14, 135},
                        {15, 7},  {16, 143}, {17, 15}, {18, 152}, {19, 24}};
  for (const Case& c : cases) {
    NVKBshfBuffer buffer;
    ASSERT_EQ(buffer.PrepareKey(password.c_str()), resultSuccess);
    std::memset(buffer.SourceBlock(), 0, 32);
    // Source bits are numbered from the top of each byte: k = 14 is mask 0x02 in byte 1.
    buffer.SourceBlock()[c.k / 8] = static_cast<std::uint8_t>(0x80 >> (c.k % 8));
    buffer.Decipher();
    EXPECT_EQ(OnlyBit(buffer.ResultBlock()), c.position) << "bit " << c.k;
  }
  // The first steps of a one-letter password: p = 'A', then 'A' + the filler byte.
  for (const Case& c : {Case{0, 'A'}, Case{1, ('A' + NVKBshfBuffer::fillerByte) & 255}}) {
    NVKBshfBuffer buffer;
    ASSERT_EQ(buffer.PrepareKey("A"), resultSuccess);
    std::memset(buffer.SourceBlock(), 0, 32);
    buffer.SourceBlock()[0] = static_cast<std::uint8_t>(0x80 >> c.k);
    buffer.Decipher();
    EXPECT_EQ(OnlyBit(buffer.ResultBlock()), c.position) << "bit " << c.k;
  }
}

TEST(NVKBshfBuffer, EachBlockIsAPermutationOfItsBits) {
  for (const char* password : {"A", "secret", "0123456789abcdef0123456789abcdef0123456789"}) {
    for (int block = 0; block < 3; ++block) {
      std::vector<bool> seen(256, false);
      for (int k = 0; k < 256; ++k) {
        NVKBshfBuffer buffer;
        ASSERT_EQ(buffer.PrepareKey(password), resultSuccess);
        std::memset(buffer.SourceBlock(), 0, 32);
        // Moves the key start to that of the wanted block while the source is still all zeros; the
        // test bit is set only afterwards.
        for (int skip = 0; skip < block; ++skip) buffer.Decipher();
        buffer.SourceBlock()[k / 8] = static_cast<std::uint8_t>(0x80 >> (k % 8));
        buffer.Decipher();
        const int position = OnlyBit(buffer.ResultBlock());
        // Must stop the test here, because -1 would index outside the vector below.
        ASSERT_GE(position, 0);
        // 256 different inputs that land on 256 different positions make the mapping one to one,
        // so no bit is lost or overwritten.
        EXPECT_FALSE(seen[position]) << password << " block " << block << " bit " << k;
        seen[position] = true;
      }
    }
  }
}

TEST(NVKBshfBuffer, EncipherThenDecipherRestoresEveryBlock) {
  const Bytes random = codectest::RandomBytes(32 * 8, 7);
  // Blocks of all zeros or all ones look the same after any rearrangement, so 0x5A and the random
  // blocks are the ones that show a wrong position.
  std::vector<Bytes> blocks = {Bytes(32, 0x00), Bytes(32, 0xFF), Bytes(32, 0x5A)};
  for (std::size_t i = 0; i < random.size(); i += 32) blocks.emplace_back(random.begin() + i, random.begin() + i + 32);
  for (const char* password : {"x", "password of exactly thirty-two!!", "a password longer than one block of key"}) {
    // Two buffers stand for the two ends of a stream. Both start at key start 0 and handle the
    // same number of blocks, which keeps their walks in step.
    NVKBshfBuffer writer;
    NVKBshfBuffer reader;
    ASSERT_EQ(writer.PrepareKey(password), resultSuccess);
    ASSERT_EQ(reader.PrepareKey(password), resultSuccess);
    for (const Bytes& block : blocks) {
      std::memcpy(writer.SourceBlock(), block.data(), 32);
      writer.Encipher();
      EXPECT_EQ(OneBits(writer.ResultBlock()), OneBits(block.data()));
      std::memcpy(reader.SourceBlock(), writer.ResultBlock(), 32);
      reader.Decipher();
      EXPECT_EQ(Bytes(reader.ResultBlock(), reader.ResultBlock() + 32), block) << password;
    }
  }
}

TEST(NVKBshfBuffer, EqualBlocksEncipherDifferentlyAlongAStream) {
  NVKBshfBuffer buffer;
  ASSERT_EQ(buffer.PrepareKey("stream"), resultSuccess);
  std::memset(buffer.SourceBlock(), 0, 32);
  buffer.SourceBlock()[0] = 0xF0;
  buffer.Encipher();
  const Bytes first(buffer.ResultBlock(), buffer.ResultBlock() + 32);
  // The source is not refilled; the walk now begins from the next key start. The block needs both
  // ones and zeros, as a uniform one would come out equal each time.
  buffer.Encipher();
  EXPECT_NE(Bytes(buffer.ResultBlock(), buffer.ResultBlock() + 32), first);
}

// The default is shared by all buffers through static methods, so the test puts the built-in value
// back at the end for whatever runs after it. A null or empty password selects the current
// default, but neither can become the default, nor can one of 256 characters.
TEST(NVKBshfBuffer, DefaultPasswordIsASetting) {
  EXPECT_STREQ(NVKBshfBuffer::GetDefaultPassword(), NVKBshfBuffer::builtInDefaultPassword);
  EXPECT_STREQ(NVKBshfBuffer::ChoosePassword(nullptr), NVKBshfBuffer::builtInDefaultPassword);
  EXPECT_STREQ(NVKBshfBuffer::ChoosePassword(""), NVKBshfBuffer::builtInDefaultPassword);
  EXPECT_STREQ(NVKBshfBuffer::ChoosePassword("own"), "own");
  EXPECT_EQ(NVKBshfBuffer::SetDefaultPassword(""), resultFailure);
  EXPECT_EQ(NVKBshfBuffer::SetDefaultPassword(nullptr), resultFailure);
  EXPECT_EQ(NVKBshfBuffer::SetDefaultPassword(std::string(256, 'x').c_str()), resultFailure);
  ASSERT_EQ(NVKBshfBuffer::SetDefaultPassword("changed"), resultSuccess);
  EXPECT_STREQ(NVKBshfBuffer::ChoosePassword(nullptr), "changed");
  ASSERT_EQ(NVKBshfBuffer::SetDefaultPassword(NVKBshfBuffer::builtInDefaultPassword), resultSuccess);
}

}  // namespace

#pragma once
// The 32-bit word cipher: each 32-byte block is read as eight little-endian words, and word i
// is enciphered as (w XOR K_i) * M_e and deciphered as (w * M_d) XOR K_i, with a key derived from
// the password and a per-entry odd multiplier (M_e * M_d = 1 mod 2^32). A partial block at the
// end is zero-filled and only its words that hold data are produced.
#include <cstdint>
#include <cstring>

#include "runtime/QARObject.h"

namespace NAVIK {

// Constants of the key setup and of the clock-based multiplier choice. Data is only readable
// with the constants it was written with.
struct Crypt32Constants {
  static constexpr std::uint8_t keyFactorStart = 0x5B;
  static constexpr std::uint8_t keyFactorMultiplier = 0x2D;
  static constexpr std::uint8_t keyFactorIncrement = 0x9B;
  static constexpr std::uint32_t seedMultiplier = 0x2C9277B5u;
  static constexpr std::uint32_t seedIncrement = 0x3C6EF35Fu;
};

// The cipher state, a plain record carried by the two cipher streams.
class MGLSimpleCrypt32Context {
 public:
  static const QARClassRecord classRecord;
  static constexpr std::uint32_t blockSize = 32;

  // Derives the key and the key check from `password` (null: empty), each UTF-16 unit encoded
  // on its own in UTF-8, and empties the block. The multiplier is left alone.
  void SetKey(const char16_t* password);
  // The multiplier in use (the deciphering one on the reading side).
  void SetMultiplier(std::uint32_t multiplier) { multiplier_ = multiplier; }
  // Reading side: the word stored with an entry, which is the deciphering multiplier XOR the
  // key check. Call after SetKey.
  void SetStoredMultiplier(std::uint32_t stored) { multiplier_ = stored ^ keyCheck_; }
  // Writing side: picks an odd deciphering multiplier from the clock (or from `seed`), takes
  // its inverse for enciphering and returns the word to store with the entry. Call after SetKey.
  std::uint32_t ChooseMultiplier();
  std::uint32_t ChooseMultiplier(std::uint32_t seed);

  std::uint32_t GetKeyCheck() const { return keyCheck_; }
  std::uint32_t GetMultiplier() const { return multiplier_; }
  const std::uint8_t* GetKey() const { return key_; }

  // The inverse of an odd number modulo 2^32.
  static std::uint32_t Inverse(std::uint32_t odd);

 protected:
  // Transform the first `words` words of `data` in place: a block, or several whole blocks
  // one after the other.
  void EncipherWords(std::uint8_t* data, std::uint32_t words) const;
  void DecipherWords(std::uint8_t* data, std::uint32_t words) const;
  // Zero-fills the block behind the collected bytes; the words that hold data.
  std::uint32_t PadBlock();
  // Gathers `n` bytes into blocks. While no partial block is pending, runs of whole blocks (at
  // most `most` bytes, a multiple of the block size) go to `wholeBlocks(data, bytes)` as they
  // stand; other bytes fill the block, which goes to `fullBlock()` once full and is then empty.
  template <typename WholeBlocks, typename FullBlock>
  void Collect(const std::uint8_t* data, std::uint32_t n, std::uint32_t most, WholeBlocks wholeBlocks,
               FullBlock fullBlock) {
    while (n > 0) {
      if (fill_ == 0 && n >= blockSize) {
        const std::uint32_t whole = (n & ~(blockSize - 1)) < most ? n & ~(blockSize - 1) : most;
        wholeBlocks(data, whole);
        data += whole;
        n -= whole;
        continue;
      }
      const std::uint32_t take = n < blockSize - fill_ ? n : blockSize - fill_;
      std::memcpy(block_ + fill_, data, take);
      fill_ += take;
      data += take;
      n -= take;
      if (fill_ == blockSize) {
        fullBlock();
        fill_ = 0;
      }
    }
  }

  std::uint8_t block_[blockSize] = {};
  std::uint8_t key_[blockSize] = {};
  std::uint32_t keyCheck_ = 0;
  std::uint32_t multiplier_ = 1;
  std::uint32_t fill_ = 0;
};

}  // namespace NAVIK

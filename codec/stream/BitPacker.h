#pragma once
// The bit register of the NAVIK-N bit writers (the encode context and the stream layer's bit
// writer): bits go in most significant first and leave as big-endian 32-bit words.
#include <cstdint>

struct BitPacker {
  std::uint32_t value = 0;  // the bits held, in the low `count` bits
  std::uint32_t count = 0;

  // Adds the top n bits (0..32) of `bits`. Each word that fills goes to `store(word)`, which
  // returns false to stop; then the remaining bits are lost and false comes back.
  template <typename Store>
  bool Put(std::uint32_t n, std::uint32_t bits, Store store) {
    while (n > 0) {
      if (count + n < 32) {
        value = (value << n) | (bits >> (32 - n));
        count += n;
        return true;
      }
      const std::uint32_t k = 32 - count;
      const std::uint32_t word = count == 0 ? bits : (value << k) | (bits >> count);
      bits = k == 32 ? 0 : bits << k;
      n -= k;
      value = 0;
      count = 0;
      if (!store(word)) return false;
    }
    return true;
  }

  // The bits held, zero-padded to a word, and the register emptied; false when it held none.
  bool TakeLast(std::uint32_t* word) {
    if (count == 0) return false;
    *word = value << (32 - count);
    value = 0;
    count = 0;
    return true;
  }

  static void Store(std::uint8_t* at, std::uint32_t word) {
    at[0] = static_cast<std::uint8_t>(word >> 24);
    at[1] = static_cast<std::uint8_t>(word >> 16);
    at[2] = static_cast<std::uint8_t>(word >> 8);
    at[3] = static_cast<std::uint8_t>(word);
  }
};

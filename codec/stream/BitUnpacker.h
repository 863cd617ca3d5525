#pragma once
// The bit register of the NAVIK-N bit readers (the decode context and the stream layer's bit
// reader), the twin of BitPacker: big-endian 32-bit words come in, bits leave most significant
// first.
#include <cstdint>

struct BitUnpacker {
  std::uint32_t value = 0;  // the bits held, in the top `count` bits
  std::uint32_t count = 0;

  // The next n bits (1..31) when the register holds them; the hot paths test `count` first.
  std::uint32_t TakeHeld(std::uint32_t n) {
    const std::uint32_t bits = value >> (32 - n);
    value <<= n;
    count -= n;
    return bits;
  }

  // Takes n bits (1..32) into the low bits of `*bits`, loading a word whenever the register is
  // empty from `nextWord()`, which returns its 4 bytes or null at the end of the input. The
  // number of bits taken: fewer than n only at the end, with those obtained in `*bits`.
  template <typename NextWord>
  std::uint32_t Take(std::uint32_t n, std::uint32_t* bits, NextWord nextWord) {
    std::uint32_t v = 0;
    std::uint32_t taken = 0;
    while (taken < n) {
      if (count == 0) {
        const std::uint8_t* word = nextWord();
        if (word == nullptr) break;
        value = Load(word);
        count = 32;
      }
      const std::uint32_t k = n - taken < count ? n - taken : count;
      if (k == 32) {
        v = value;
        value = 0;
      } else {
        v = (v << k) | (value >> (32 - k));
        value <<= k;
      }
      count -= k;
      taken += k;
    }
    *bits = v;
    return taken;
  }

  static std::uint32_t Load(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | at[3];
  }
};

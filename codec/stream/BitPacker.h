#pragma once
// The bit register of the NAVIK-N bit writers (the encode context and the stream layer's bit
// writer): bits go in most significant first and leave as big-endian 32-bit words, which the
// writers collect in a buffer of their own and hand on when it is full.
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

  // Put into a writer's buffer of `size` bytes (a multiple of 4): each word is stored at
  // `position`, and a full buffer goes to `handOff()`, which empties it (position 0) and returns
  // false when the sink took fewer bytes; then the remaining bits are lost and false comes back.
  template <typename HandOff>
  bool PutInto(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& position, std::uint32_t n, std::uint32_t bits,
               HandOff handOff) {
    return Put(n, bits, [&](std::uint32_t word) { return StoreInto(buffer, size, position, word, handOff); });
  }

  // The end of a writer's bits: the bits held go into the buffer as a zero-padded word and the
  // buffer to `handOff()`. False when a hand-off failed.
  template <typename HandOff>
  bool FlushInto(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& position, HandOff handOff) {
    std::uint32_t word;
    const bool stored = !TakeLast(&word) || StoreInto(buffer, size, position, word, handOff);
    return handOff() && stored;
  }

  static void Store(std::uint8_t* at, std::uint32_t word) {
    at[0] = static_cast<std::uint8_t>(word >> 24);
    at[1] = static_cast<std::uint8_t>(word >> 16);
    at[2] = static_cast<std::uint8_t>(word >> 8);
    at[3] = static_cast<std::uint8_t>(word);
  }

 private:
  template <typename HandOff>
  static bool StoreInto(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& position, std::uint32_t word,
                        HandOff& handOff) {
    Store(buffer + position, word);
    position += 4;
    return position < size || handOff();
  }
};

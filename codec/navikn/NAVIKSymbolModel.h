#pragma once
// The adaptive frequency model of the NAVIK-N code, shared by every NAVIK-N decoder and encoder.
#include <cstdint>

struct NAVIKSymbolEntry {
  std::uint16_t frequency;
  std::int16_t symbol;  // a byte value, or escapeSymbol
};

struct NAVIKSymbolChild {
  std::uint16_t counter;  // literals coded through this slot since the model was last halved
  std::int16_t index;     // pooled model, or noChild
};

struct NAVIKSymbolModel {
  static constexpr std::int16_t escapeSymbol = -1;
  static constexpr std::int16_t noChild = -1;
  // 256 byte values and the escape; a well-formed stream never grows a model beyond them.
  static constexpr std::uint32_t maximumEntries = 257;
  static constexpr std::uint32_t entrySlots = 260;
  static constexpr std::uint32_t childSlots = 128;
  // A model is halved once an update leaves its total at or above this.
  static constexpr std::uint32_t halvingTotal = 8192;

  // Entries are summed in blocks of 16 so that decoding skips whole blocks in its search.
  static constexpr std::uint32_t blockShift = 4;
  static constexpr std::uint32_t blocks = (entrySlots >> blockShift) + 1;

  std::uint32_t total;  // always the sum of the valid entries' frequencies
  std::uint32_t count;
  NAVIKSymbolEntry entries[entrySlots];
  NAVIKSymbolChild children[childSlots];
  std::uint32_t blockTotal[blocks];  // sum of the valid entries' frequencies of each block

  // Every byte value and the escape with frequency 1, in order of value; no children.
  void Reset();
  // A child model seeded from `parent`: its frequent symbols at 1/16 of their frequency and
  // the escape; no children.
  void InitialiseFrom(const NAVIKSymbolModel& parent);
  // Counts one more coding of entry `index`, keeps the entries in order of non-increasing
  // frequency and halves the model when its total grows too large.
  void Update(std::uint32_t index);
  // Adds `symbol` with frequency 1 behind the valid entries; false when the model is full.
  bool Append(std::int16_t symbol);
  // Index of the first entry holding `symbol` and the frequency sum of the entries before it;
  // -1 when the model does not hold it.
  int Find(std::int16_t symbol, std::uint32_t* cumulative) const;
  // Whole-bit cost estimate of entry `index`: the smallest c with frequency * 2^c >= total.
  std::uint32_t Bits(std::uint32_t index) const;
  // The entry whose frequency range holds `value` (below total), and the sum before it.
  // Branches on purpose: a branch-free form (SSE2 running sums of the block sums, then of the
  // block's frequencies, with a vector rotation in Update) decoded 30-45% slower, since it puts
  // the whole sum chain and the frequency load on the path of every symbol, where predicted
  // branches let the processor run ahead. Splitting the entries into frequency and symbol arrays behind a first line of
  // total, count and 16-bit block sums, and keeping the child indices in a compact table of
  // their own, changed nothing that could be measured.
  std::uint32_t Search(std::uint32_t value, std::uint32_t* cumulative) const {
    std::uint32_t sum = 0;
    std::uint32_t b = 0;
    while (value >= blockTotal[b]) {
      value -= blockTotal[b];
      sum += blockTotal[b];
      ++b;
    }
    std::uint32_t i = b << blockShift;
    while (value >= entries[i].frequency) {
      value -= entries[i].frequency;
      sum += entries[i].frequency;
      ++i;
    }
    *cumulative = sum;
    return i;
  }

 private:
  void Halve();
  void ClearChildren();
  void SumBlocks();
};

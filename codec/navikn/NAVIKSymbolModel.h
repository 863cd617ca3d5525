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

  // What a search reads first (the total and the block sums) shares the model's first cache
  // line with the first entries: a model met in the tree walk costs one line less.
  std::uint32_t total;  // always the sum of the valid entries' frequencies
  std::uint32_t count;
  std::uint16_t blockTotal[blocks];  // sum of the valid entries' frequencies of each block
  NAVIKSymbolEntry entries[entrySlots];
  NAVIKSymbolChild children[childSlots];

  // Every byte value and the escape with frequency 1, in order of value; no children.
  void Reset();
  // A child model seeded from `parent`: its frequent symbols at 1/16 of their frequency and
  // the escape; no children.
  void InitialiseFrom(const NAVIKSymbolModel& parent);
  // Counts one more coding of entry `index`, keeps the entries in order of non-increasing
  // frequency and halves the model when its total grows too large.
  void Update(std::uint32_t index) {
    // Most updates count an entry already heavier than the one in front of it: no move.
    if (index > 0 && entries[index - 1].frequency == entries[index].frequency) index = MoveForward(index);
    ++entries[index].frequency;
    ++blockTotal[index >> blockShift];
    if (++total >= halvingTotal) Halve();
  }
  // Whether the next Update halves the model.
  bool UpdateHalves() const { return total + 1 >= halvingTotal; }
  // Adds `symbol` with frequency 1 behind the valid entries; false when the model is full.
  bool Append(std::int16_t symbol);
  // Index of the first entry holding `symbol` and the frequency sum of the entries before it;
  // -1 when the model does not hold it.
  int Find(std::int16_t symbol, std::uint32_t* cumulative) const;
  // Whole-bit cost estimate of entry `index`: the smallest c with frequency * 2^c >= total.
  std::uint32_t Bits(std::uint32_t index) const;
  // The entry whose frequency range holds the quotient scaled / range (below total), and the
  // sum before it. The quotient is never formed: the sums are scaled by the range instead, so
  // no division lies between one symbol's renormalisation and the next symbol's search; every
  // product stays below 2^30 (a total below 2^14, a range below 2^16).
  // Branches on purpose: a branch-free form (SSE2 running sums of the block sums, then of the
  // block's frequencies, with a vector rotation in Update) decoded 30-45% slower, since it puts
  // the whole sum chain and the frequency load on the path of every symbol, where predicted
  // branches let the processor run ahead. Splitting the entries into frequency and symbol
  // arrays, keeping the child indices in a compact table of their own, and blocks of 8 entries
  // in place of 16 (a narrower second stage for a longer first one) changed nothing that
  // could be measured.
  std::uint32_t Search(std::uint32_t scaled, std::uint32_t range, std::uint32_t* cumulative) const {
    std::uint32_t sum = 0;
    std::uint32_t b = 0;
    while (scaled >= blockTotal[b] * range) {
      scaled -= blockTotal[b] * range;
      sum += blockTotal[b];
      ++b;
    }
    std::uint32_t i = b << blockShift;
    while (scaled >= entries[i].frequency * range) {
      scaled -= entries[i].frequency * range;
      sum += entries[i].frequency;
      ++i;
    }
    *cumulative = sum;
    return i;
  }

 private:
  // Rotates entry `index` in front of the first entry of its frequency; its new index.
  std::uint32_t MoveForward(std::uint32_t index);
  void Halve();
  void ClearChildren();
  void SumBlocks();
};

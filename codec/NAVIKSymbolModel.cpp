/*
 * Maintains an adaptive frequency table for a symbol coder, with entries kept heaviest first. Find
 * turns a symbol into an index and a cumulative frequency, Bits gives a code length for an index,
 * and Update counts a use. Update may move entries, so an index is good only until the next one.
 * Every change must keep total and the per-block sums equal to the frequencies they cover.
 */
#include "codec/NAVIKSymbolModel.h"

#include <bit>

void NAVIKSymbolModel::Reset() {
  for (std::uint32_t i = 0; i < 256; ++i) entries[i] = {1, static_cast<std::int16_t>(i)};
  entries[256] = {1, escapeSymbol};
  // 256 byte values and the escape, each with frequency 1.
  total = 257;
  count = 257;
  for (NAVIKSymbolChild& child : children) child = {0, noChild};
  SumBlocks();
}

void NAVIKSymbolModel::SumBlocks() {
  for (std::uint32_t& sum : blockTotal) sum = 0;
  for (std::uint32_t i = 0; i < count; ++i) blockTotal[i >> blockShift] += entries[i].frequency;
}

void NAVIKSymbolModel::InitialiseFrom(const NAVIKSymbolModel& parent) {
  std::uint32_t n = 0;
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < parent.count; ++i) {
    const NAVIKSymbolEntry& entry = parent.entries[i];
    // Rounds down, so a parent frequency of 40 becomes 2 and anything below 16 is left out.
    const std::uint16_t frequency = static_cast<std::uint16_t>(entry.frequency / 16);
    if (entry.symbol == escapeSymbol || frequency == 0) continue;
    entries[n++] = {frequency, entry.symbol};
    sum += frequency;
  }
  // The escape goes last with the lowest frequency, which keeps the order and means the model is
  // never empty.
  entries[n++] = {1, escapeSymbol};
  total = sum + 1;
  count = n;
  for (NAVIKSymbolChild& child : children) child = {0, noChild};
  SumBlocks();
}

void NAVIKSymbolModel::Update(std::uint32_t index) {
  // A copy, because the rotation below overwrites this slot.
  NAVIKSymbolEntry entry = entries[index];
  ++entry.frequency;
  ++blockTotal[index >> blockShift];
  // Rotate the entry in front of every lighter one; the entries passed keep their order, and
  // one that moves onto the first slot of a block changes blocks.
  std::uint32_t to = index;
  // With frequencies 5, 3, 3, 3 and index 3, the entry rises to 4, passes two threes and stops
  // behind the 5. Equal entries are not passed.
  while (to > 0 && entries[to - 1].frequency < entry.frequency) {
    entries[to] = entries[to - 1];
    if ((to & ((1u << blockShift) - 1)) == 0) {
      blockTotal[to >> blockShift] += entries[to].frequency;
      blockTotal[(to >> blockShift) - 1] -= entries[to].frequency;
    }
    --to;
  }
  entries[to] = entry;
  if ((to >> blockShift) != (index >> blockShift)) {
    // The increment was booked on the old block above, so the entry's whole new frequency moves
    // across.
    blockTotal[index >> blockShift] -= entry.frequency;
    blockTotal[to >> blockShift] += entry.frequency;
  }
  if (++total >= halvingTotal) Halve();
}

void NAVIKSymbolModel::Halve() {
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Rounding up keeps a frequency of 1 at 1, so no entry drops to zero, and the order survives:
    // 5, 2, 1 become 3, 1, 1.
    entries[i].frequency = static_cast<std::uint16_t>((entries[i].frequency + 1) / 2);
    sum += entries[i].frequency;
  }
  total = sum;
  // These counters round down instead and can reach 0.
  for (NAVIKSymbolChild& child : children) child.counter = static_cast<std::uint16_t>(child.counter >> 1);
  SumBlocks();
}

bool NAVIKSymbolModel::Append(std::int16_t symbol) {
  if (count >= maximumEntries) return false;
  // A new entry of frequency 1 at the end keeps the order. The block is found from count before it
  // grows.
  ++blockTotal[count >> blockShift];
  entries[count++] = {1, symbol};
  ++total;
  return true;
}

int NAVIKSymbolModel::Find(std::int16_t symbol, std::uint32_t* cumulative) const {
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (entries[i].symbol == symbol) {
      *cumulative = sum;
      // The cumulative value is set only on a hit; callers must test for -1 before using it.
      return static_cast<int>(i);
    }
    sum += entries[i].frequency;
  }
  return -1;
}

std::uint32_t NAVIKSymbolModel::Bits(std::uint32_t index) const {
  const std::uint32_t frequency = entries[index].frequency;
  if (frequency >= total) return 0;
  // frequency * 2^c has the bit width of total for this c; one more doubling if still short.
  std::uint32_t c = static_cast<std::uint32_t>(std::bit_width(total) - std::bit_width(frequency));
  // The result is the smallest c with frequency * 2^c >= total. For frequency 1 and total 257 the
  // widths give 8, but 256 is too small, so 9.
  if ((frequency << c) < total) ++c;
  return c;
}

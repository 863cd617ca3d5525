#include "codec/navikn/NAVIKSymbolModel.h"

#include <array>
#include <bit>
#include <cstring>

void NAVIKSymbolModel::Reset() {
  for (std::uint32_t i = 0; i < 256; ++i) entries[i] = {1, static_cast<std::int16_t>(i)};
  entries[256] = {1, escapeSymbol};
  total = 257;
  count = 257;
  ClearChildren();
  SumBlocks();
}

void NAVIKSymbolModel::ClearChildren() {
  static constexpr NAVIKSymbolChild none = {0, noChild};
  static const auto empty = [] {
    std::array<NAVIKSymbolChild, childSlots> slots;
    slots.fill(none);
    return slots;
  }();
  std::memcpy(children, empty.data(), sizeof children);
}

void NAVIKSymbolModel::SumBlocks() {
  for (std::uint16_t& sum : blockTotal) sum = 0;
  for (std::uint32_t i = 0; i < count; ++i) blockTotal[i >> blockShift] += entries[i].frequency;
}

void NAVIKSymbolModel::InitialiseFrom(const NAVIKSymbolModel& parent) {
  std::uint32_t n = 0;
  std::uint32_t sum = 0;
  // The parent's entries are in order of non-increasing frequency: past the first one below
  // 16, every seeded frequency would be 0.
  for (std::uint32_t i = 0; i < parent.count && parent.entries[i].frequency >= 16; ++i) {
    const NAVIKSymbolEntry& entry = parent.entries[i];
    if (entry.symbol == escapeSymbol) continue;
    const std::uint16_t frequency = static_cast<std::uint16_t>(entry.frequency / 16);
    entries[n++] = {frequency, entry.symbol};
    sum += frequency;
  }
  entries[n++] = {1, escapeSymbol};
  total = sum + 1;
  count = n;
  ClearChildren();
  SumBlocks();
}

std::uint32_t NAVIKSymbolModel::MoveForward(std::uint32_t index) {
  // The entries are kept in order of non-increasing frequency, so the ones lighter than the
  // counted entry after its increment are exactly those of its old frequency just in front of
  // it: it rotates in front of the first of them, and the ones passed keep their order.
  const std::uint16_t old = entries[index].frequency;
  std::uint32_t to;
  // Runs of equal frequency are mostly short, or reach the front (a fresh model is all 1s):
  // gallop back from the entry, then halve the last step. A branch-free binary lifting over
  // [0, index] was slower: its nine dependent loads sit between this update and the next
  // search of the same model.
  if (entries[0].frequency == old) {
    to = 0;
  } else {
    std::uint32_t high = index - 1;  // holds the old frequency
    std::uint32_t step = 1;
    while (step <= high && entries[high - step].frequency == old) {
      high -= step;
      step *= 2;
    }
    // The first entry of the old frequency lies in [low, high].
    std::uint32_t low = step <= high ? high - step + 1 : 0;
    while (low < high) {
      const std::uint32_t middle = (low + high) / 2;
      if (entries[middle].frequency > old) low = middle + 1;
      else high = middle;
    }
    to = high;
  }
  const NAVIKSymbolEntry counted = entries[index];
  if (index - to <= 4) {
    for (std::uint32_t k = index; k > to; --k) entries[k] = entries[k - 1];
  } else {
    std::memmove(&entries[to + 1], &entries[to], (index - to) * sizeof(NAVIKSymbolEntry));
  }
  // Every entry of the rotation has the old frequency, so no block's sum changes by it.
  entries[to] = counted;
  return to;
}

void NAVIKSymbolModel::Halve() {
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    entries[i].frequency = static_cast<std::uint16_t>((entries[i].frequency + 1) / 2);
    sum += entries[i].frequency;
  }
  total = sum;
  for (NAVIKSymbolChild& child : children) child.counter = static_cast<std::uint16_t>(child.counter >> 1);
  SumBlocks();
}

bool NAVIKSymbolModel::Append(std::int16_t symbol) {
  if (count >= maximumEntries) return false;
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
  if ((frequency << c) < total) ++c;
  return c;
}

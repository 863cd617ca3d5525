#include "codec/navikn/NAVIKSymbolModel.h"

#include <array>
#include <bit>
#include <cstring>

void NAVIKSymbolModel::Reset() {
  for (std::uint32_t i = 0; i < 256; ++i) {
    frequency[i] = 1;
    symbol[i] = static_cast<std::int16_t>(i);
  }
  frequency[256] = 1;
  symbol[256] = escapeSymbol;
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
  for (std::uint32_t i = 0; i < count; ++i)
    blockTotal[i >> blockShift] = static_cast<std::uint16_t>(blockTotal[i >> blockShift] + frequency[i]);
}

void NAVIKSymbolModel::InitialiseFrom(const NAVIKSymbolModel& parent) {
  std::uint32_t n = 0;
  std::uint32_t sum = 0;
  // The parent's entries are in order of non-increasing frequency: past the first one below
  // 16, every seeded frequency would be 0.
  for (std::uint32_t i = 0; i < parent.count && parent.frequency[i] >= 16; ++i) {
    if (parent.symbol[i] == escapeSymbol) continue;
    frequency[n] = static_cast<std::uint16_t>(parent.frequency[i] / 16);
    symbol[n] = parent.symbol[i];
    sum += frequency[n++];
  }
  frequency[n] = 1;
  symbol[n++] = escapeSymbol;
  total = sum + 1;
  count = n;
  ClearChildren();
  SumBlocks();
}

void NAVIKSymbolModel::Assign(std::uint32_t entries, const std::uint16_t* frequencies, const std::int16_t* symbols) {
  total = 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    frequency[i] = frequencies[i];
    symbol[i] = symbols[i];
    total += frequencies[i];
  }
  count = entries;
  SumBlocks();
}

void NAVIKSymbolModel::Update(std::uint32_t index) {
  // The entries are kept in order of non-increasing frequency, so the ones lighter than the
  // counted entry after its increment are exactly those of its old frequency just in front of
  // it: it rotates in front of the first of them, and the ones passed keep their order. Every
  // entry of the rotation has the old frequency, so only the symbols move; the frequencies and
  // the block sums change at the rotation's front alone.
  const std::uint16_t old = frequency[index];
  std::uint32_t to = index;
  if (to > 0 && frequency[to - 1] == old) {
    // Runs of equal frequency are mostly short, or reach the front (a fresh model is all 1s):
    // gallop back from the entry, then halve the last step.
    if (frequency[0] == old) {
      to = 0;
    } else {
      std::uint32_t high = index - 1;  // holds the old frequency
      std::uint32_t step = 1;
      while (step <= high && frequency[high - step] == old) {
        high -= step;
        step *= 2;
      }
      // The first entry of the old frequency lies in [low, high].
      std::uint32_t low = step <= high ? high - step + 1 : 0;
      while (low < high) {
        const std::uint32_t middle = (low + high) / 2;
        if (frequency[middle] > old) low = middle + 1;
        else high = middle;
      }
      to = high;
    }
    const std::int16_t counted = symbol[index];
    if (index - to <= 8) {
      for (std::uint32_t k = index; k > to; --k) symbol[k] = symbol[k - 1];
    } else {
      std::memmove(&symbol[to + 1], &symbol[to], (index - to) * sizeof symbol[0]);
    }
    symbol[to] = counted;
  }
  ++frequency[to];
  ++blockTotal[to >> blockShift];
  if (++total >= halvingTotal) Halve();
}

void NAVIKSymbolModel::Halve() {
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    frequency[i] = static_cast<std::uint16_t>((frequency[i] + 1) / 2);
    sum += frequency[i];
  }
  total = sum;
  for (NAVIKSymbolChild& child : children) child.counter = static_cast<std::uint16_t>(child.counter >> 1);
  SumBlocks();
}

bool NAVIKSymbolModel::Append(std::int16_t value) {
  if (count >= maximumEntries) return false;
  ++blockTotal[count >> blockShift];
  frequency[count] = 1;
  symbol[count++] = value;
  ++total;
  return true;
}

int NAVIKSymbolModel::Find(std::int16_t value, std::uint32_t* cumulative) const {
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (symbol[i] == value) {
      *cumulative = sum;
      return static_cast<int>(i);
    }
    sum += frequency[i];
  }
  return -1;
}

std::uint32_t NAVIKSymbolModel::Bits(std::uint32_t index) const {
  const std::uint32_t f = frequency[index];
  if (f >= total) return 0;
  // f * 2^c has the bit width of total for this c; one more doubling if still short.
  std::uint32_t c = static_cast<std::uint32_t>(std::bit_width(total) - std::bit_width(f));
  if ((f << c) < total) ++c;
  return c;
}

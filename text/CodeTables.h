#pragma once
// The library's own code tables between Shift-JIS/JIS codes and UTF-16, independent of the
// operating system's code pages.
#include <cstddef>
#include <cstdint>

// A two-level table: 256 page pointers indexed by the high byte of a 16-bit index, each present
// page holding 256 values indexed by the low byte. A missing page or a 0 value is no mapping.
struct CodeTable {
  const std::uint16_t* pages[256];

  std::uint16_t Look(std::uint32_t index) const {
    if (index > 0xFFFF) {
      return 0;
    }
    const std::uint16_t* page = pages[index >> 8];
    return page != nullptr ? page[index & 0xFF] : 0;
  }
};

// Single-byte codes (page 0) and JIS codes (row × 256 + column) to UTF-16. Expanded from its
// runs at first use, from any thread: the expanded pages would weigh some 40 KB in the program.
const CodeTable& CodeDecodeTable();
// UTF-16 to single-byte codes (below 0x100) and JIS codes: the decode table's inverse, the lowest
// code of each unit and each unit below 0x80 itself, overlaid with the exception runs (the
// supplementary cells, preferred codes and further sources; listed by code, each value the unit
// that takes that code). Derived at first use.
const CodeTable& CodeEncodeTable();
// A UTF-16 unit to its upper case, where that is one other unit.
extern const CodeTable upperCaseTable;

// The generated run lists the two tables are built from (the format of ExpandRuns below).
extern const std::uint16_t codeDecodeRuns[];
extern const std::size_t codeDecodeRunsLength;
extern const std::uint16_t codeEncodeExceptionRuns[];
extern const std::size_t codeEncodeExceptionRunsLength;

// Expansion of the generated run lists into pages, done by the compiler so that the tables are
// plain read-only data.
namespace codetables {

template <std::size_t PageCount>
struct PageSet {
  std::uint16_t cells[PageCount][256];
  std::uint8_t highs[PageCount];
};

// Each run is its first cell, then either 0x8000 | count and the first of count ascending
// values, or count and count values. Runs come in ascending order and stay inside one page.
template <std::size_t Length>
consteval std::size_t CountPages(const std::uint16_t (&runs)[Length]) {
  std::size_t pages = 0;
  unsigned last = 0x100;
  for (std::size_t i = 0; i < Length; i += (runs[i + 1] & 0x8000) != 0 ? 3 : 2 + runs[i + 1]) {
    if (runs[i] >> 8 != last) {
      last = runs[i] >> 8;
      ++pages;
    }
  }
  return pages;
}

template <std::size_t PageCount, std::size_t Length>
consteval PageSet<PageCount> ExpandRuns(const std::uint16_t (&runs)[Length]) {
  PageSet<PageCount> set{};
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < Length) {
    const unsigned first = runs[i];
    const unsigned header = runs[i + 1];
    i += 2;
    const unsigned high = first >> 8;
    if (used == 0 || set.highs[used - 1] != high) {
      set.highs[used++] = static_cast<std::uint8_t>(high);
    }
    std::uint16_t* page = set.cells[used - 1];
    const unsigned count = header & 0x7FFF;
    for (unsigned k = 0; k < count; ++k) {
      const bool ascending = (header & 0x8000) != 0;
      page[(first & 0xFF) + k] = static_cast<std::uint16_t>(ascending ? runs[i] + k : runs[i + k]);
    }
    i += (header & 0x8000) != 0 ? 1 : count;
  }
  return set;
}

template <std::size_t PageCount>
consteval CodeTable IndexPages(const PageSet<PageCount>& set) {
  CodeTable table{};
  for (std::size_t i = 0; i < PageCount; ++i) {
    table.pages[set.highs[i]] = set.cells[i];
  }
  return table;
}

}  // namespace codetables

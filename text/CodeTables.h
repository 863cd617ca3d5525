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
// A UTF-16 unit to its upper case, where that is one other unit. Expanded at first use.
const CodeTable& UpperCaseTable();

// The generated run lists the tables are built from, in bytes. A run is a stretch of cells inside
// one page: the distance of its first cell from the end of the run before, then count * 2 + 1
// for count ascending values of which only the first follows, or count * 2 for count values that
// all follow. Each value is its difference from the value before it (from the last value of the
// run before, for a run's first), signed as 0, -1, 1, -2, 2... → 0, 1, 2, 3, 4...; every number
// is a varint, seven bits a byte from the lowest, the top bit set on each byte but the last.
// Runs come in ascending order. Coded so, the lists take some 20 KB of the program instead of 30.
extern const std::uint8_t codeDecodeRuns[];
extern const std::size_t codeDecodeRunsLength;
extern const std::uint8_t codeEncodeExceptionRuns[];
extern const std::size_t codeEncodeExceptionRunsLength;
extern const std::uint8_t upperCaseRuns[];
extern const std::size_t upperCaseRunsLength;

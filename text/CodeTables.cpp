// The code tables built from their run lists at first use.
#include "text/CodeTables.h"

namespace {

// Room for every page of a table. Kept in zero-filled static storage: the image carries none of
// it, and only the pages written are ever touched.
struct PageStore {
  std::uint16_t cells[256][256];
};

PageStore decodeStore;
PageStore encodeStore;

// Calls `put(cell, value)` for each cell of a run list.
template <typename Put>
void ForEachCell(const std::uint16_t* runs, std::size_t length, Put put) {
  std::size_t i = 0;
  while (i + 1 < length) {
    const unsigned first = runs[i];
    const unsigned header = runs[i + 1];
    const unsigned count = header & 0x7FFF;
    const bool ascending = (header & 0x8000) != 0;
    i += 2;
    for (unsigned k = 0; k < count; ++k) {
      put(first + k, static_cast<std::uint16_t>(ascending ? runs[i] + k : runs[i + k]));
    }
    i += ascending ? 1 : count;
  }
}

// Points the table at each page of the store that holds a value.
CodeTable IndexStore(const PageStore& store) {
  CodeTable table{};
  for (unsigned high = 0; high < 256; ++high) {
    for (std::uint16_t value : store.cells[high]) {
      if (value != 0) {
        table.pages[high] = store.cells[high];
        break;
      }
    }
  }
  return table;
}

CodeTable BuildDecodeTable() {
  ForEachCell(codeDecodeRuns, codeDecodeRunsLength,
              [](unsigned code, std::uint16_t unit) { decodeStore.cells[code >> 8][code & 0xFF] = unit; });
  return IndexStore(decodeStore);
}

CodeTable BuildEncodeTable() {
  const CodeTable& decode = CodeDecodeTable();
  // Codes in ascending order, so that the first code of a unit stays.
  for (unsigned code = 1; code < 0x10000; ++code) {
    const std::uint16_t unit = decode.Look(code);
    std::uint16_t& cell = encodeStore.cells[unit >> 8][unit & 0xFF];
    if (unit != 0 && cell == 0) {
      cell = static_cast<std::uint16_t>(code);
    }
  }
  for (unsigned byte = 1; byte < 0x80; ++byte) {
    encodeStore.cells[0][byte] = static_cast<std::uint16_t>(byte);
  }
  ForEachCell(codeEncodeExceptionRuns, codeEncodeExceptionRunsLength,
              [](unsigned unit, std::uint16_t code) { encodeStore.cells[unit >> 8][unit & 0xFF] = code; });
  return IndexStore(encodeStore);
}

}  // namespace

const CodeTable& CodeDecodeTable() {
  static const CodeTable table = BuildDecodeTable();
  return table;
}

const CodeTable& CodeEncodeTable() {
  static const CodeTable table = BuildEncodeTable();
  return table;
}

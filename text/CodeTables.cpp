// The code tables, built from their run lists at first use (from any thread) on the heap: the
// program image carries only the runs.
#include "text/CodeTables.h"

namespace {

// A table under construction: each page is taken from the heap when its first value is written,
// so that the program image carries none of them and only pages in use take memory.
class TableBuilder {
 public:
  void Put(unsigned index, std::uint16_t value) {
    std::uint16_t*& page = pages_[index >> 8];
    if (page == nullptr) {
      page = new std::uint16_t[256]{};
    }
    page[index & 0xFF] = value;
  }
  std::uint16_t Get(unsigned index) const {
    const std::uint16_t* page = pages_[index >> 8];
    return page != nullptr ? page[index & 0xFF] : 0;
  }
  CodeTable Table() const {
    CodeTable table{};
    for (unsigned high = 0; high < 256; ++high) {
      table.pages[high] = pages_[high];
    }
    return table;
  }

 private:
  std::uint16_t* pages_[256] = {};
};

// Reads one varint of a run list; the list is the program's own, so it ends on a whole number.
unsigned ReadNumber(const std::uint8_t* runs, std::size_t& i) {
  unsigned value = 0;
  unsigned shift = 0;
  while (runs[i] & 0x80) {
    value |= (runs[i++] & 0x7Fu) << shift;
    shift += 7;
  }
  return value | static_cast<unsigned>(runs[i++]) << shift;
}

// Calls `put(cell, value)` for each cell of a run list.
template <typename Put>
void ForEachCell(const std::uint8_t* runs, std::size_t length, Put put) {
  std::size_t i = 0;
  unsigned end = 0;
  unsigned last = 0;
  auto nextValue = [&] {
    const unsigned difference = ReadNumber(runs, i);
    last += (difference & 1) != 0 ? 0u - (difference + 1) / 2 : difference / 2;
    return static_cast<std::uint16_t>(last);
  };
  while (i < length) {
    const unsigned first = end + ReadNumber(runs, i);
    const unsigned header = ReadNumber(runs, i);
    const unsigned count = header / 2;
    if ((header & 1) != 0) {
      const unsigned value = nextValue();
      for (unsigned k = 0; k < count; ++k) put(first + k, static_cast<std::uint16_t>(value + k));
      last = value + count - 1;
    } else {
      for (unsigned k = 0; k < count; ++k) put(first + k, nextValue());
    }
    end = first + count;
  }
}

CodeTable BuildDecodeTable() {
  TableBuilder builder;
  ForEachCell(codeDecodeRuns, codeDecodeRunsLength,
              [&builder](unsigned code, std::uint16_t unit) { builder.Put(code, unit); });
  return builder.Table();
}

CodeTable BuildEncodeTable() {
  const CodeTable& decode = CodeDecodeTable();
  TableBuilder builder;
  // Codes in ascending order, so that the first code of a unit stays.
  for (unsigned code = 1; code < 0x10000; ++code) {
    const std::uint16_t unit = decode.Look(code);
    if (unit != 0 && builder.Get(unit) == 0) {
      builder.Put(unit, static_cast<std::uint16_t>(code));
    }
  }
  for (unsigned byte = 1; byte < 0x80; ++byte) {
    builder.Put(byte, static_cast<std::uint16_t>(byte));
  }
  ForEachCell(codeEncodeExceptionRuns, codeEncodeExceptionRunsLength,
              [&builder](unsigned code, std::uint16_t unit) { builder.Put(unit, static_cast<std::uint16_t>(code)); });
  return builder.Table();
}

CodeTable BuildUpperCaseTable() {
  TableBuilder builder;
  ForEachCell(upperCaseRuns, upperCaseRunsLength,
              [&builder](unsigned unit, std::uint16_t upper) { builder.Put(unit, upper); });
  return builder.Table();
}

}  // namespace

// The page indexes live on the heap too: as static objects they would be 2 KB each of the image.
const CodeTable& CodeDecodeTable() {
  static const CodeTable* const table = new CodeTable(BuildDecodeTable());
  return *table;
}

const CodeTable& CodeEncodeTable() {
  static const CodeTable* const table = new CodeTable(BuildEncodeTable());
  return *table;
}

const CodeTable& UpperCaseTable() {
  static const CodeTable* const table = new CodeTable(BuildUpperCaseTable());
  return *table;
}

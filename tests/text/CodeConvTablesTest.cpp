// The code tables checked cell by cell against Python's cp932 and euc_jp codecs, dumped as they
// are into tests/data/codeconv/reference.txt. The library's own choices are restated here as
// the only allowed differences, so a wrong regeneration of the tables cannot pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Capture.h"
#include "text/CodeConv.h"
#include "text/CodeTables.h"
#include "text/EString.h"
#include "text/EWideString.h"

namespace {

constexpr std::int32_t none = -1;

// One section of the reference: key -> value, none where the codec refuses.
using Section = std::vector<std::int32_t>;

struct Reference {
  Section single = Section(0x100, none);        // cp932 single bytes
  Section pairs = Section(0x10000, none);       // cp932 byte pairs
  Section supplement = Section(0x10000, none);  // euc_jp JIS X 0212 cells
  Section cp932 = Section(0x10000, none);       // cp932 encoder
  Section euc = Section(0x10000, none);         // euc_jp encoder, JIS X 0212 cells only
  bool loaded = false;
};

const Reference& LoadReference() {
  static const Reference reference = [] {
    Reference result;
    std::ifstream file(qartest::DataPath("codeconv/reference.txt"));
    std::string line;
    while (std::getline(file, line)) {
      if (line.empty() || line[0] == '#') {
        continue;
      }
      std::istringstream fields(line);
      std::string name, word;
      fields >> name >> word;
      Section* section = name == "s"   ? &result.single
                         : name == "d" ? &result.pairs
                         : name == "x" ? &result.supplement
                         : name == "e" ? &result.cp932
                                       : &result.euc;
      std::size_t key = std::stoul(word, nullptr, 16);
      while (fields >> word) {
        if (word != ".") {
          (*section)[key] = static_cast<std::int32_t>(std::stoul(word, nullptr, 16));
        }
        ++key;
      }
      result.loaded = true;
    }
    return result;
  }();
  return reference;
}

// The library leaves out the NEC cells that repeat row-0x22 symbols.
const std::set<std::uint32_t> necDuplicates = {0x2D70, 0x2D71, 0x2D72, 0x2D75, 0x2D76, 0x2D77, 0x2D7A, 0x2D7B, 0x2D7C};
// Rows whose empty cells take the JIS X 0212 character of the same cell.
const std::set<std::uint32_t> fillRows = {0x22, 0x26, 0x27, 0x29, 0x2A, 0x2B, 0x4F};
// Further sources for codes that are already present.
const std::vector<std::pair<std::uint32_t, std::uint32_t>> extraSources = {
    {0x00A2, 0x2171}, {0x00A3, 0x2172}, {0x00A5, 0x5C},  {0x00AC, 0x224C},
    {0x2016, 0x2142}, {0x203E, 0x7E},   {0x301C, 0x2141}};

bool IsLead(unsigned byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }
bool IsTrail(unsigned byte) { return byte >= 0x40 && byte <= 0xFC && byte != 0x7F; }

// Shift-JIS byte pair <-> JIS code, worked out from the row pairs that each lead byte covers.
std::uint32_t PairToJIS(unsigned lead, unsigned trail) {
  const unsigned pair = lead <= 0x9F ? lead - 0x81 : lead - 0xC1;
  if (trail >= 0x9F) {
    return ((0x22 + 2 * pair) << 8) | (trail - 0x7E);
  }
  return ((0x21 + 2 * pair) << 8) | (trail - (trail < 0x7F ? 0x1F : 0x20));
}

// 0 for a code that no byte pair reaches.
std::uint32_t JISToPair(std::uint32_t code) {
  static const std::vector<std::uint32_t> inverse = [] {
    std::vector<std::uint32_t> result(0x10000, 0);
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
      for (unsigned trail = 0x40; IsLead(lead) && trail <= 0xFC; ++trail) {
        if (IsTrail(trail)) {
          result[PairToJIS(lead, trail)] = (lead << 8) | trail;
        }
      }
    }
    return result;
  }();
  return code < inverse.size() ? inverse[code] : 0;
}

// What the library must decode a Shift-JIS byte pair to.
std::int32_t ExpectedPair(unsigned lead, unsigned trail) {
  const Reference& reference = LoadReference();
  // NEC-selected IBM extensions, IBM extensions and the user rows after the first are left out.
  if (lead == 0xED || lead == 0xEE || lead >= 0xFA || (lead >= 0xF0 && (lead > 0xF0 || trail >= 0x9F))) {
    return none;
  }
  const std::uint32_t code = PairToJIS(lead, trail);
  if (necDuplicates.count(code) != 0) {
    return none;
  }
  const std::int32_t unit = reference.pairs[(lead << 8) | trail];
  if (unit == none && fillRows.count(code >> 8) != 0 && code != 0x2237) {
    return reference.supplement[code];
  }
  return unit;
}

// What the library must decode a JIS or single-byte code to, as JISCodeToUTF16 reports it.
std::int32_t ExpectedCode(std::uint32_t code) {
  if (code < 0x80) {
    return static_cast<std::int32_t>(code);
  }
  if (code < 0x100) {
    return LoadReference().single[code];
  }
  const unsigned row = code >> 8;
  const unsigned column = code & 0xFF;
  if (row < 0x21 || row > 0x7F || column < 0x21 || column > 0x7E) {
    return none;
  }
  const std::uint32_t pair = JISToPair(code);
  return ExpectedPair(pair >> 8, pair & 0xFF);
}

// The code the library must encode a UTF-16 unit to (single byte or JIS code), none if none.
std::int32_t ExpectedEncoding(std::uint32_t unit) {
  const Reference& reference = LoadReference();
  if (unit < 0x80) {
    return static_cast<std::int32_t>(unit);
  }
  for (const auto& [source, code] : extraSources) {
    if (source == unit) {
      return static_cast<std::int32_t>(code);
    }
  }
  // Python's encoder, where its choice decodes back to the unit and the library keeps that cell.
  const std::int32_t bytes = reference.cp932[unit];
  if (bytes != none && bytes <= 0xFF && reference.single[bytes] == static_cast<std::int32_t>(unit)) {
    return bytes;
  }
  if (bytes > 0xFF && reference.pairs[bytes] == static_cast<std::int32_t>(unit) &&
      ExpectedPair(bytes >> 8, bytes & 0xFF) == static_cast<std::int32_t>(unit)) {
    return static_cast<std::int32_t>(PairToJIS(bytes >> 8, bytes & 0xFF));
  }
  // Everything else that JIS X 0212 holds goes to its cell of that plane.
  return reference.euc[unit];
}

std::string Hex(std::uint32_t value) {
  std::ostringstream text;
  text << std::hex << std::uppercase << value;
  return text.str();
}

// Collects mismatches and shows the first few.
class Mismatches {
 public:
  void Add(const std::string& text) {
    if (list_.size() < 12) {
      list_.push_back(text);
    }
    ++count_;
  }
  std::size_t Count() const { return count_; }
  std::string Text() const {
    std::string text;
    for (const auto& item : list_) {
      text += item + "\n";
    }
    return text;
  }

 private:
  std::vector<std::string> list_;
  std::size_t count_ = 0;
};

class CodeConvTables : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LoadReference().loaded) << "reference.txt not found"; }
};

TEST_F(CodeConvTables, PagesPresent) {
  std::vector<unsigned> decodePages;
  std::vector<unsigned> encodePages;
  for (unsigned high = 0; high < 0x100; ++high) {
    if (CodeDecodeTable().pages[high] != nullptr) {
      decodePages.push_back(high);
    }
    if (CodeEncodeTable().pages[high] != nullptr) {
      encodePages.push_back(high);
    }
  }
  std::vector<unsigned> expectedDecode = {0x00};
  for (unsigned high = 0x21; high <= 0x2B; ++high) expectedDecode.push_back(high);
  expectedDecode.push_back(0x2D);
  for (unsigned high = 0x30; high <= 0x74; ++high) expectedDecode.push_back(high);
  expectedDecode.push_back(0x7F);
  std::vector<unsigned> expectedEncode;
  for (unsigned high = 0x00; high <= 0x04; ++high) expectedEncode.push_back(high);
  for (unsigned high = 0x20; high <= 0x26; ++high) expectedEncode.push_back(high);
  expectedEncode.insert(expectedEncode.end(), {0x30, 0x32, 0x33});
  for (unsigned high = 0x4E; high <= 0x9F; ++high) expectedEncode.push_back(high);
  expectedEncode.insert(expectedEncode.end(), {0xE0, 0xF8, 0xFF});
  EXPECT_EQ(decodePages, expectedDecode);
  EXPECT_EQ(encodePages, expectedEncode);
}

TEST_F(CodeConvTables, CountsOfTheDifferencesFromCodePage932) {
  const Reference& reference = LoadReference();
  // Cells that code page 932 leaves empty and the table fills from JIS X 0212.
  std::size_t filled = 0;
  std::set<unsigned> filledRows;
  for (std::uint32_t code = 0x2121; code <= 0x7F7E; ++code) {
    const std::uint32_t pair = JISToPair(code);
    if (pair != 0 && reference.pairs[pair] == none && CodeDecodeTable().Look(code) != 0) {
      EXPECT_EQ(CodeDecodeTable().Look(code), reference.supplement[code]) << Hex(code);
      ++filled;
      filledRows.insert(code >> 8);
    }
  }
  EXPECT_EQ(filled, 308U);
  EXPECT_EQ(filledRows, (std::set<unsigned>{0x22, 0x26, 0x27, 0x29, 0x2A, 0x2B, 0x4F}));
  EXPECT_EQ(CodeDecodeTable().Look(0x2237), 0);
  EXPECT_NE(reference.supplement[0x2237], none);
  // The NEC duplicates that code page 932 fills and the table leaves empty.
  for (std::uint32_t code : necDuplicates) {
    EXPECT_NE(reference.pairs[JISToPair(code)], none) << Hex(code);
    EXPECT_EQ(CodeDecodeTable().Look(code), 0) << Hex(code);
  }
  // Encode entries that are not the inverse of a decode entry: the seven further sources and
  // the rest of JIS X 0212.
  std::size_t supplementOnly = 0;
  std::size_t other = 0;
  for (std::uint32_t unit = 0x80; unit < 0x10000; ++unit) {
    const std::uint32_t code = CodeEncodeTable().Look(unit);
    if (code == 0 || CodeDecodeTable().Look(code) == unit) {
      continue;
    }
    if (reference.euc[unit] == static_cast<std::int32_t>(code)) {
      ++supplementOnly;
    } else {
      ++other;
    }
  }
  EXPECT_EQ(supplementOnly, 5758U);
  EXPECT_EQ(other, extraSources.size());
  EXPECT_EQ(CodeEncodeTable().Look(0x2116), 0x2D62);
}

TEST_F(CodeConvTables, EveryDoubleByteShiftJISCode) {
  Mismatches mismatches;
  for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
    for (unsigned trail = 0x40; IsLead(lead) && trail <= 0xFC; ++trail) {
      if (!IsTrail(trail)) {
        continue;
      }
      const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      char16_t unit[2] = {};
      const std::uint32_t count = ShiftJISToUTF16(unit, bytes, 2, 2);
      const std::int32_t expected = ExpectedPair(lead, trail);
      if (count != 1 || unit[0] != (expected == none ? u'?' : expected)) {
        mismatches.Add(Hex((lead << 8) | trail) + " -> " + Hex(unit[0]) + ", expected " + Hex(expected));
      }
    }
  }
  EXPECT_EQ(mismatches.Count(), 0U) << mismatches.Text();
}

TEST_F(CodeConvTables, EverySingleByteShiftJISCode) {
  const Reference& reference = LoadReference();
  for (unsigned byte = 0; byte < 0x100; ++byte) {
    // The table's page 0 is code page 932's single-byte part, 0x80 and 0xFD-0xFF included.
    EXPECT_EQ(CodeDecodeTable().Look(byte), byte == 0 ? 0 : std::max(reference.single[byte], 0)) << Hex(byte);
    if (byte >= 0x80 && byte < 0xA0) {
      continue;  // 0x80 is read as a lead byte
    }
    if (byte >= 0xE0) {
      continue;
    }
    const char text[1] = {static_cast<char>(byte)};
    char16_t unit = 0;
    ASSERT_EQ(ShiftJISToUTF16(&unit, text, 1, 1), 1U);
    EXPECT_EQ(unit, reference.single[byte] == none ? u'?' : reference.single[byte]) << Hex(byte);
  }
}

TEST_F(CodeConvTables, EveryJISCodeThroughJISCodeToUTF16AndEUC) {
  Mismatches mismatches;
  for (std::uint32_t code = 0; code < 0x10000; ++code) {
    const std::int32_t expected = ExpectedCode(code);
    if (JISCodeToUTF16(code) != expected) {
      mismatches.Add("JIS " + Hex(code) + " -> " + Hex(JISCodeToUTF16(code)) + ", expected " + Hex(expected));
    }
    const unsigned row = code >> 8;
    const unsigned column = code & 0xFF;
    if (row >= 0x21 && row <= 0x7E && column >= 0x21 && column <= 0x7E) {
      const char bytes[2] = {static_cast<char>(row | 0x80), static_cast<char>(column | 0x80)};
      char16_t unit = 0;
      if (EUCToUTF16(&unit, bytes, 2, 1) != 1 || unit != (expected == none ? u'?' : expected)) {
        mismatches.Add("EUC " + Hex(code | 0x8080) + " -> " + Hex(unit));
      }
    }
  }
  EXPECT_EQ(mismatches.Count(), 0U) << mismatches.Text();
}

TEST_F(CodeConvTables, EveryBMPUnitToShiftJISAndEUC) {
  Mismatches mismatches;
  for (std::uint32_t value = 0; value < 0x10000; ++value) {
    const auto unit = static_cast<char16_t>(value);
    const std::int32_t code = ExpectedEncoding(value);
    std::string sjis;
    std::string euc;
    if (code == none) {
      sjis = euc = "?";
    } else if (code <= 0xFF) {
      sjis = std::string(1, static_cast<char>(code));
      euc = code >= 0xA0 && code <= 0xDF ? std::string("\x8E") + static_cast<char>(code) : sjis;
    } else {
      const std::uint32_t pair = JISToPair(static_cast<std::uint32_t>(code));
      sjis = {static_cast<char>(pair >> 8), static_cast<char>(pair & 0xFF)};
      euc = {static_cast<char>((code >> 8) | 0x80), static_cast<char>((code & 0xFF) | 0x80)};
    }
    char bytes[2] = {};
    const std::uint32_t count = UTF16ToShiftJIS(bytes, &unit, 1, 2);
    if (std::string(bytes, count) != sjis) {
      mismatches.Add("U+" + Hex(value) + " Shift-JIS, expected code " + Hex(code));
    }
    EString encoded;
    EncodeText(encodingEUCJP, encoded, EWideString(unit));
    if (std::string(encoded.GetText(), encoded.GetLength()) != euc) {
      mismatches.Add("U+" + Hex(value) + " EUC-JP, expected code " + Hex(code));
    }
  }
  EXPECT_EQ(mismatches.Count(), 0U) << mismatches.Text();
}

}  // namespace

// The converters' rules and quirks on small inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/QARError.h"
#include "text/CodeConv.h"
#include "text/EString.h"
#include "text/EWideString.h"

namespace {

using Decoder = std::uint32_t (*)(char16_t*, const char*, std::int32_t, std::uint32_t);
using Encoder = std::uint32_t (*)(char*, const char16_t*, std::int32_t, std::uint32_t);

std::u16string Decode(Decoder decoder, const std::string& bytes) {
  const std::uint32_t count = decoder(nullptr, bytes.data(), static_cast<std::int32_t>(bytes.size()), 0);
  std::u16string units(count, u'\0');
  EXPECT_EQ(decoder(units.data(), bytes.data(), static_cast<std::int32_t>(bytes.size()), count), count);
  return units;
}

std::string Encode(Encoder encoder, const std::u16string& units) {
  const std::uint32_t count = encoder(nullptr, units.data(), static_cast<std::int32_t>(units.size()), 0);
  std::string bytes(count, '\0');
  EXPECT_EQ(encoder(bytes.data(), units.data(), static_cast<std::int32_t>(units.size()), count), count);
  return bytes;
}

std::u16string DecodeWith(int encoding, const std::string& bytes) {
  EWideString text;
  EXPECT_EQ(DecodeText(encoding, text, EString(bytes.data(), static_cast<std::int32_t>(bytes.size()))), resultSuccess);
  return std::u16string(text.GetText(), text.GetLength());
}

std::string EncodeWith(int encoding, const std::u16string& units) {
  EString text;
  EXPECT_EQ(EncodeText(encoding, text, EWideString(units.data(), static_cast<std::int32_t>(units.size()))),
            resultSuccess);
  return std::string(text.GetText(), text.GetLength());
}

struct DecodeCase {
  const char* name;
  int encoding;
  std::string bytes;
  std::u16string units;
};

void PrintTo(const DecodeCase& decodeCase, std::ostream* out) { *out << decodeCase.name; }

class CodeConvDecode : public testing::TestWithParam<DecodeCase> {};

// The buffer converter of each encoding that has one, or null.
Decoder BufferDecoder(int encoding) {
  return encoding == encodingShiftJIS ? ShiftJISToUTF16
         : encoding == encodingUTF8   ? UTF8ToUTF16
         : encoding == encodingEUCJP  ? EUCToUTF16
                                      : nullptr;
}

Encoder BufferEncoder(int encoding) {
  return encoding == encodingShiftJIS ? UTF16ToShiftJIS : encoding == encodingUTF8 ? UTF16ToUTF8 : nullptr;
}

TEST_P(CodeConvDecode, Units) {
  EXPECT_EQ(DecodeWith(GetParam().encoding, GetParam().bytes), GetParam().units);
  if (Decoder decoder = BufferDecoder(GetParam().encoding)) {
    EXPECT_EQ(Decode(decoder, GetParam().bytes), GetParam().units);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodeConvDecode,
    testing::Values(
        DecodeCase{"SjisHiragana", encodingShiftJIS, "\x82\xA0", u"\u3042"},
        DecodeCase{"SjisWaveDashIsFullwidthTilde", encodingShiftJIS, "\x81\x60", u"\uFF5E"},
        DecodeCase{"SjisSingleA0", encodingShiftJIS, "\xA0", u"\uF8F0"},
        DecodeCase{"SjisLead80", encodingShiftJIS, "\x80\x41", u"?"},
        DecodeCase{"SjisLeadFD", encodingShiftJIS, "\xFD\x41", u"?"},
        DecodeCase{"SjisSupplementFill", encodingShiftJIS, "\x81\xAD", u"\u02D8"},
        DecodeCase{"SjisHalfwidthKatakana", encodingShiftJIS, "\xB1\xDF", u"\uFF71\uFF9F"},
        DecodeCase{"SjisUserRow", encodingShiftJIS, "\xF0\x40\xF0\x9E\xF0\x9F", u"\uE000\uE05D?"},
        DecodeCase{"SjisIbmExtension", encodingShiftJIS, "\xFA\x40\xED\x40", u"??"},
        DecodeCase{"SjisEmbeddedZero", encodingShiftJIS, std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        DecodeCase{"SjisLoneLeadAtEnd", encodingShiftJIS, "A\x82", u"A?"},
        // A byte that is no trail is not taken by the lead before it.
        DecodeCase{"SjisLeadBeforeNoTrail", encodingShiftJIS, "\x82<\x82\x7F\x81\xFD", u"?<?\u007F??"},
        DecodeCase{"IsoRunAndBack", encodingISO2022JP, "\x1B$B$\"\x1B(BA", u"\u3042A"},
        DecodeCase{"IsoRomanSet", encodingISO2022JP, "\x1B(JAB", u"AB"},
        DecodeCase{"IsoOldKanjiSet", encodingISO2022JP, "\x1B$@$\"", u"\u3042"},
        DecodeCase{"IsoUnknownEscapeIsData", encodingISO2022JP, "\x1B$A", u"\x1B$A"},
        DecodeCase{"IsoEscapeAtTheEnd", encodingISO2022JP, "A\x1B$", u"A\x1B$"},
        DecodeCase{"IsoOddByteInRun", encodingISO2022JP, "\x1B$B$", u"?"},
        DecodeCase{"IsoUnmappedPair", encodingISO2022JP, "\x1B$B\x2D\x70", u"?"},
        DecodeCase{"IsoEightBitKatakana", encodingISO2022JP, "\xB1", u"\uFF71"},
        DecodeCase{"EucKatakana", encodingEUCJP, "\x8E\xB1", u"\uFF71"},
        DecodeCase{"EucHiragana", encodingEUCJP, "\xA4\xA2", u"\u3042"},
        DecodeCase{"EucPairBelow80", encodingEUCJP, "\xA4\x81", u"?"},
        // A lead before an ASCII byte stands alone and leaves the byte to itself.
        DecodeCase{"EucLeadBeforeAscii", encodingEUCJP, "\xA4<\x8E<", u"\u00A4<\u008E<"},
        // The tables hold no JIS X 0212 character: its three-byte form is one "?".
        DecodeCase{"EucSupplementForm", encodingEUCJP, "\x8F\xB0\xA1<", u"?<"},
        DecodeCase{"EucSupplementFormCut", encodingEUCJP, "\x8F\xB0<", u"?<"},
        DecodeCase{"EucLoneByteAtEnd", encodingEUCJP, "A\xA4", u"A\u00A4"},
        DecodeCase{"Utf8Rfc3629Samples", encodingUTF8, "A\xE2\x89\xA2\xCE\x91.\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                   u"A\u2262\u0391.\u65E5\u672C\u8A9E"},
        // Beyond the BMP a surrogate pair keeps the character.
        DecodeCase{"Utf8FourBytes", encodingUTF8, "\xF0\x9F\x98\x80", u"\U0001F600"},
        // Continuation bytes are taken without looking at their high bits.
        DecodeCase{"Utf8UncheckedContinuation", encodingUTF8, "\xC3\xC1", u"\u00C1"},
        // An ASCII byte ends a sequence as the end of the input does.
        DecodeCase{"Utf8CutByAscii", encodingUTF8, "\xE3\x81<", u"\u00C1<"},
        DecodeCase{"Utf8ContinuationInLeadPosition", encodingUTF8, "\x81\x81", u"\u0041"},
        // 0xFF and 0xBF in lead position take six more bytes and keep no bits of their own.
        DecodeCase{"Utf8LeadFF", encodingUTF8, "\xFF\x80\x80\x80\x80\x80\x81Z", u"\u0001Z"},
        DecodeCase{"Utf8LeadBF", encodingUTF8, "\xBF\x80\x80\x80\x81\x82\x83", u"\u1083"},
        DecodeCase{"Utf8TruncatedAtEnd", encodingUTF8, "\xE3\x81", u"\u00C1"},
        DecodeCase{"Utf16LittleEndianOddByteDropped", encodingUTF16, std::string("A\0\x42\x30!", 5), u"A\u3042"}),
    [](const testing::TestParamInfo<DecodeCase>& param) { return std::string(param.param.name); });

struct EncodeCase {
  const char* name;
  int encoding;
  std::u16string units;
  std::string bytes;
};

void PrintTo(const EncodeCase& encodeCase, std::ostream* out) { *out << encodeCase.name; }

class CodeConvEncode : public testing::TestWithParam<EncodeCase> {};

TEST_P(CodeConvEncode, Bytes) {
  EXPECT_EQ(EncodeWith(GetParam().encoding, GetParam().units), GetParam().bytes);
  if (Encoder encoder = BufferEncoder(GetParam().encoding)) {
    EXPECT_EQ(Encode(encoder, GetParam().units), GetParam().bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodeConvEncode,
    testing::Values(EncodeCase{"SjisYenIsBackslashByte", encodingShiftJIS, u"\u00A5", "\x5C"},
                    EncodeCase{"SjisBothTildes", encodingShiftJIS, u"\u301C\uFF5E", "\x81\x60\x81\x60"},
                    EncodeCase{"SjisUnmappable", encodingShiftJIS, u"\u20AC\u2212\u2170", "???"},
                    EncodeCase{"SjisSupplementCell", encodingShiftJIS, u"\u4E02", "\x88\x9F"},
                    EncodeCase{"SjisNumeroToNecCell", encodingShiftJIS, u"\u2116", "\x87\x82"},
                    EncodeCase{"SjisLoneSurrogates", encodingShiftJIS, u"\xD83D", "?"},
                    EncodeCase{"IsoRunBetweenAscii", encodingISO2022JP, u"a\u3042b", "a\x1B$B$\"\x1B(Bb"},
                    EncodeCase{"IsoRunClosedAtTheEnd", encodingISO2022JP, u"\u3042\u3044", "\x1B$B$\"$$\x1B(B"},
                    EncodeCase{"IsoRunEndsAtUnmappable", encodingISO2022JP, u"\u3042\u20AC\u3042",
                               "\x1B$B$\"\x1B(B?\x1B$B$\"\x1B(B"},
                    EncodeCase{"IsoKatakanaAsEightBit", encodingISO2022JP, u"\uFF71", "\xB1"},
                    EncodeCase{"EucKanaAndKanji", encodingEUCJP, u"\u3042\uFF71", "\xA4\xA2\x8E\xB1"},
                    EncodeCase{"EucSupplementCell", encodingEUCJP, u"\u4E02", "\xB0\xA1"},
                    EncodeCase{"EucOtherSingleByte", encodingEUCJP, u"\uF8F1\u20AC", "\xFD?"},
                    EncodeCase{"Utf8LengthClasses", encodingUTF8, u"A\u00E9\u3042", "A\xC3\xA9\xE3\x81\x82"},
                    EncodeCase{"Utf8SurrogatePair", encodingUTF8, u"\U0001F600", "\xF0\x9F\x98\x80"},
                    EncodeCase{"Utf8LoneSurrogate", encodingUTF8, u"\xD800x", "\xED\xA0\x80x"},
                    EncodeCase{"Utf16LittleEndian", encodingUTF16, u"A\u3042", std::string("A\0\x42\x30", 4)}),
    [](const testing::TestParamInfo<EncodeCase>& param) { return std::string(param.param.name); });

TEST(CodeConv, RoundTripsThroughEveryEncoding) {
  const std::u16string text = u"ネムリカ: パッチを適用しました。ｱｲｳ ①② ～ 丂 \U0001F600 abc\r\n";
  for (int encoding = encodingShiftJIS; encoding <= encodingUTF16; ++encoding) {
    std::u16string expected = text;
    if (encoding != encodingUTF8 && encoding != encodingUTF16) {
      // The Japanese encodings hold no surrogates, and a JIS X 0212-only character is written
      // to its cell and read back as that cell's JIS X 0208 character.
      expected.replace(expected.find(u"\U0001F600"), 2, u"??");
      expected[expected.find(u'丂')] = u'亜';
    }
    EXPECT_EQ(DecodeWith(encoding, EncodeWith(encoding, text)), expected) << encodingNames[encoding];
  }
}

TEST(CodeConv, DecodeReplacesOrAppends) {
  for (int encoding = encodingShiftJIS; encoding <= encodingUTF16; ++encoding) {
    const std::string bytes = encoding == encodingUTF16 ? std::string("A\0", 2) : std::string("A");
    EWideString text(u"xy");
    ASSERT_EQ(DecodeText(encoding, text, EString(bytes.data(), static_cast<std::int32_t>(bytes.size()))),
              resultSuccess);
    const bool appends = encoding == encodingUTF8 || encoding == encodingISO2022JP || encoding == encodingEUCJP;
    EXPECT_EQ(std::u16string(text.GetText(), text.GetLength()), appends ? u"xyA" : u"A") << encoding;
  }
  EString bytes("xy");
  ASSERT_EQ(EncodeText(encodingUTF8, bytes, EWideString(u"A")), resultSuccess);
  EXPECT_EQ(std::string(bytes.GetText()), "A");
}

// One-pass conversions size the buffer by the longest possible output and give back what the
// text does not use.
TEST(CodeConv, BuffersSizedByABoundAreCutDownToTheText) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) {
    bytes += "\xE3\x81\x82";
  }
  EWideString text;
  ASSERT_EQ(DecodeText(encodingUTF8, text, EString(bytes.c_str())), resultSuccess);
  EXPECT_EQ(text.GetLength(), 1000U);
  EXPECT_LE(text.GetCapacity(), 2 * 1001U);
  EString ascii;
  ASSERT_EQ(EncodeText(encodingUTF8, ascii, EWideString(std::u16string(1000, u'a').c_str())), resultSuccess);
  EXPECT_EQ(ascii.GetLength(), 1000U);
  EXPECT_LE(ascii.GetCapacity(), 2 * 1001U);
}

TEST(CodeConv, UnknownEncodingLeavesTheDestinationAlone) {
  for (int encoding : {-1, 5}) {
    EWideString wide(u"keep");
    EString narrow("keep");
    const QARError decoded = DecodeText(encoding, wide, EString("A"));
    const QARError encoded = EncodeText(encoding, narrow, EWideString(u"A"));
    EXPECT_STREQ(GetErrorMessage(decoded), "不正な文字エンコーディングが指定されました。");
    EXPECT_EQ(encoded, decoded);
    EXPECT_EQ(std::u16string(wide.GetText()), u"keep");
    EXPECT_EQ(std::string(narrow.GetText()), "keep");
  }
}

TEST(CodeConv, LengthMinusOneIncludesTheTerminator) {
  char16_t units[8] = {};
  EXPECT_EQ(ShiftJISToUTF16(units, "a\x82\xA0", -1, 8), 3U);
  EXPECT_EQ(std::u16string(units, 3), std::u16string(u"a\u3042\0", 3));
  // A lead byte right before the terminator does not take it as its trail.
  for (Decoder decoder : {ShiftJISToUTF16, EUCToUTF16, UTF8ToUTF16}) {
    EXPECT_EQ(decoder(units, "a\xE3", -1, 8), 3U);
    EXPECT_EQ(units[2], 0);
  }
  EXPECT_EQ(DecodeWith(encodingISO2022JP, std::string("\x1B$B$\0", 5)), std::u16string(u"?\0", 2));
  char bytes[8] = {};
  EXPECT_EQ(UTF16ToShiftJIS(bytes, u"\u3042", -1, 8), 3U);
  EXPECT_EQ(std::string(bytes, 3), std::string("\x82\xA0\0", 3));
  EXPECT_EQ(UTF16ToUTF8(bytes, u"\u3042", -1, 8), 4U);
}

TEST(CodeConv, CapacityCutsWithoutWritingBeyondIt) {
  struct Cut {
    Encoder encoder;
    std::u16string units;
    std::uint32_t capacity;
    std::string written;
  };
  const std::vector<Cut> cuts = {
      {UTF16ToShiftJIS, u"a\u3042", 2, "a\x82"},  // a two-byte character cut after its first byte
      {UTF16ToShiftJIS, u"a\u3042", 3, "a\x82\xA0"}, {UTF16ToShiftJIS, u"abc", 0, ""},
      {UTF16ToUTF8, u"\u3042", 2, "\xE3\x81"},       {UTF16ToUTF8, u"\U0001F600", 3, "\xF0\x9F\x98"},
  };
  for (const Cut& cut : cuts) {
    std::string bytes(8, '#');
    const std::uint32_t count =
        cut.encoder(bytes.data(), cut.units.data(), static_cast<std::int32_t>(cut.units.size()), cut.capacity);
    EXPECT_EQ(bytes.substr(0, count), cut.written);
    EXPECT_EQ(bytes.substr(count), std::string(8 - count, '#'));
  }
  for (Decoder decoder : {ShiftJISToUTF16, EUCToUTF16, UTF8ToUTF16}) {
    std::u16string units(4, u'#');
    EXPECT_EQ(decoder(units.data(), "abc", 3, 2), 2U);
    EXPECT_EQ(units, u"ab##");
  }
  std::u16string pair(4, u'#');
  EXPECT_EQ(UTF8ToUTF16(pair.data(), "\xF0\x9F\x98\x80", 4, 1), 1U);
  EXPECT_EQ(pair, u"\xD83D###");
}

// Every prefix of a mixed text, in a buffer of exactly its size, so that the sanitizer build
// sees any read past the input; and a destination of exactly the counted size.
TEST(CodeConv, TruncatedInputStaysInsideItsBuffers) {
  const std::string samples[] = {
      "a\x82\xA0\xB1\x81",
      "\x1B$B$\"$\x1B(\x1B",
      "\xA4\xA2\x8E\xB1\x8F\xB0",
      "\xF0\x9F\x98\x80\xE3\x81\xFF\x80\x80",
  };
  for (const std::string& sample : samples) {
    for (std::size_t size = 0; size <= sample.size(); ++size) {
      for (int encoding = encodingShiftJIS; encoding <= encodingUTF16; ++encoding) {
        std::vector<char> bytes(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(size));
        EWideString text;
        EXPECT_EQ(DecodeText(encoding, text, EString(bytes.data(), static_cast<std::int32_t>(size))), resultSuccess);
        EXPECT_LE(text.GetLength(), size);
      }
      for (Decoder decoder : {ShiftJISToUTF16, EUCToUTF16, UTF8ToUTF16}) {
        std::vector<char> bytes(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(size));
        const std::uint32_t count = decoder(nullptr, bytes.data(), static_cast<std::int32_t>(size), 0);
        std::vector<char16_t> units(count);
        EXPECT_EQ(decoder(units.data(), bytes.data(), static_cast<std::int32_t>(size), count), count);
      }
    }
  }
}

TEST(CodeConv, JISCodeToUTF16) {
  EXPECT_EQ(JISCodeToUTF16(0x41), 0x41);
  EXPECT_EQ(JISCodeToUTF16(0xA1), 0xFF61);
  EXPECT_EQ(JISCodeToUTF16(0x2422), 0x3042);
  EXPECT_EQ(JISCodeToUTF16(0x2D21), 0x2460);
  EXPECT_EQ(JISCodeToUTF16(0x7F21), 0xE000);
  EXPECT_EQ(JISCodeToUTF16(0x222F), 0x02D8);
  EXPECT_EQ(JISCodeToUTF16(0x2D70), -1);
  EXPECT_EQ(JISCodeToUTF16(0x2237), -1);
  EXPECT_EQ(JISCodeToUTF16(0x7921), -1);
  EXPECT_EQ(JISCodeToUTF16(0x12345), -1);
}

TEST(CodeConv, DetectEncoding) {
  struct Detection {
    std::string bytes;
    int encoding;
  };
  const std::vector<Detection> detections = {
      {"plain text\r\n", encodingShiftJIS},
      {"", encodingShiftJIS},
      {"\xA4\xA2\n", encodingEUCJP},             // fits Shift-JIS and EUC-JP, not UTF-8
      {"\x82\xA0\n", encodingShiftJIS},          // "あ" in Shift-JIS
      {"\xE3\x81\x82\n", encodingUTF8},          // "あ" in UTF-8
      {"\x1B$B$\"\x1B(B\n", encodingISO2022JP},  // "あ" in ISO-2022-JP
      {"$B\n", encodingShiftJIS},                // no escape, no ISO-2022-JP
      {"\xF0\n", -1},                            // fits nothing
  };
  for (const Detection& detection : detections) {
    EXPECT_EQ(DetectEncoding(EString(detection.bytes.data(), static_cast<std::int32_t>(detection.bytes.size()))),
              detection.encoding)
        << detection.bytes;
  }
}

TEST(CodeConv, FindEncodingName) {
  EXPECT_EQ(FindEncodingName("UTF-8"), encodingUTF8);
  EXPECT_EQ(FindEncodingName("Shift_JIS"), encodingShiftJIS);
  EXPECT_EQ(FindEncodingName("ISO-2022-JP"), encodingISO2022JP);
  EXPECT_EQ(FindEncodingName("euc-jp"), encodingEUCJP);
  EXPECT_EQ(FindEncodingName("utf-16"), encodingUTF16);
  EXPECT_EQ(FindEncodingName("latin1"), 0);
  EXPECT_EQ(FindEncodingName("utf-8x"), 0);
  EXPECT_EQ(FindEncodingName(nullptr), 0);
  EXPECT_EQ(encodingNames[5], nullptr);
}

}  // namespace

namespace {

// A character in a byte encoding and in UTF-16, with the converters of that encoding.
struct Direction {
  const char* name;
  int encoding;
  Decoder decoder;
  Encoder encoder;  // null where only the whole-string form exists
  std::string bytes;
  std::u16string units;
};

// `count` ASCII units (a 0 among them) in the given unit type.
template <typename S>
S AsciiText(std::size_t count, std::size_t seed) {
  S text;
  for (std::size_t k = 0; k < count; ++k) {
    text += static_cast<typename S::value_type>((k + seed) % 13 == 5 ? 0 : 'A' + (k * 7 + seed) % 58);
  }
  return text;
}

// Runs `convert` into a buffer of every capacity from 0 to the whole output: the output is cut
// where the capacity ends and nothing is written beyond it.
template <typename To, typename From>
void ExpectCuts(std::uint32_t (*convert)(To*, const From*, std::int32_t, std::uint32_t),
                const std::basic_string<From>& source, const std::basic_string<To>& expected, const std::string& what) {
  const auto length = static_cast<std::int32_t>(source.size());
  ASSERT_EQ(convert(nullptr, source.data(), length, 0), expected.size()) << what;
  for (std::size_t capacity = 0; capacity <= expected.size(); ++capacity) {
    std::basic_string<To> output(expected.size() + 4, static_cast<To>('#'));
    const std::uint32_t count = convert(output.data(), source.data(), length, static_cast<std::uint32_t>(capacity));
    ASSERT_EQ(count, capacity) << what << ", capacity " << capacity;
    ASSERT_TRUE(output.compare(0, capacity, expected, 0, capacity) == 0) << what << ", capacity " << capacity;
    ASSERT_EQ(output.substr(capacity), std::basic_string<To>(output.size() - capacity, static_cast<To>('#')))
        << what << ", capacity " << capacity;
  }
}

}  // namespace

// ASCII runs of every length up to five blocks of eight, ending in a run of non-ASCII characters
// at every offset, then more ASCII: each direction gives the run as it is and the characters as
// alone, whether the input ends inside, just after or well after a block read in one piece.
TEST(CodeConv, AsciiRunsEndingInACharacterAtEveryOffset) {
  const Direction directions[] = {
      {"Shift-JIS", encodingShiftJIS, ShiftJISToUTF16, UTF16ToShiftJIS, "\x82\xA0", u"\u3042"},
      {"Shift-JIS half-width", encodingShiftJIS, ShiftJISToUTF16, UTF16ToShiftJIS, "\xB1", u"\uFF71"},
      {"UTF-8", encodingUTF8, UTF8ToUTF16, UTF16ToUTF8, "\xE3\x81\x82", u"\u3042"},
      {"UTF-8 two bytes", encodingUTF8, UTF8ToUTF16, UTF16ToUTF8, "\xC3\xA9", u"\u00E9"},
      {"UTF-8 pair", encodingUTF8, UTF8ToUTF16, UTF16ToUTF8, "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"EUC-JP", encodingEUCJP, EUCToUTF16, nullptr, "\xA4\xA2", u"\u3042"},
      {"EUC-JP half-width", encodingEUCJP, EUCToUTF16, nullptr, "\x8E\xB1", u"\uFF71"},
  };
  for (const Direction& direction : directions) {
    for (std::size_t run = 0; run <= 40; ++run) {
      for (std::size_t tail : {0, 1, 7, 8, 9, 17}) {
        for (std::size_t repeat : {1, 2, 3, 6}) {
          std::string characters;
          std::u16string characterUnits;
          for (std::size_t k = 0; k < repeat; ++k) {
            characters += direction.bytes;
            characterUnits += direction.units;
          }
          const std::string what = std::string(direction.name) + " x" + std::to_string(repeat) + ", run " +
                                   std::to_string(run) + ", tail " + std::to_string(tail);
          const std::string bytes = AsciiText<std::string>(run, 0) + characters + AsciiText<std::string>(tail, run);
          const std::u16string units =
              AsciiText<std::u16string>(run, 0) + characterUnits + AsciiText<std::u16string>(tail, run);
          ExpectCuts(direction.decoder, bytes, units, what + ", decoding");
          if (direction.encoder != nullptr) {
            ExpectCuts(direction.encoder, units, bytes, what + ", encoding");
          }
          ASSERT_EQ(DecodeWith(direction.encoding, bytes), units) << what;
          ASSERT_EQ(EncodeWith(direction.encoding, units), bytes) << what;
        }
      }
    }
  }
}

// Unmappable units and stray bytes behave inside and after ASCII runs as they do alone.
TEST(CodeConv, ReplacementsAfterAsciiRuns) {
  const std::string run = AsciiText<std::string>(11, 3);
  const std::u16string wideRun = AsciiText<std::u16string>(11, 3);
  // A lone surrogate has no Shift-JIS or EUC-JP code; a Shift-JIS lead byte before ASCII stands alone.
  EXPECT_EQ(Encode(UTF16ToShiftJIS, wideRun + u"\xD800" + wideRun), run + "?" + run);
  EXPECT_EQ(EncodeWith(encodingEUCJP, wideRun + u"\xD800" + wideRun), run + "?" + run);
  EXPECT_EQ(Decode(ShiftJISToUTF16, run + "\x82<" + run), wideRun + u"?<" + wideRun);
  EXPECT_EQ(Decode(ShiftJISToUTF16, run + "\x82" + run), wideRun + u"?" + wideRun.substr(1));  // "D" is a trail
  EXPECT_EQ(Decode(ShiftJISToUTF16, run + "\x82"), wideRun + u"?");
  // A lone surrogate keeps its three bytes; a UTF-8 sequence cut by ASCII ends there.
  EXPECT_EQ(Encode(UTF16ToUTF8, wideRun + u"\xD800" + wideRun), run + "\xED\xA0\x80" + run);
  EXPECT_EQ(Decode(UTF8ToUTF16, run + "\xE3\x81" + run), wideRun + u"\u00C1" + wideRun);
}

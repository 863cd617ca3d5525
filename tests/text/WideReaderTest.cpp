/*
 * Sets the reader over short UTF-16 literals and compares what each call returns with where it
 * leaves the position. That position is the state the calls share: a read goes on where the last
 * one stopped, so the order of calls within a test matters. Positions count 16-bit units, not
 * bytes. The loading tests go through a memory file instead and check that bytes in several
 * encodings arrive as wide text with the position back at zero.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/EMemoryFile.h"
#include "tests/text/WideStreamSupport.h"
#include "text/EStreamWideString.h"

namespace {

using widetest::Str;
using widetest::Stream;

TEST(WideReader, SkipLineTakesOneLineBreakOfEitherOrder) {
  struct Case {
    const char16_t* text;
    // A mixed pair such as \r\n is one break and ends at 3, while \n\n is two breaks of which one
    // is taken, ending at 2. Without a break the skip runs to the end of the text.
    std::uint32_t position;
  } cases[] = {{u"a\r\nb", 3}, {u"a\n\rb", 3}, {u"a\n\nb", 2}, {u"a\rb", 2}, {u"abc", 3}};
  for (const Case& c : cases) {
    EStreamWideString s = Stream(c.text);
    s.SkipLine();
    // The message takes the first three units, so a new case needs at least three.
    EXPECT_EQ(s.GetPosition(), c.position) << std::string(c.text, c.text + 3);
  }
}

TEST(WideReader, ReadUpToConsumesTheDelimiter) {
  EStreamWideString s = Stream(u"abc\"def");
  EXPECT_EQ(Str(s.ReadUpTo(u'"')), u"abc");
  EXPECT_EQ(s.GetPosition(), 4u);
  // No second quote follows, so the rest of the text is returned instead of nothing.
  EXPECT_EQ(Str(s.ReadUpTo(u'"')), u"def");
  EXPECT_TRUE(s.AtEnd());
}

TEST(WideReader, TokensFollowTheSeparatorAndSingleCharacterSets) {
  EStreamWideString s = Stream(u" name_1 += \"x\" a-b ;; ?@ \u3042\u3044 ");
  std::vector<std::pair<std::u16string, int>> tokens;
  for (;;) {
    int kind = 0;
    EWideString token = s.ReadToken(&kind);
    // Only a negative kind ends the loop, so the reader has to report one at the end of the text
    // or the test would not finish.
    if (kind < 0) break;
    tokens.emplace_back(Str(token), kind);
  }
  // Kind 1 units join into a run, as in +=, while kind 2 units come singly, so ;; gives two
  // tokens. What is in neither set, such as ?@ or kana, gets kind 0 like the names.
  std::vector<std::pair<std::u16string, int>> expected = {{u"name_1", 0}, {u"+=", 1}, {u"\"", 2}, {u"x", 0},
                                                          {u"\"", 2},     {u"a", 0},  {u"-", 1},  {u"b", 0},
                                                          {u";", 2},      {u";", 2},  {u"?@", 0}, {u"\u3042\u3044", 0}};
  EXPECT_EQ(tokens, expected);
  EXPECT_TRUE(s.ReadToken().IsEmpty());
}

TEST(WideReader, ReadWordRunsToTheNextBlank) {
  EStreamWideString s = Stream(u"  x=1>text next");
  EXPECT_EQ(Str(s.ReadWord()), u"x=1>text");
  EXPECT_EQ(Str(s.ReadWord()), u"next");
  EXPECT_TRUE(s.ReadWord().IsEmpty());
}

TEST(WideReader, AcceptSkipsBlanksAndTakesOnlyListedUnits) {
  EStreamWideString s = Stream(u"  =x");
  // A miss still moves past the two blanks but leaves the = for the next call.
  EXPECT_EQ(s.Accept(u"+-"), 0);
  EXPECT_EQ(s.GetPosition(), 2u);
  EXPECT_EQ(s.Accept(u"=<"), u'=');
  EXPECT_EQ(s.GetChar(), u'x');
  EXPECT_EQ(s.GetChar(), 0);
}

TEST(WideReader, DetectNumberTellsTheRadixAndKeepsThePosition) {
  struct Case {
    const char16_t* text;
    // The suffix decides: H gives 16, O 8, T 10 and B 2. A number without suffix gives 0, and -1
    // means no number: 0FF has hexadecimal digits but no H.
    int radix;
  } cases[] = {{u"12", 0},   {u" -12", 0},  {u"+ 7;", 0}, {u"0FFH", 16}, {u"3042h;", 16}, {u"17O", 8},
               {u"12T", 10}, {u"0101B", 2}, {u"1.5", 0},  {u".5", 0},    {u"x41", -1},    {u"", -1},
               {u".", -1},   {u"- ", -1},   {u"0FF", -1}, {u"1.2.3", 0}};
  for (const Case& c : cases) {
    EStreamWideString s = Stream(c.text);
    EXPECT_EQ(s.DetectNumber(), c.radix) << EString(c.text).GetText();
    EXPECT_EQ(s.GetPosition(), 0u);
  }
}

TEST(WideReader, NumbersReadInTheirRadixAndConsumeTheSuffix) {
  struct Case {
    const char16_t* text;
    std::int64_t value;
    // The suffix counts, so 0FFH ends at 4. For x both value and position stay 0, so only the
    // position tells a failed read from a real zero.
    std::uint32_t position;
  } cases[] = {{u"12", 12, 2},         {u"-12 ", -12, 3}, {u"0FFH", 255, 4}, {u"17o", 15, 3},
               {u"3042H;", 0x3042, 5}, {u"0101B", 5, 5},  {u"99T", 99, 3},   {u"x", 0, 0}};
  for (const Case& c : cases) {
    EStreamWideString s = Stream(c.text);
    EXPECT_EQ(s.ReadInteger(), c.value);
    EXPECT_EQ(s.GetPosition(), c.position);
  }
  EStreamWideString real = Stream(u"-2.25 1.8H 101.1B");
  EXPECT_DOUBLE_EQ(real.ReadReal(), -2.25);
  // The fraction is in the radix too: 1.8H is 1 + 8/16 = 1.5, and 101.1B is 5 + 1/2 = 5.5.
  EXPECT_DOUBLE_EQ(real.ReadReal(), 1.5);
  EXPECT_DOUBLE_EQ(real.ReadReal(), 5.5);
}

// The caller deletes the file. The size asked for is one more than the bytes, so it is not zero
// for an empty text, and the seek undoes the advance made by the write.
EMemoryFile* FileOf(const std::string& bytes) {
  auto* file = new EMemoryFile();
  file->Create(static_cast<std::uint32_t>(bytes.size()) + 1);
  file->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  file->Seek(0, FromBegin);
  return file;
}

TEST(WideReader, LoadTextDecodesByNameMarkOrDetection) {
  struct Case {
    std::string bytes;
    const char* name;
    std::u16string text;
  } cases[] = {
      {std::string("\xFF\xFE"
                   "A\0B\x30",
                   6),
       nullptr, u"A\u3042"},  // UTF-16 mark, dropped
      {"\x82\xA0"
       "a",
       nullptr, u"\u3042a"},  // detected Shift-JIS
      {"\xE3\x81\x82", "utf-8", u"\u3042"},
      {"\xA4\xA2", "EUC-JP", u"\u3042"},          // named
      {"\x1B$B$\"\x1B(BA", nullptr, u"\u3042A"},  // detected ISO-2022-JP
      {"plain", "no-such-name", u"plain"},        // unknown name: Shift-JIS
      {"", nullptr, u""},
  };
  for (const Case& c : cases) {
    EMemoryFile* file = FileOf(c.bytes);
    // Old text and a position of 2 make the checks fail if a load appends or does not rewind.
    EStreamWideString s = Stream(u"old");
    s.SetPosition(2);
    EXPECT_EQ(s.LoadText(*file, c.name), 0);
    EXPECT_EQ(Str(s), c.text);
    EXPECT_EQ(s.GetPosition(), 0u);
    delete file;
  }
}

TEST(WideReader, LoadAnsiAndUTF16TextReadTheRest) {
  EMemoryFile* file = FileOf(std::string("xxA\0\x42\x30", 6));
  file->Seek(2, FromBegin);
  EStreamWideString s;
  EXPECT_EQ(s.LoadUTF16Text(*file), 0);
  EXPECT_EQ(Str(s), u"A\u3042");
  file->Seek(2, FromBegin);
  EXPECT_EQ(s.LoadAnsiText(*file), 0);
  // The same four bytes are now one unit each, and the zero among them does not end the text.
  EXPECT_EQ(s.GetLength(), 4u);
  EXPECT_EQ(s.GetAt(0), u'A');
  delete file;
}

TEST(WideReader, ResetTextLeavesOneZeroUnit) {
  EStreamWideString s = Stream(u"abc");
  s.SetPosition(2);
  s.ResetText();
  EXPECT_EQ(s.GetLength(), 1u);
  EXPECT_EQ(s.GetAt(0), 0);
  EXPECT_EQ(s.GetPosition(), 0u);
  EXPECT_STREQ(s.GetClassName(), "EStreamWideString");
  EXPECT_TRUE(s.IsDerivedFrom(&EWideString::classRecord));
}

}  // namespace

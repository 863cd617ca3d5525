/*
 * Checks the byte string and the 16-bit string through their public calls, looking at buffer
 * pointer, length and capacity as well as the text, so the growth rules are pinned down too.
 * Capacity counts units without the terminator place, and a null pointer, an empty buffer and a
 * borrowed buffer are treated as three different states. The tests go from construction,
 * assignment and appending over directly written buffers to comparing, searching, paths, code page
 * conversion and number texts. Each test builds its own strings, and many run the rows of a local
 * table through one loop.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/CodePage.h"
#include "tests/support/ShiftJisLeadBytes.h"
#include "text/EString.h"
#include "text/EWideString.h"

namespace {

// Returns a std::string copy because the EString made here dies with the return statement and
// takes its buffer along.
std::string Narrow(const EWideString& text) { return EString(text).GetText(); }

TEST(StringTest, ConstructionDecidesBufferAndCapacity) {
  // An empty text still gets a buffer, by the same rule as longer ones: 0 + 0/2 + 1 = 1.
  EString empty("");
  EXPECT_NE(empty.GetString(), nullptr);
  EXPECT_EQ(empty.GetLength(), 0u);
  EXPECT_EQ(empty.GetCapacity(), 1u);

  // A null text or a count of 0 allocates nothing, so GetString is null. GetText hands out "" in
  // that state, which is why text comparisons here can use it without a null check.
  EXPECT_EQ(EString(static_cast<const char*>(nullptr)).GetString(), nullptr);
  EXPECT_EQ(EString("abc", 0).GetString(), nullptr);
  EXPECT_EQ(EString(static_cast<const char*>(nullptr), -1).GetString(), nullptr);
  EXPECT_STREQ(EString().GetText(), "");

  EString abc("abc");
  EXPECT_EQ(abc.GetCapacity(), 5u);  // 3 + 3/2 + 1

  // An explicit length copies exactly that many units, embedded 0 units included.
  EString embedded("a\0b", 3);
  EXPECT_EQ(embedded.GetLength(), 3u);
  // Four bytes are compared so that the terminator behind the third unit is checked as well.
  EXPECT_EQ(std::memcmp(embedded.GetString(), "a\0b", 4), 0);
  // A length of -1 has the text counted up to its terminator.
  EXPECT_EQ(EString("abcdef", -1).GetLength(), 6u);

  // A copy is sized to the source; a copy of an empty string still has a buffer.
  EString copy(abc);
  EXPECT_EQ(copy.GetCapacity(), 3u);
  EXPECT_STREQ(copy.GetText(), "abc");
  const EString nothing;
  EString emptyCopy(nothing);
  EXPECT_EQ(emptyCopy.GetCapacity(), 1u);
  EXPECT_STREQ(emptyCopy.GetString(), "");

  // A string made from a single unit starts with capacity 15, not the 1 + 0 + 1 = 2 of the text
  // rule, which leaves room for appending unit by unit.
  EWideString unit(u'x');
  EXPECT_EQ(unit.GetLength(), 1u);
  EXPECT_EQ(unit.GetCapacity(), 15u);
  EXPECT_EQ(unit.GetAt(0), u'x');
  // The index equal to the length reads as 0, and so does index 0 of a string that has no buffer.
  EXPECT_EQ(unit.GetAt(1), 0);
  EXPECT_EQ(EWideString().GetAt(0), 0);
}

TEST(StringTest, ClassRecords) {
  EString narrow;
  EWideString wide;
  EXPECT_STREQ(narrow.GetClassName(), "EString");
  EXPECT_STREQ(wide.GetClassName(), "EWideString");
  // Classes are told apart by the address of their static record, so the test compares pointers
  // and not names.
  EXPECT_EQ(narrow.GetClassRecord()->base, &QARObject::classRecord);
  EXPECT_TRUE(wide.IsDerivedFrom(&QARObject::classRecord));
  // The two string classes are siblings under QARObject; neither may pass for the other in a
  // dynamic cast.
  EXPECT_FALSE(wide.IsDerivedFrom(&EString::classRecord));
  EXPECT_EQ(QARDynamicCast<EWideString>(&wide), &wide);
}

TEST(StringTest, AssignmentRules) {
  EString s("hello");
  const char* own = s.GetString();
  s = own;  // its own buffer: unchanged
  EXPECT_EQ(s.GetString(), own);
  EXPECT_STREQ(s.GetText(), "hello");

  // A text assignment always resizes to L + L/2 + 1, even when the buffer was large enough.
  EString big("0123456789012345678901234567890123456789");
  big = "ab";
  // The 40 characters above gave 40 + 20 + 1 = 61; the new text brings that down to 2 + 1 + 1 = 4.
  // An assignment can therefore shrink the room, and a pointer fetched earlier must not be kept
  // across it.
  EXPECT_EQ(big.GetCapacity(), 4u);
  EXPECT_STREQ(big.GetText(), "ab");

  // A null text empties a non-empty string; on an empty one it does nothing.
  big = static_cast<const char*>(nullptr);
  EXPECT_EQ(big.GetLength(), 0u);
  EXPECT_STREQ(big.GetText(), "");
  EString none;
  none = static_cast<const char*>(nullptr);
  EXPECT_EQ(none.GetString(), nullptr);

  // An empty string object gives a capacity-0 target a buffer of capacity 1 holding "".
  EString target;
  target = EString();
  EXPECT_EQ(target.GetCapacity(), 1u);
  EXPECT_STREQ(target.GetString(), "");
  // An owned buffer is kept and only cut when the source is empty.
  EString owned("abcdef");
  // 6 + 3 + 1 = 10 here; the number is read from the string so that the check below is about
  // keeping the buffer and not about the growth rule.
  std::uint32_t capacity = owned.GetCapacity();
  owned = EString();
  EXPECT_EQ(owned.GetCapacity(), capacity);
  EXPECT_EQ(owned.GetLength(), 0u);
  EXPECT_STREQ(owned.GetText(), "");
  owned = EString("xyz");
  // Assigning a filled string object sizes the target to 3 + 1 = 4, neither the 5 that the text
  // rule gives nor the 10 it held before.
  EXPECT_EQ(owned.GetCapacity(), 4u);
  EXPECT_STREQ(owned.GetText(), "xyz");

  // A piece of the own text survives the resize that moves the buffer.
  EString tail("0123456789");
  // The source points into the buffer that is being replaced, so the old memory has to live until
  // the six characters are copied out of it.
  tail = tail.GetString() + 4;
  EXPECT_STREQ(tail.GetText(), "456789");

  EWideString unit;
  unit = u'q';
  // Assigning a single unit gives the same capacity of 15 as constructing from one.
  EXPECT_EQ(unit.GetCapacity(), 15u);
  EXPECT_EQ(unit, u"q");

  // Only the target is checked; the test relies on nothing about what the moved-from string still
  // holds.
  EString moved(std::move(tail));
  EXPECT_STREQ(moved.GetText(), "456789");
}

TEST(StringTest, AppendingGrowsToOneAndAHalf) {
  EString s("abc");  // capacity 5
  s += 'd';          // N = 4 < 5: no growth
  EXPECT_EQ(s.GetCapacity(), 5u);
  s += 'e';  // N = 5 reaches the capacity: 5 + 2 + 1
  EXPECT_EQ(s.GetCapacity(), 8u);
  EXPECT_STREQ(s.GetText(), "abcde");
  s += "fghij";  // N = 10: 10 + 5 + 1
  EXPECT_EQ(s.GetCapacity(), 16u);
  s += EString("k");
  EXPECT_STREQ(s.GetText(), "abcdefghijk");
  EXPECT_EQ(s.GetLength(), 11u);

  EString fresh;
  // Even an empty text makes a buffer: N = 0 reaches the capacity 0 of a string without one, which
  // gives 0 + 0 + 1.
  fresh += "";
  EXPECT_EQ(fresh.GetCapacity(), 1u);
  fresh += static_cast<const char*>(nullptr);
  EXPECT_STREQ(fresh.GetText(), "");

  // Appending the own text, whole or in part, while the buffer moves.
  EString twice("abcd");
  // "abcd" has capacity 4 + 2 + 1 = 7, so N = 8 forces growth while the source is the very buffer
  // being replaced.
  twice += twice;
  EXPECT_STREQ(twice.GetText(), "abcdabcd");
  // When the buffer has room and stays in place, the first unit copied lands on the terminator of
  // the source. The length must be taken before copying, since a loop waiting for the 0 would not
  // meet it.
  twice += twice.GetString() + 6;
  EXPECT_STREQ(twice.GetText(), "abcdabcdcd");

  EXPECT_STREQ((EString("ab") + EString("cd")).GetText(), "abcd");
  EXPECT_STREQ((EString("ab") + "cd").GetText(), "abcd");
  // A literal on the left cannot call a member of the string, so this order needs an operator of
  // its own.
  EXPECT_STREQ(("ab" + EString("cd")).GetText(), "abcd");
  EXPECT_EQ(u"ab" + EWideString(u"cd") + u"e", u"abcde");
}

TEST(StringTest, BorrowedBufferIsCopiedBeforeItChanges) {
  char outside[] = "borrowed";
  EString s;
  s.Borrow(outside, 8);
  // A borrowed string reports capacity 0 although it has eight characters. The append below needs
  // N = 9, which reaches that capacity, and so the text moves to memory of the string's own before
  // anything is written.
  EXPECT_EQ(s.GetCapacity(), 0u);
  EXPECT_EQ(s.GetString(), outside);
  s += "!";
  EXPECT_NE(s.GetString(), outside);
  EXPECT_STREQ(s.GetText(), "borrowed!");
  EXPECT_STREQ(outside, "borrowed");

  // Freeing lets the borrowed memory be (the sanitizer build would catch a release of it).
  EString other;
  other.Borrow(outside, 8);
  other.FreeString();
  EXPECT_EQ(other.GetString(), nullptr);
  EXPECT_EQ(other.GetCapacity(), 0u);

  EString written;
  written.Borrow(outside, 8);
  char* room = written.GetBuffer(3);
  ASSERT_NE(room, nullptr);
  EXPECT_NE(room, outside);
  // The new buffer is sized by the request alone, 3 + 1 = 4, although the borrowed text had eight
  // characters.
  EXPECT_EQ(written.GetCapacity(), 4u);

  // Assigning a longer text to a borrowed string reads only the new text.
  EString longer;
  longer.Borrow(outside, 2);
  longer = "a text longer than the borrowed one";
  EXPECT_STREQ(longer.GetText(), "a text longer than the borrowed one");

  char16_t blanks[] = u"  x";
  EWideString trimmed;
  trimmed.Borrow(blanks, 3);
  // Trimming changes the buffer, so the text has to be copied first; the check of blanks[0] shows
  // that the outside array was left as it was.
  trimmed.TrimLeft();
  EXPECT_EQ(trimmed, u"x");
  EXPECT_EQ(blanks[0], u' ');
}

TEST(StringTest, GetBufferAndReleaseBuffer) {
  EString s;
  char* room = s.GetBuffer(3);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(s.GetCapacity(), 4u);
  std::memcpy(room, "abcd", 5);  // fills the capacity and the terminator place
  // The argument -1 asks for the length to be counted from the text. The count stops at capacity -
  // 1 = 3, so the "d" is cut off although it was written inside the buffer.
  s.ReleaseBuffer(-1);
  EXPECT_EQ(s.GetLength(), 3u);  // the recount always ends below the capacity
  EXPECT_STREQ(s.GetText(), "abc");

  room = s.GetBuffer(2);  // below the capacity: the same buffer
  EXPECT_EQ(room, s.GetString());
  room[0] = 'x';
  // The buffer still holds "xbc" at this point; the explicit length puts the terminator behind the
  // "x".
  s.ReleaseBuffer(1);
  EXPECT_STREQ(s.GetText(), "x");

  // A request for n units makes room for n + 1, so the recount can return all ten characters.
  // Without an argument ReleaseBuffer recounts as it does for -1.
  std::strcpy(s.GetBuffer(10), "0123456789");
  s.ReleaseBuffer();
  EXPECT_STREQ(s.GetText(), "0123456789");

  EString none;
  none.ReleaseBuffer(5);  // no buffer: nothing to terminate
  EXPECT_EQ(none.GetLength(), 0u);
}

TEST(StringTest, RefusedMemoryLeavesAnEmptyString) {
  EString s("keep");
  // A refused request also loses the old text: pointer, length and capacity all fall back to
  // nothing. Whoever still needs the text after a null result must have kept a copy.
  EXPECT_EQ(s.GetBuffer(0x7FFFFFF0u), nullptr);
  EXPECT_EQ(s.GetString(), nullptr);
  EXPECT_EQ(s.GetLength(), 0u);
  EXPECT_EQ(s.GetCapacity(), 0u);
  // Callers pair GetBuffer with ReleaseBuffer, so the second call must do nothing when the first
  // one failed. The append after it shows that the string can be used again.
  s.ReleaseBuffer(3);
  s += "again";
  EXPECT_STREQ(s.GetText(), "again");
}

TEST(StringTest, LeftAndMiddle) {
  const EString abc("abc");
  // A count of -1 runs to the end, and a count that is too large is cut to what is left: start 1
  // with count 10 gives "bc". A start at or behind the length gives an empty text and no error.
  struct Case {
    std::uint32_t start;
    std::int32_t count;
    const char* expected;
  } cases[] = {
      {3, -1, ""}, {1, 10, "bc"}, {0, -1, "abc"}, {1, 1, "b"}, {5, 1, ""}, {2, 0, ""}, {0, 3, "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(abc.Middle(c.start, c.count).GetText(), c.expected) << c.start << "," << c.count;
  }
  EXPECT_STREQ(abc.Left(10).GetText(), "abc");
  EXPECT_STREQ(abc.Left(2).GetText(), "ab");
  // An empty piece has no buffer at all, so GetString is null here while GetText would give "".
  EXPECT_EQ(abc.Left(0).GetString(), nullptr);
  EXPECT_EQ(EString().Middle(0, 2).GetString(), nullptr);
  EWideString wide(u"wide");
  EWideString part = wide.Middle(1, 2);
  EXPECT_EQ(part, u"id");
  EXPECT_STREQ(part.GetClassName(), "EWideString");
}

TEST(StringTest, Compare) {
  // The result is the difference of the first two units that differ, with the end counting as 0:
  // "abc" against "abcd" gives 0 - 'd'. A null text counts as empty. Bytes are compared as signed
  // here, so 0xE3 enters as -29 and sorts before "a".
  struct Case {
    const char* own;
    const char* text;
    int expected;
  } cases[] = {
      {"abc", "abcd", -'d'}, {"abc", "abc", 0}, {"", "x", -'x'},      {nullptr, "x", -'x'},     {"abc", nullptr, 'a'},
      {nullptr, nullptr, 0}, {"abd", "abc", 1}, {"abcd", "abc", 'd'}, {"\xE3", "a", -29 - 'a'},
  };
  for (const Case& c : cases) EXPECT_EQ(EString(c.own).Compare(c.text), c.expected) << c.own << "/" << c.text;
  // 16-bit units compare unsigned.
  EXPECT_EQ(EWideString(u"\xFF21").Compare(u"a"), 0xFF21 - 'a');
  EXPECT_EQ(EWideString(u"ab").Compare(u"abc"), -'c');
  EXPECT_TRUE(EString("abc") == "abc");
  EXPECT_FALSE(EString("abc") == EString("abd"));
  // Equality covers the whole length, so an embedded 0 does not end it: the three units below
  // differ from the single "a" that they begin with.
  EXPECT_TRUE(EString("a\0b", 3) == EString("a\0b", 3));
  EXPECT_FALSE(EString("a\0b", 3) == EString("a"));
}

TEST(StringTest, CompareNoCaseFoldsOnlyAscii) {
  EXPECT_EQ(EString("ABC").CompareNoCase("abc"), 0);
  EXPECT_LT(EString("abc").CompareNoCase("ABD"), 0);
  EXPECT_EQ(EString("ab").CompareNoCase("ABc"), -'C');
  // A string without a buffer gives the fixed value -1 against a text, not a difference of units.
  EXPECT_EQ(EString().CompareNoCase("x"), -1);
  EXPECT_EQ(EString().CompareNoCase(nullptr), 0);
  // U+00E9 and U+00C9 differ only in case, which is not folded.
  EXPECT_NE(EString("\xC3\xA9").CompareNoCase("\xC3\x89"), 0);
  EXPECT_GT(EString("\xC3\xA9").CompareNoCase("a"), 0);  // bytes taken as unsigned

  // Letters are folded to upper case, which decides how they sort against the characters between
  // "Z" and "a": "[" against "a" gives 91 - 65 = 26, where folding to lower case would give 91 -
  // 97 = -6.
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {nullptr, "x", -1},    {nullptr, "", 0},          {nullptr, nullptr, 0}, {"x", nullptr, 1},     {"", nullptr, 0},
      {"Hello", "hELLO", 0}, {"abc", "abd", 'C' - 'D'}, {"ab", "abc", -'C'},   {"[", "a", '[' - 'A'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareNoCase(c.a, c.b), c.expected) << (c.a ? c.a : "null") << "/" << (c.b ? c.b : "null");
    // A null text converts to a string without a buffer, so the null rows reach the 16-bit
    // overload as null pointers too.
    EWideString a(c.a), b(c.b);
    EXPECT_EQ(CompareNoCase(a.GetString(), b.GetString()), c.expected);
  }
  EXPECT_NE(CompareNoCase(u"\x00E9", u"\x00C9"), 0);
}

TEST(StringTest, SearchTrimAndDirectory) {
  EString s("one two two");
  EXPECT_EQ(s.Find("two"), 4);
  EXPECT_EQ(s.Find("three"), -1);
  EXPECT_EQ(s.Find("one two two!"), -1);
  EXPECT_EQ(EString("").Find("x"), -1);
  // Without a buffer nothing is found, not even the empty text.
  EXPECT_EQ(EString().Find(""), -1);

  EWideString w(u"a.b.c");
  EXPECT_EQ(w.Find(u'.'), 1);
  // The second argument is where the search starts, but the result still counts from the front of
  // the string. A start behind the end gives -1.
  EXPECT_EQ(w.Find(u'.', 2), 3);
  EXPECT_EQ(w.Find(u'.', 4), -1);
  EXPECT_EQ(w.Find(u'a', 9), -1);

  EWideString t(u" \t\r\n x y");
  t.TrimLeft();
  EXPECT_EQ(t, u"x y");
  EXPECT_EQ(t.GetLength(), 3u);
  // Control units such as 0x01 are trimmed like blanks. When nothing is left the buffer stays and
  // holds just a terminator, whereas a string that had no buffer stays null.
  EWideString blank(u" \x01 ");
  blank.TrimLeft();
  EXPECT_EQ(blank.GetLength(), 0u);
  ASSERT_NE(blank.GetString(), nullptr);
  EXPECT_EQ(blank.GetString()[0], 0);
  EWideString none;
  none.TrimLeft();
  EXPECT_EQ(none.GetString(), nullptr);

  // The directory runs up to and including the last separator of either kind, so a name can be
  // appended directly; without a separator it is empty.
  EXPECT_STREQ(EString("dir\\sub/file.txt").GetFileDirectory().GetText(), "dir\\sub/");
  EXPECT_STREQ(EString("file.txt").GetFileDirectory().GetText(), "");
  EXPECT_STREQ(EString("/").GetFileDirectory().GetText(), "/");
}

TEST(StringTest, RightDrivePrefixAndCombinePath) {
  const EString abc("abc");
  EXPECT_STREQ(abc.Right(2).GetText(), "bc");
  EXPECT_STREQ(abc.Right(3).GetText(), "abc");
  EXPECT_STREQ(abc.Right(9).GetText(), "abc");
  EXPECT_EQ(abc.Right(0).GetLength(), 0u);
  EXPECT_EQ(EString().Right(1).GetString(), nullptr);

  // The prefix is everything up to the first colon, colon included, and may be longer than one
  // letter. A separator ahead of the colon means that there is no drive.
  struct DriveCase {
    const char* path;
    const char* drive;
  } drives[] = {
      {"D:\\game\\", "D:"}, {"D:", "D:"}, {"ab:c/d", "ab:"}, {"\\a:b", ""}, {"sub/a:b", ""}, {"plain", ""}, {"", ""},
  };
  for (const DriveCase& c : drives) EXPECT_STREQ(EString(c.path).DrivePrefix().GetText(), c.drive) << c.path;

  // A name with its own drive replaces the directory, and one that starts with a separator keeps
  // only the directory's drive prefix. Other names are appended, with a separator put between
  // where a non-empty directory lacks one. An empty or null name gives the directory unchanged.
  struct CombineCase {
    const char* directory;
    const char* name;
    const char* combined;
  } combinations[] = {
      // The worked examples of a file in D:\game\ opening names beside it.
      {"D:\\game\\", "sub\\a.txt", "D:\\game\\sub\\a.txt"},
      {"D:\\game\\", "\\x.txt", "D:\\x.txt"},
      {"D:\\game\\", "E:\\y.txt", "E:\\y.txt"},
      {"D:\\game\\", "", "D:\\game\\"},
      {"D:\\game\\", nullptr, "D:\\game\\"},
      {"D:/game/", "/x.txt", "D:/x.txt"},
      {"D:\\game\\", "E:y.txt", "E:y.txt"},
      {"D:\\game\\", "sub\\a:b", "D:\\game\\sub\\a:b"},  // a colon after a separator is no drive
      {"D:\\game", "a.txt", "D:\\game\\a.txt"},
      {"dir/", "a.txt", "dir/a.txt"},
      {"", "a.txt", "a.txt"},
      {"", "\\x.txt", "\\x.txt"},
      {"\\\\server\\share\\", "\\x.txt", "\\x.txt"},  // a separator before any colon: no drive
      {"/home/game/", "data/a.bin", "/home/game/data/a.bin"},
  };
  for (const CombineCase& c : combinations) {
    EXPECT_STREQ(EString::CombinePath(EString(c.directory), c.name).GetText(), c.combined)
        << c.directory << " + " << (c.name != nullptr ? c.name : "(null)");
  }
}

TEST(StringTest, PathScansSkipTrailBytes) {
  // Kept in a named local so that it lives until the end of the test. The expected texts need 0x95
  // to count as a lead byte, because 0x5C on its own is the backslash.
  ShiftJisLeadBytes shiftJis;
  // "表" is 0x95 0x5C in Shift-JIS: its trail byte is no separator.
  const EString table("D:\\game\\\x95\x5C");
  EXPECT_STREQ(EString::CombinePath(table, "a.txt").GetText(), "D:\\game\\\x95\x5C\\a.txt");
  EXPECT_STREQ(EString::CombinePath(table + "\\", "a.txt").GetText(), "D:\\game\\\x95\x5C\\a.txt");
  // If the trail byte counted as a separator, it would stand ahead of the colon and the prefix
  // would come out empty.
  EXPECT_STREQ(EString("\x95\x5C:x").DrivePrefix().GetText(), "\x95\x5C:");
  EXPECT_FALSE(table.EndsInSeparator());
  EXPECT_TRUE((table + "\\").EndsInSeparator());
  // Two double-byte characters in a row: stepping over both pairs from the front shows that the
  // last 0x5C belongs to a character.
  EXPECT_FALSE(EString("D:\\\x95\x5C\x95\x5C").EndsInSeparator());
}

TEST(StringTest, EndsInSeparator) {
  const std::pair<const char*, bool> cases[] = {
      {"", false}, {"a", false}, {"D:", false}, {"\\", true}, {"/", true}, {"D:\\game\\", true}, {"game/", true},
  };
  for (const auto& [text, ends] : cases) EXPECT_EQ(EString(text).EndsInSeparator(), ends) << text;
}

TEST(StringTest, ConversionThroughTheSystemCodePage) {
  // The literal is split behind \x00DF because a hexadecimal escape takes in as many hex digits as
  // follow, and the "e" would become part of it.
  const char16_t* wide =
      u"Gr\x00FC\x00DF"
      u"e file.txt";
  EString narrow(wide);
  // The round trip gives the same text only if the system code page can hold both non-ASCII
  // letters. The length afterwards is 14 units, however many bytes those letters take in the
  // narrow form.
  EWideString back(narrow);
  EXPECT_EQ(back, wide);
  EXPECT_EQ(back.GetLength(), 14u);
  EXPECT_EQ(back.GetCapacity(), 14u + 7 + 1);

  // Only part of the text, by length; null texts give empty strings.
  EXPECT_STREQ(EString(u"abcdef", 3).GetText(), "abc");
  EXPECT_EQ(Narrow(EWideString("abcdef", 2)), "ab");
  EXPECT_EQ(EString(static_cast<const char16_t*>(nullptr)).GetString(), nullptr);
  EXPECT_EQ(EWideString(static_cast<const char*>(nullptr), -1).GetString(), nullptr);
  EString empty(u"");
  EXPECT_EQ(empty.GetCapacity(), 1u);

  EString assigned("old");
  assigned = u"new text";
  EXPECT_STREQ(assigned.GetText(), "new text");
  // Assigning a null 16-bit text leaves a buffer of capacity 1, while constructing from one leaves
  // none.
  assigned = static_cast<const char16_t*>(nullptr);
  EXPECT_EQ(assigned.GetCapacity(), 1u);
  EXPECT_STREQ(assigned.GetString(), "");
  EWideString wideAssigned;
  wideAssigned = "narrow";
  EXPECT_EQ(wideAssigned, u"narrow");
  wideAssigned = EString("object");
  EXPECT_EQ(wideAssigned, u"object");
  assigned = EWideString(u"back");
  EXPECT_STREQ(assigned.GetText(), "back");
}

TEST(StringTest, DecimalAndHexadecimalTextsMatchPrintf) {
  // The smallest value is written as a subtraction because 2147483648 does not fit an int. It is
  // also the one value whose negation does not fit 32 bits, which a digit loop has to cope with.
  const std::int32_t values[] = {
      0, 1, -1, 9, 10, -10, 99, 100, 12345, 999999999, 1000000000, 2147483647, -2147483647 - 1, -305419896};
  for (std::int32_t value : values) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%d", value);
    EXPECT_EQ(Narrow(EWideString(value)), expected);
    // %X takes an unsigned argument, so negative values appear in two's complement: -305419896 is
    // -0x12345678 and prints as EDCBA988.
    std::snprintf(expected, sizeof expected, "%08X", static_cast<unsigned>(value));
    EXPECT_STREQ(EString::HexString(static_cast<std::uint32_t>(value)).GetText(), expected);
    EXPECT_EQ(Narrow(EWideString::HexString(static_cast<std::uint32_t>(value))), expected);
  }
  EXPECT_STREQ(EString::HexString(31).GetText(), "0000001F");
  EXPECT_EQ(EString::HexString(31).GetLength(), 8u);
}

// printf's nine-digit fixed form with the trailing zeros dropped (the point stays).
std::string PrintfReal(double value) {
  // Large enough for the values used below, which have at most ten digits ahead of the point;
  // snprintf would cut a much larger number.
  char text[64];
  std::snprintf(text, sizeof text, "%.9f", value);
  // Removing zeros from the end needs no check for an empty string, because the point stops it: 3
  // gives "3.000000000" and then "3.".
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  return s;
}

TEST(StringTest, RealTexts) {
  // Nine decimals are kept and rounded, so 0.9999999999 becomes "1." and 1e-10 becomes "0.".
  // Values too large give "0.0" with their sign: times 10^9, 9.3e9 passes 2^63, about 9.22e18,
  // while 9e9 stays below it.
  struct Case {
    double value;
    const char* expected;
  } cases[] = {
      {3.0, "3."},
      {0.125, "0.125"},
      {1e10, "0.0"},
      {5.0, "5."},
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {0.0, "0."},
      {-1e10, "-0.0"},
      {1e-10, "0."},
      {0.9999999999, "1."},
      {9.3e9, "0.0"},
      {9e9, "9000000000."},
      {1.000000001, "1.000000001"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(EString(c.value).GetText(), c.expected) << c.value;
    EXPECT_EQ(Narrow(EWideString(c.value)), c.expected) << c.value;
  }
  // Where rounding half up on the scaled value and printf's exact rounding agree.
  const double agreeing[] = {0.1,         0.2,      0.3,  1.5,   2.75, 3.14159, 123.456,
                             1234567.875, 0.000001, 42.0, 8.5e9, -0.1, -7.0625, 2.5e-9};
  // One side is a std::string, so the contents are compared and not the pointers.
  for (double value : agreeing) EXPECT_EQ(EString(value).GetText(), PrintfReal(value)) << value;
}

TEST(StringTest, DetectRadix) {
  // A trailing H means 16 and a trailing O means 8, in either case; otherwise a leading number
  // means 10, whatever follows it. The result is -1 when no digit comes after at most one sign. A
  // point in front of the first digit is accepted only with allowPoint.
  struct Case {
    const char16_t* text;
    bool allowPoint;
    int expected;
  } cases[] = {
      {u"0FFH", false, 16}, {u"17O", false, 8},    {u"-12", false, 10}, {u"", false, -1},    {u"x", false, -1},
      {u"12x", false, 10},  {u" 1 2 ", false, 10}, {u"+-1", false, -1}, {u"1.5", false, 10}, {u".5", false, -1},
      {u".5", true, 10},    {u"-", false, -1},     {u"ffh", false, 16}, {u"7o", false, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(EWideString(c.text).DetectRadix(c.allowPoint), c.expected) << Narrow(c.text);
}

TEST(StringTest, AsIntegerMatchesStrtol) {
  struct Case {
    const char* text;
    int radix;
  } cases[] = {
      {"12", 8},  {"12", 10},         {"-12", 10},         {"+7f", 16}, {"FF", 16},
      {"777", 8}, {"2147483647", 10}, {"-2147483648", 10}, {"0", 10},   {"101", 2},
  };
  for (const Case& c : cases) {
    // Starts as true so that the check after the call proves that success clears the flag.
    bool failed = true;
    EXPECT_EQ(EWideString(c.text).AsInteger(true, c.radix, &failed),
              static_cast<std::int32_t>(std::strtoll(c.text, nullptr, c.radix)))
        << c.text;
    EXPECT_FALSE(failed) << c.text;
  }
  bool failed = false;
  EXPECT_EQ(EWideString("12").AsInteger(true, 8, &failed), 10);
  // A decimal digit too large for the radix is a failure, unlike other units, which merely end the
  // number.
  EWideString("19").AsInteger(true, 8, &failed);
  EXPECT_TRUE(failed);
  // The failure value is also the correct result for "-2147483648", so only the flag tells the two
  // apart.
  EXPECT_EQ(EWideString("").AsInteger(true, 10, &failed), -2147483647 - 1);
  EXPECT_TRUE(failed);
  EXPECT_EQ(EWideString("x").AsInteger(true, 10, &failed), -2147483647 - 1);
  EXPECT_TRUE(failed);
  // Blanks are skipped; another unit ends the number without failure.
  EXPECT_EQ(EWideString(" 1 2 ;9").AsInteger(true, 10, &failed), 12);
  EXPECT_FALSE(failed);
  // H is no hexadecimal digit, so it ends the number and the suffix needs no removal beforehand.
  EXPECT_EQ(EWideString("0FFH").AsInteger(true, 16, &failed), 255);
  EXPECT_FALSE(failed);
  // A sign only while allowed and before the first digit.
  EXPECT_EQ(EWideString("-5").AsInteger(false, 10, &failed), -2147483647 - 1);
  EXPECT_TRUE(failed);
  // Behind a digit the minus is no sign any more; it ends the number like any other foreign unit.
  EXPECT_EQ(EWideString("5-3").AsInteger(true, 10, &failed), 5);
  // A point ends an integer: only AsReal reads a fraction.
  EXPECT_EQ(EWideString("1.5").AsInteger(true, 10, &failed), 1);
  EXPECT_FALSE(failed);
  // 32-bit wrapping arithmetic.
  EXPECT_EQ(EWideString("4294967297").AsInteger(true, 10, &failed), 1);
  // An odd radix keeps the value right too.
  EXPECT_EQ(EWideString("21").AsInteger(true, 3), 7);
}

TEST(StringTest, AsRealMatchesStrtod) {
  const char* texts[] = {"3.25", "-0.5", "12", "+1.125", "0.001", "123456.789", "-98.6"};
  for (const char* text : texts) {
    bool failed = true;
    EXPECT_DOUBLE_EQ(EWideString(text).AsReal(10, &failed), std::strtod(text, nullptr)) << text;
    EXPECT_FALSE(failed);
  }
  bool failed = false;
  // Digits behind the point are weighted by the radix: 8/16 = 0.5.
  EXPECT_DOUBLE_EQ(EWideString("1.8").AsReal(16, &failed), 1.5);
  EXPECT_DOUBLE_EQ(EWideString(" 2 . 5 x").AsReal(10, &failed), 2.5);
  EXPECT_FALSE(failed);
  EXPECT_DOUBLE_EQ(EWideString("1.5.5").AsReal(10, &failed), 1.5);
  // The digit check covers the fraction too: 9 is no octal digit.
  EWideString("1.9").AsReal(8, &failed);
  EXPECT_TRUE(failed);
  // A point alone is no number; at least one digit is needed.
  EWideString(".").AsReal(10, &failed);
  EXPECT_TRUE(failed);
}

}  // namespace

#include "text/NameFold.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/NameCompare.h"
#include "text/EWideString.h"

namespace {

bool HeldAsOne(const char16_t* a, const char16_t* b) { return CompareNamesAsWindows(EWideString(a), EWideString(b)) == 0; }

}  // namespace

TEST(NameFoldTest, NamesEqualOnceUpperCasedAreOneName) {
  const std::pair<const char16_t*, const char16_t*> one[] = {
      {u"Readme.txt", u"README.TXT"}, {u"\u00C4.txt", u"\u00E4.txt"},  // Ä ä
      {u"\uFF21", u"\uFF41"},                                          // full-width Ａ ａ
      {u"\u03A3\u039F\u03A6\u0399\u0391", u"\u03C3\u03BF\u03C6\u03B9\u03B1"},  // ΣΟΦΙΑ σοφια
      {u"\u0416\u0401", u"\u0436\u0451"},                                      // ЖЁ жё
      {u"\u00FF", u"\u0178"},                                                  // ÿ Ÿ
  };
  for (auto [a, b] : one) EXPECT_TRUE(HeldAsOne(a, b)) << EWideString(a).GetLength();
  const std::pair<const char16_t*, const char16_t*> two[] = {
      {u"stra\u00DFe", u"STRASSE"},  // ß is one unit and stays itself
      {u"a", u"a "},
      {u"\u00C4", u"A\u0308"},  // composed and decomposed are different units
      {u"\uFF21", u"A"},
  };
  for (auto [a, b] : two) EXPECT_FALSE(HeldAsOne(a, b));
  EXPECT_LT(CompareNamesAsWindows(EWideString(u"a"), EWideString(u"B")), 0);
}

// Where the system has a comparison of its own (Windows, Wine), the library's table agrees with
// it on every pair of units in the blocks where names are written in letters of two cases.
TEST(NameFoldTest, TableAgreesWithTheSystemComparison) {
  char16_t probe = u'a', other = u'A';
  int order = 0;
  if (!platform::CompareNamesIgnoringCase(&probe, 1, &other, 1, order))
    GTEST_SKIP() << "the system has no case-insensitive name comparison";
  const std::pair<char16_t, char16_t> blocks[] = {{0x0020, 0x024F}, {0x0370, 0x03FF}, {0x0400, 0x04FF}, {0xFF01, 0xFF5E}};
  int disagreements = 0;
  for (auto [first, last] : blocks) {
    for (char16_t a = first; a <= last; ++a) {
      for (char16_t b = first; b <= last; ++b) {
        ASSERT_TRUE(platform::CompareNamesIgnoringCase(&a, 1, &b, 1, order));
        bool table = UpperCaseUnit(a) == UpperCaseUnit(b);
        if ((order == 0) != table && ++disagreements <= 20)
          ADD_FAILURE() << std::hex << "U+" << unsigned(a) << " and U+" << unsigned(b) << ": system "
                        << (order == 0 ? "equal" : "different") << ", table " << (table ? "equal" : "different");
      }
    }
  }
  EXPECT_EQ(disagreements, 0);
}

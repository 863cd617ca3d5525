#include "archive/EntryName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/EString.h"

TEST(EntryNameTest, RefusesNamesThatLeaveOrMisnameTheTargetOrThatWindowsCannotCreate) {
  const char* refused[] = {nullptr, "", ".", "..", "...", ".. ", ". .", " ", "a/b", "a\\b", "/abs", "C:x",
                           "x:", "tab\tname", "bell\x07", "del\x7f", "CON", "con", "Nul.txt", "aux.tar.gz", "PRN",
                           "COM1", "lpt9.log", "CON ", "conin$", "CONOUT$.x", "clock$",
                           // Not creatable on Windows: reserved characters, a final dot or space.
                           "b?.txt", "*.dat", "a<b", "a>b", "a|b", "say\"hi\"", "a.", "x .", "name "};
  for (const char* name : refused) EXPECT_FALSE(IsSafeEntryName(name)) << (name != nullptr ? name : "(null)");
  const char* accepted[] = {"a.txt",     ".hidden", "a..b",         "CONSOLE",      "COM10", "LPT",
                            "nulls.txt", "x.con",   "ネムリカ.txt", "space inside", "COMA",  "~patch.txt"};
  for (const char* name : accepted) EXPECT_TRUE(IsSafeEntryName(name)) << name;
  // Superscript digits are digits to Windows in device names, in whatever code page they come.
  for (const char16_t* name : {u"COM\u00B9", u"com\u00B2.txt", u"LPT\u00B3", u"lpt\u00B9 .log"})
    EXPECT_FALSE(IsSafeEntryName(EString(name).GetText())) << EString(name).GetText();
  EXPECT_TRUE(IsSafeEntryName(EString(u"COM\u00B9\u00B9").GetText()));
}

TEST(EntryNameTest, ComponentsLongerThanWindowsAllowsAreRefused) {
  EXPECT_TRUE(IsSafeEntryName(std::string(255, 'a').c_str()));
  EXPECT_FALSE(IsSafeEntryName(std::string(256, 'a').c_str()));
  // Counted in UTF-16 units, not bytes (255 characters of two bytes each in UTF-8).
  EString accented(std::u16string(255, u'\u00E9').c_str());
  EXPECT_TRUE(IsSafeEntryName(accented.GetText()));
  EXPECT_FALSE(IsSafeEntryName((std::string(accented.GetText()) + "a").c_str()));
  // A character beyond U+FFFF takes two units.
  EXPECT_FALSE(IsSafeEntryName((std::string(254, 'a') + "\U0001F600").c_str()));
}

TEST(EntryNameTest, NamesThatWindowsHoldsAsOneAreFound) {
  struct Case {
    std::vector<const char16_t*> names;
    std::size_t first, second;  // equal: none held as one
  };
  const Case cases[] = {
      {{u"a.txt", u"Readme.txt", u"b", u"README.TXT"}, 1, 3},
      {{u"\u00C4.txt", u"x", u"\u00E4.txt"}, 0, 2},
      {{u"\uFF21", u"\uFF41"}, 0, 1},
      {{u"data", u"DATA"}, 0, 1},
      {{u"same", u"same"}, 0, 1},
      {{u"stra\u00DFe", u"STRASSE", u"a", u"b", u"\u00C9", u"E"}, 0, 0},
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    // The names as the system code page has them.
    std::vector<EString> held(c.names.begin(), c.names.end());
    std::vector<const char*> names;
    for (const EString& name : held) names.push_back(name.GetText());
    std::size_t first = 99, second = 99;
    bool found = FindNamesHeldAsOne(names, first, second);
    EXPECT_EQ(found, c.first != c.second) << c.names.size();
    if (found) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(second, c.second);
    }
  }
}

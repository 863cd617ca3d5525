#include "archive/EntryName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(EntryNameTest, RefusesNamesThatLeaveOrMisnameTheTargetOrThatWindowsCannotCreate) {
  const char* refused[] = {nullptr, "", ".", "..", "...", ".. ", ". .", " ", "a/b", "a\\b", "/abs", "C:x",
                           "x:", "tab\tname", "bell\x07", "del\x7f", "CON", "con", "Nul.txt", "aux.tar.gz", "PRN",
                           "COM1", "lpt9.log", "CON ", "conin$", "CONOUT$.x", "clock$",
                           // Not creatable on Windows: reserved characters, a final dot or space.
                           "b?.txt", "*.dat", "a<b", "a>b", "a|b", "say\"hi\"", "a.", "x .", "name ",
                           // Superscript digits are digits to Windows in device names.
                           "COM\u00B9", "com\u00B2.txt", "LPT\u00B3", "lpt\u00B9 .log"};
  for (const char* name : refused) EXPECT_FALSE(IsSafeEntryName(name)) << (name != nullptr ? name : "(null)");
  const char* accepted[] = {"a.txt",     ".hidden", "a..b",         "CONSOLE",      "COM10", "LPT",
                            "nulls.txt", "x.con",   "ネムリカ.txt", "space inside", "COMA",  "~patch.txt",
                            "COM\u00B9\u00B9", "COM\u2074"};
  for (const char* name : accepted) EXPECT_TRUE(IsSafeEntryName(name)) << name;
}

TEST(EntryNameTest, ComponentsLongerThanWindowsAllowsAreRefused) {
  EXPECT_TRUE(IsSafeEntryName(std::string(255, 'a').c_str()));
  EXPECT_FALSE(IsSafeEntryName(std::string(256, 'a').c_str()));
  // Counted in UTF-16 units, not bytes: 255 three-byte characters are 255 units.
  std::string japanese;
  for (int i = 0; i < 255; ++i) japanese += "\u30CD";
  EXPECT_TRUE(IsSafeEntryName(japanese.c_str()));
  EXPECT_FALSE(IsSafeEntryName((japanese + "a").c_str()));
  // A character beyond U+FFFF takes two units.
  EXPECT_FALSE(IsSafeEntryName((std::string(254, 'a') + "\U0001F600").c_str()));
}

TEST(EntryNameTest, NamesThatWindowsHoldsAsOneAreFound) {
  struct Case {
    std::vector<const char*> names;
    std::size_t first, second;  // equal: none held as one
  };
  const Case cases[] = {
      {{"a.txt", "Readme.txt", "b", "README.TXT"}, 1, 3},
      {{"\u00C4.txt", "x", "\u00E4.txt"}, 0, 2},
      {{"\uFF21", "\uFF41"}, 0, 1},
      {{"data", "DATA"}, 0, 1},
      {{"same", "same"}, 0, 1},
      {{"stra\u00DFe", "STRASSE", "a", "b", "\u00C9", "E"}, 0, 0},
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    std::size_t first = 99, second = 99;
    bool found = FindNamesHeldAsOne(c.names, first, second);
    EXPECT_EQ(found, c.first != c.second) << c.names.size();
    if (found) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(second, c.second);
    }
  }
}

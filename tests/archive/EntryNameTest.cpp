#include "archive/EntryName.h"

#include <gtest/gtest.h>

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
}

/*
 * Feeds whole command lines, program name included, to the parser of the unattended switches and
 * checks both results: the return value, which says whether /S was given, and the options it fills
 * in. Each table row starts with fresh options.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/UnattendedRun.h"

namespace {

TEST(UnattendedOptionsTest, ReadsTheSwitchesAndTakesTheRestOfTheLineAsDirectory) {
  const struct {
    const char* line;
    bool silent;
    const char* directory;  // null: no /D=
    const char* log;        // null: no /LOG=
  } cases[] = {
      {"patch.exe", false, nullptr, nullptr},
      {"\"C:\\Down loads\\patch.exe\" /S", true, nullptr, nullptr},
      {"patch.exe /s /D=C:\\Program Files\\ネムリカ  ", true, "C:\\Program Files\\ネムリカ", nullptr},
      {"patch.exe /S /LOG=\"C:\\my logs\\p.log\" /D=\"D:\\a b\"", true, "D:\\a b", "C:\\my logs\\p.log"},
      // Whatever follows /D= belongs to the directory, switches included.
      {"patch.exe /D=C:\\X /S", false, "C:\\X /S", nullptr},
      {"patch.exe /LOG=out.txt", false, nullptr, "out.txt"},
      // As Windows quotes an argument with spaces.
      {"patch.exe /S \"/D=C:\\My Games\\X\"", true, "C:\\My Games\\X", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    UnattendedOptions options;
    EXPECT_EQ(ParseUnattendedOptions(c.line, options), c.silent);
    EXPECT_EQ(options.hasDirectory, c.directory != nullptr);
    // An absent switch must leave its string empty as well as its flag false.
    EXPECT_EQ(options.directory, c.directory != nullptr ? c.directory : "");
    EXPECT_EQ(options.hasLog, c.log != nullptr);
    EXPECT_EQ(options.logPath, c.log != nullptr ? c.log : "");
    EXPECT_FALSE(options.checkOnly);
  }
  // /CHECK stands before /D= because the directory takes the rest of the line; after it, the
  // switch would become part of the path.
  UnattendedOptions check;
  EXPECT_TRUE(ParseUnattendedOptions("patch.exe /S /CHECK /D=C:\\X", check));
  EXPECT_TRUE(check.checkOnly);
  EXPECT_EQ(check.directory, "C:\\X");
}

}  // namespace

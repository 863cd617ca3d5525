// The path forms that the Windows layer hands to the file functions, checked as text (so
// everywhere: Wine does not enforce the plain form's length limit).
#include <gtest/gtest.h>

#include <string>

#include "platform/PathForm.h"

namespace {

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(PathFormTest, AbsolutePathsTakeTheExtendedLengthFormAndOthersStayAsTheyAre) {
  struct Case {
    std::u16string given, expected;
    bool absolute;
  };
  const Case cases[] = {
      {u"C:\\Games\\X\\a.dat", u"\\\\?\\C:\\Games\\X\\a.dat", true},
      {u"d:\\", u"\\\\?\\d:\\", true},
      {u"\\\\server\\share\\game\\a.dat", u"\\\\?\\UNC\\server\\share\\game\\a.dat", true},
      // Already in a form of the system's own.
      {u"\\\\?\\C:\\Games\\a.dat", u"\\\\?\\C:\\Games\\a.dat", true},
      {u"\\\\?\\UNC\\server\\share\\a", u"\\\\?\\UNC\\server\\share\\a", true},
      {u"\\\\.\\pipe\\x", u"\\\\.\\pipe\\x", true},
      // Not absolute: relative, rooted without a drive, relative to a drive's current directory.
      {u"game\\a.dat", u"game\\a.dat", false},
      {u"\\Games\\a.dat", u"\\Games\\a.dat", false},
      {u"C:a.dat", u"C:a.dat", false},
      {u"C:", u"C:", false},
      {u"", u"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ExtendedLengthPath(c.given), c.expected) << Narrow(c.given);
    EXPECT_EQ(platform::IsAbsoluteWindowsPath(c.given), c.absolute) << Narrow(c.given);
  }
}

}  // namespace

/*
 * Checks the XML text of a patch identity in both directions, and the digest computed over a file.
 * The reading tests hand in a default-built identity whose fields already hold usable values, so a
 * parse shows either what the text replaced or that nothing moved. A refused text must leave the
 * object as it was.
 */
#include "app/PatchIdentity.h"

#include <gtest/gtest.h>

#include <string>

#include "system/EMemoryFile.h"

namespace {

Status Parse(const std::string& text, PatchIdentity& identity) {
  return ParsePatchIdentity(text.data(), static_cast<std::uint32_t>(text.size()), identity);
}

TEST(PatchIdentityTest, WrittenIdentityReadsBackWithJapaneseTexts) {
  PatchIdentity written;
  written.title = "ネムリカ 体験版";
  written.version = "2.10";
  // Raw angle brackets or a raw ampersand would break the XML, so the key comes back equal only
  // when the writer escapes them and the reader undoes it.
  written.key = "SOFTWARE\\Studio\\ネムリカ <体験版> & more";
  written.year = "2003";
  written.maker = "制作所 \"α\"";
  // The leading zero has to be written out: a digest of seven digits is refused on reading.
  written.digest = 0x0A1B2C3D;
  std::string text = FormatPatchIdentity(written);
  EXPECT_EQ(text.rfind("<?xml", 0), 0u) << text;
  EXPECT_NE(text.find("<digest algorithm=\"CRC-32\">0A1B2C3D</digest>"), std::string::npos) << text;
  PatchIdentity read;
  ASSERT_TRUE(Parse(text, read).IsOk());
  EXPECT_EQ(read.title, written.title);
  EXPECT_EQ(read.version, written.version);
  EXPECT_EQ(read.key, written.key);
  EXPECT_EQ(read.year, written.year);
  EXPECT_EQ(read.maker, written.maker);
  EXPECT_EQ(read.digest, written.digest);
}

TEST(PatchIdentityTest, MissingElementsKeepTheDefaults) {
  PatchIdentity identity;
  // The blanks around the version are trimmed, and the comment is skipped.
  ASSERT_TRUE(Parse("<patchinfo>\n  <version> 1.02 </version>\n  <!-- a note -->\n</patchinfo>", identity).IsOk());
  EXPECT_EQ(identity.version, "1.02");
  EXPECT_EQ(identity.title, "ネムリカ");
  EXPECT_EQ(identity.key, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ネムリカ");
  EXPECT_EQ(identity.year, patchNoticeYear);
  EXPECT_EQ(identity.maker, patchNoticeMaker);
  EXPECT_FALSE(identity.digest.has_value());
  // Without a declaration the key's backslashes are still plain characters.
  ASSERT_TRUE(
      Parse("<patchinfo><key>SOFTWARE\\n\\t</key><digest algorithm=\"CRC-32\">cbf43926</digest></patchinfo>", identity)
          .IsOk());
  EXPECT_EQ(identity.key, "SOFTWARE\\n\\t");
  // Lowercase hex digits give the same value as uppercase ones.
  EXPECT_EQ(identity.digest, 0xCBF43926u);
}

TEST(PatchIdentityTest, UnusableIdentitiesAreRefusedAndChangeNothing) {
  const char* cases[] = {
      "",
      "not XML at all <",
      "<other><title>x</title></other>",
      "<patchinfo><title></title></patchinfo>",
      "<patchinfo><title>a&#9;b</title></patchinfo>",
      "<patchinfo><digest>CBF43926</digest></patchinfo>",
      "<patchinfo><digest algorithm=\"SHA-256\">CBF43926</digest></patchinfo>",
      "<patchinfo><digest algorithm=\"CRC-32\">CBF4392</digest></patchinfo>",
      "<patchinfo><digest algorithm=\"CRC-32\">CBF4392G</digest></patchinfo>",
      "<patchinfo><version>9</version><digest algorithm=\"CRC-32\">CBF439261</digest></patchinfo>",
  };
  // The last text sets version 9 before its nine-digit digest fails, so a reader that stored
  // fields as it met them would be caught by the version check.
  for (const char* text : cases) {
    PatchIdentity identity;
    EXPECT_TRUE(Parse(text, identity).Failed()) << text;
    EXPECT_EQ(identity.version, patchVersion) << text;
    EXPECT_FALSE(identity.digest.has_value()) << text;
  }
}

TEST(PatchIdentityTest, DigestIsTheCrc32OfTheRestOfTheFile) {
  EMemoryFile file;
  ASSERT_EQ(file.Create(16), resultSuccess);
  ASSERT_EQ(file.Write("xx123456789", 11), 11u);
  // Skips the two x bytes: the digest runs from the current position to the end, here over
  // 123456789.
  file.Seek(2, FromBegin);
  std::uint32_t digest = 0;
  ASSERT_TRUE(DigestOfFile(file, digest).IsOk());
  EXPECT_EQ(digest, 0xCBF43926u);  // the standard check value of CRC-32
}

}  // namespace

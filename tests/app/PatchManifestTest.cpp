/*
 * Checks the manifest that tells a patch run which files to change, add, rebuild or remove, both
 * as a text of its own and nested in an identity. One sample manifest is written, read back and
 * compared field by field, and also serves the version test. Tables of damaged texts then show
 * that a failed parse leaves the caller's object alone, and that a bad manifest fails the identity
 * around it.
 */
#include "app/PatchManifest.h"

#include <gtest/gtest.h>

#include <string>

#include "app/PatchIdentity.h"

namespace {

Status Parse(const std::string& text, PatchManifest& manifest) {
  return ParsePatchManifest(text.data(), static_cast<std::uint32_t>(text.size()), manifest);
}

// Builds a manifest with one file of each kind: changed from known old contents, added where none
// may exist, and rebuilt through deltas. Directories to create are listed parent first and those
// to remove child first, because a directory can only be made inside an existing one and only goes
// once it is empty.
PatchManifest Cumulative() {
  PatchManifest manifest;
  manifest.fromVersions = {"1.00", "1.01"};
  manifest.toVersion = "1.02";
  manifest.createDirectories = {"data\\ボイス", "data\\ボイス\\新"};
  ManifestFile changed;
  changed.path = "data\\シナリオ.dat";
  // The second size is the largest 64-bit value, which a reader or writer using signed or 32-bit
  // numbers would not bring back.
  changed.accepted = {{1000, 0x0F1E2D3C}, {0xFFFFFFFFFFFFFFFFull, 0}};
  changed.result = {1024, 0x1A2B3C4D};
  ManifestFile added;
  added.path = "data\\ボイス\\新\\001.ogg";
  added.mayBeAbsent = true;
  // An empty file is a valid result: its size is 0 and the CRC-32 of no bytes is 0.
  added.result = {0, 0};
  ManifestFile rebuilt;
  rebuilt.path = "data\\script.bin";
  rebuilt.accepted = {{8000, 0x55667788}, {8100, 0x99AABBCC}};
  // Deltas pair with the accepted contents by index: the second one starts from the old file of
  // 8100 bytes, whose check value 99AABBCC is also in its name.
  rebuilt.deltas = {"~patch-delta-55667788-script.bin", "~patch-delta-99AABBCC-script.bin"};
  rebuilt.result = {9000, 0x11223344};
  manifest.files = {changed, added, rebuilt};
  manifest.removeFiles = {{"readme & (old).txt", {{12, 0x00112233}}}};
  manifest.removeDirectories = {"old\\sub", "old"};
  return manifest;
}

// Compares field by field so that a failure names the part that differs. The size assertions guard
// the indexing below them; when one fails it ends only this helper, and the calling test goes on.
void ExpectSame(const PatchManifest& a, const PatchManifest& b) {
  EXPECT_EQ(a.fromVersions, b.fromVersions);
  EXPECT_EQ(a.toVersion, b.toVersion);
  EXPECT_EQ(a.createDirectories, b.createDirectories);
  ASSERT_EQ(a.files.size(), b.files.size());
  for (std::size_t i = 0; i < a.files.size(); ++i) {
    EXPECT_EQ(a.files[i].path, b.files[i].path);
    EXPECT_EQ(a.files[i].accepted, b.files[i].accepted);
    EXPECT_EQ(a.files[i].mayBeAbsent, b.files[i].mayBeAbsent);
    EXPECT_EQ(a.files[i].result, b.files[i].result);
    EXPECT_EQ(a.files[i].deltas, b.files[i].deltas);
  }
  ASSERT_EQ(a.removeFiles.size(), b.removeFiles.size());
  for (std::size_t i = 0; i < a.removeFiles.size(); ++i) {
    EXPECT_EQ(a.removeFiles[i].path, b.removeFiles[i].path);
    EXPECT_EQ(a.removeFiles[i].accepted, b.removeFiles[i].accepted);
  }
  EXPECT_EQ(a.removeDirectories, b.removeDirectories);
}

TEST(PatchManifestTest, WrittenManifestReadsBackAloneAndInsideTheIdentity) {
  PatchManifest written = Cumulative();
  std::string text = FormatPatchManifest(written);
  EXPECT_NE(text.find("<patchmanifest format=\"1\">"), std::string::npos) << text;
  // This is 0xFFFFFFFFFFFFFFFF from the accepted list, written as an unsigned decimal.
  EXPECT_NE(text.find("size=\"18446744073709551615\""), std::string::npos) << text;
  PatchManifest read;
  Status parsed = Parse(text, read);
  ASSERT_TRUE(parsed.IsOk()) << parsed.GetMessage() << "\n" << text;
  ExpectSame(written, read);
  // A delta is named without a directory and lies beside its file, so the path takes the data
  // directory from data\script.bin and adds the name at index 1.
  EXPECT_EQ(read.files[2].DeltaPath(1), "data\\~patch-delta-99AABBCC-script.bin");
  EXPECT_TRUE(read.files[2].ByDelta());
  EXPECT_FALSE(read.files[0].ByDelta());

  PatchIdentity identity;
  identity.version = "1.02";
  identity.digest = 0xCBF43926;
  // Five billion bytes is more than 32 bits can count (4,294,967,295), so a narrowed size would
  // not read back equal.
  identity.side = PatchIdentity::SideArchive{"patch.nvk", 5000000000ull};
  identity.manifest = written;
  std::string info = FormatPatchIdentity(identity);
  PatchIdentity back;
  ASSERT_TRUE(ParsePatchIdentity(info.data(), static_cast<std::uint32_t>(info.size()), back).IsOk()) << info;
  ASSERT_TRUE(back.manifest.has_value());
  ExpectSame(written, *back.manifest);
  ASSERT_TRUE(back.side.has_value());
  EXPECT_EQ(back.side->name, "patch.nvk");
  EXPECT_EQ(back.side->size, 5000000000ull);
  EXPECT_EQ(back.digest, 0xCBF43926u);

  PatchIdentity plain;
  std::string old = FormatPatchIdentity(plain);
  // The object is reset within the call, so a manifest or side archive found afterwards could not
  // be left over from the first read.
  ASSERT_TRUE(ParsePatchIdentity(old.data(), static_cast<std::uint32_t>(old.size()), back = PatchIdentity()).IsOk());
  EXPECT_FALSE(back.manifest.has_value());
  EXPECT_FALSE(back.side.has_value());
}

TEST(PatchManifestTest, VersionsItAppliesTo) {
  PatchManifest manifest = Cumulative();
  EXPECT_TRUE(manifest.AppliesTo("1.00"));
  EXPECT_TRUE(manifest.AppliesTo("1.01"));
  // The version the patch produces is not one it starts from.
  EXPECT_FALSE(manifest.AppliesTo("1.02"));
  EXPECT_FALSE(manifest.AppliesTo(""));
  manifest.fromVersions.clear();
  // An empty list of old versions sets no limit: any installed version is accepted, even one never
  // named.
  EXPECT_TRUE(manifest.AppliesTo("0.9"));
}

TEST(PatchManifestTest, DamagedManifestsAreRefusedAndChangeNothing) {
  // Each text breaks one rule. Paths must stay inside the game: no parent steps, no leading or
  // doubled backslash, no drive, no forward slash, no device name. Sizes are unsigned decimals, so
  // 18446744073709551616, one above the 64-bit maximum, is refused. Paths that differ only in
  // case, such as a and A, count as the same file twice.
  const char* cases[] = {
      "",
      "<patchmanifest format=\"1\">",
      "<other format=\"1\"/>",
      "<patchmanifest/>",
      "<patchmanifest format=\"2\"/>",
      "<patchmanifest format=\"1\"><unknown/></patchmanifest>",
      "<patchmanifest format=\"1\"><from/></patchmanifest>",
      "<patchmanifest format=\"1\"><from version=\"1&#10;0\"/></patchmanifest>",
      "<patchmanifest format=\"1\"><to version=\"1\"/><to version=\"2\"/></patchmanifest>",
      "<patchmanifest format=\"1\"><mkdir/></patchmanifest>",
      "<patchmanifest format=\"1\"><mkdir path=\"..\"/></patchmanifest>",
      "<patchmanifest format=\"1\"><mkdir path=\"a\\..\\..\\b\"/></patchmanifest>",
      "<patchmanifest format=\"1\"><mkdir path=\"\\a\"/></patchmanifest>",
      "<patchmanifest format=\"1\"><mkdir path=\"C:\\a\"/></patchmanifest>",
      "<patchmanifest format=\"1\"><mkdir path=\"a\\\\b\"/></patchmanifest>",
      "<patchmanifest format=\"1\"><mkdir path=\"a/b\"/></patchmanifest>",
      "<patchmanifest format=\"1\"><rmdir path=\"CON\"/></patchmanifest>",
      "<patchmanifest format=\"1\"><rmdir path=\"a\\\"/></patchmanifest>",
      "<patchmanifest format=\"1\"><file path=\"a\" size=\"1\"/></patchmanifest>",
      "<patchmanifest format=\"1\"><file path=\"a\" size=\"-1\" crc32=\"00000000\"/></patchmanifest>",
      "<patchmanifest format=\"1\"><file path=\"a\" size=\"18446744073709551616\" crc32=\"00000000\"/></patchmanifest>",
      "<patchmanifest format=\"1\"><file path=\"a\" size=\"1\" crc32=\"0000000G\"/></patchmanifest>",
      "<patchmanifest format=\"1\"><file path=\"a\" size=\"1\" crc32=\"00000000\" absent=\"yes\"/></patchmanifest>",
      "<patchmanifest format=\"1\"><file path=\"a\" size=\"1\" crc32=\"00000000\"><old size=\"x\" crc32=\"00000000\"/></file></patchmanifest>",
      "<patchmanifest format=\"1\"><file path=\"a\" size=\"1\" crc32=\"00000000\"/><file path=\"A\" size=\"1\" crc32=\"00000000\"/></patchmanifest>",
      "<patchmanifest format=\"1\"><remove path=\"x.txt\"/><remove path=\"X.TXT\"/></patchmanifest>",
      "<patchmanifest format=\"1\"><remove path=\"a\"><old size=\"1\"/></remove></patchmanifest>",
      // Deltas: on some old contents only, for a file that may be absent, under a name that is
      // no delta's or no entry's, or named by two files of one directory.
      "<patchmanifest format=\"1\"><file path=\"a\" size=\"1\" crc32=\"00000000\"><old size=\"1\" crc32=\"00000001\" "
      "delta=\"~patch-delta-1\"/><old size=\"1\" crc32=\"00000002\"/></file></patchmanifest>",
      "<patchmanifest format=\"1\"><file path=\"a\" size=\"1\" crc32=\"00000000\" absent=\"accepted\"><old size=\"1\" "
      "crc32=\"00000001\" delta=\"~patch-delta-1\"/></file></patchmanifest>",
      "<patchmanifest format=\"1\"><file path=\"a\" size=\"1\" crc32=\"00000000\"><old size=\"1\" crc32=\"00000001\" "
      "delta=\"a.delta\"/></file></patchmanifest>",
      "<patchmanifest format=\"1\"><file path=\"a\" size=\"1\" crc32=\"00000000\"><old size=\"1\" crc32=\"00000001\" "
      "delta=\"~patch-delta-\"/></file></patchmanifest>",
      "<patchmanifest format=\"1\"><file path=\"a\" size=\"1\" crc32=\"00000000\"><old size=\"1\" crc32=\"00000001\" "
      "delta=\"~patch-delta-..\\b\"/></file></patchmanifest>",
      "<patchmanifest format=\"1\"><file path=\"d\\a\" size=\"1\" crc32=\"00000000\"><old size=\"1\" crc32=\"00000001\" "
      "delta=\"~patch-delta-x\"/></file><file path=\"d\\b\" size=\"1\" crc32=\"00000000\"><old size=\"1\" "
      "crc32=\"00000001\" delta=\"~PATCH-DELTA-X\"/></file></patchmanifest>",
  };
  for (const char* text : cases) {
    PatchManifest manifest;
    // A marker value that no case contains, so any write to the object before the failure shows.
    manifest.toVersion = "kept";
    EXPECT_TRUE(Parse(text, manifest).Failed()) << text;
    EXPECT_EQ(manifest.toVersion, "kept") << text;
    // Inside an identity the same manifest fails the identity, which keeps its defaults.
    std::string info = std::string("<patchinfo><version>9</version>") + text + "</patchinfo>";
    PatchIdentity identity;
    // Leaves out the empty text, the unclosed manifest and the other element. With an empty text,
    // for one, the wrapper is simply an identity without a manifest, which is valid.
    if (std::string(text).rfind("<patchmanifest", 0) == 0 && std::string(text).find("/>") != std::string::npos) {
      EXPECT_TRUE(ParsePatchIdentity(info.data(), static_cast<std::uint32_t>(info.size()), identity).Failed()) << info;
      // Version 9 stands ahead of the manifest in the text, so the default survives only if
      // nothing is stored until the whole identity has been read.
      EXPECT_EQ(identity.version, patchVersion) << info;
      EXPECT_FALSE(identity.manifest.has_value()) << info;
    }
  }
}

TEST(PatchManifestTest, UnusableSideArchivesAreRefused) {
  // A side archive is a bare file name with a decimal size: an empty name, a parent step, a drive
  // path, a missing size and a hexadecimal size each fail.
  const char* cases[] = {
      "<patchinfo><sidearchive size=\"1\"></sidearchive></patchinfo>",
      "<patchinfo><sidearchive size=\"1\">..\\patch.nvk</sidearchive></patchinfo>",
      "<patchinfo><sidearchive size=\"1\">C:\\patch.nvk</sidearchive></patchinfo>",
      "<patchinfo><sidearchive>patch.nvk</sidearchive></patchinfo>",
      "<patchinfo><sidearchive size=\"0x10\">patch.nvk</sidearchive></patchinfo>",
  };
  for (const char* text : cases) {
    PatchIdentity identity;
    EXPECT_TRUE(ParsePatchIdentity(text, static_cast<std::uint32_t>(std::string(text).size()), identity).Failed())
        << text;
    EXPECT_FALSE(identity.side.has_value()) << text;
  }
}

}  // namespace

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "platform/CodePage.h"
#include "platform/File.h"
#include "system/ERawFile.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory per test, removed afterwards.
class RawFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Unique per run: other builds of these tests may run at the same time.
    directory_ = fs::temp_directory_path() /
                 (std::string("qar-rawfile-") + info->name() + "-" + std::to_string(std::random_device{}()));
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
  std::string PathOf(const std::string& name) const { return (directory_ / name).string(); }
  void Put(const std::string& name, const std::string& content) const {
    fs::create_directories((directory_ / name).parent_path());
    std::ofstream(directory_ / name, std::ios::binary) << content;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(directory_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path directory_;
};

TEST_F(RawFileTest, OpenCreatesTruncatesAndFailsCleanly) {
  ERawFile file;
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.GetMode(), 0u);
  EXPECT_EQ(file.Open(nullptr, openRead), resultFailure);
  EXPECT_EQ(file.Open("", openRead), resultFailure);
  EXPECT_EQ(file.Open(PathOf("missing.bin").c_str(), openRead), resultFailure);  // no openCreate
  EXPECT_FALSE(fs::exists(directory_ / "missing.bin"));
  EXPECT_EQ(file.GetMode(), 0u);

  Put("old.bin", "old content");
  ASSERT_EQ(file.Open(PathOf("old.bin").c_str(), openCreate | openWrite), resultSuccess);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.GetMode(), std::uint32_t{openCreate | openWrite});
  EXPECT_EQ(file.GetLength(), 0u);  // replaced
  EXPECT_EQ(file.Write("new", 3), 3u);
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.GetMode(), std::uint32_t{openCreate | openWrite});  // Close keeps mode and path
  EXPECT_EQ(Get("old.bin"), "new");

  // A directory is not a file.
  EXPECT_EQ(file.Open(directory_.string().c_str(), openRead | openShareRead), resultFailure);
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(RawFileTest, ReadWriteSeekAndTruncate) {
  ERawFile file;
  ASSERT_EQ(file.Open(PathOf("data.bin").c_str(), openCreate | openRead | openWrite), resultSuccess);
  EXPECT_EQ(file.Write("0123456789", 10), 10u);
  EXPECT_EQ(file.GetLength(), 10u);
  EXPECT_EQ(file.GetPosition(), 10u);
  EXPECT_EQ(file.Seek(-4, FromEnd), 6u);
  char buffer[16] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(file.Seek(-3, FromCurrent), 7u);
  EXPECT_EQ(file.Seek(-20, FromBegin), 0u);  // refused by the OS: position 0 is the failure value
  EXPECT_EQ(file.Seek(5, FromBegin), 5u);
  EXPECT_EQ(file.SetEndOfFile(), resultSuccess);
  EXPECT_EQ(file.GetLength(), 5u);
  EXPECT_EQ(file.Seek(8, FromBegin), 8u);
  EXPECT_EQ(file.SetEndOfFile(), resultSuccess);  // extends
  EXPECT_EQ(file.GetLength64(), 8u);
  file.Close();
  EXPECT_EQ(Get("data.bin"), std::string("01234\0\0\0", 8));

  // Everything on a closed file reports through its result.
  EXPECT_EQ(file.Read(buffer, 4), 0u);
  EXPECT_EQ(file.Write("x", 1), 0u);
  EXPECT_EQ(file.GetLength(), 0u);
  EXPECT_EQ(file.GetPosition(), 0u);
  EXPECT_EQ(file.SetEndOfFile(), resultFailure);
}

TEST_F(RawFileTest, PathIsTheFullPath) {
  Put("sub/file.txt", "x");
  std::error_code error;
  fs::path before = fs::current_path();
  fs::current_path(directory_ / "sub");
  ERawFile file;
  QARError opened = file.Open("../sub/./file.txt", openRead);
  fs::current_path(before);
  ASSERT_EQ(opened, resultSuccess);
  EXPECT_EQ(fs::path(file.GetPath().GetText()), fs::absolute(directory_ / "sub" / "file.txt"));
}

// Sparse files: the system keeps the holes, so these take no real space.
TEST_F(RawFileTest, LengthsBeyondAndAtTheEdgeOf32Bits) {
  struct Case {
    std::uint64_t length;
  } cases[] = {{0xFFFFFFFFull}, {0x140000010ull}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ERawFile file;
    ASSERT_EQ(file.Open(PathOf("big.bin").c_str(), openCreate | openRead | openWrite), resultSuccess);
    ASSERT_EQ(file.Seek64(static_cast<std::int64_t>(c.length - 1), FromBegin), c.length - 1);
    ASSERT_EQ(file.Write("!", 1), 1u);
    EXPECT_EQ(file.GetLength64(), c.length);  // all 32 low bits set is no failure
    EXPECT_EQ(file.GetLength(), static_cast<std::uint32_t>(c.length));
    EXPECT_EQ(file.GetPosition64(), c.length);
    EXPECT_EQ(file.GetPosition(), static_cast<std::uint32_t>(c.length));
    EXPECT_EQ(file.Seek64(-1, FromEnd), c.length - 1);
    char byte = 0;
    EXPECT_EQ(file.Read(&byte, 1), 1u);
    EXPECT_EQ(byte, '!');
    file.Close();
    fs::remove(directory_ / "big.bin");
  }
}

TEST_F(RawFileTest, ShareModesDecideWhoMayOpen) {
  struct Case {
    std::uint32_t first, second;
    bool opens;
  } cases[] = {
      {0x12, 0x12, true},   // the installer's executable, opened twice for reading
      {0x12, 0x02, false},  // the second refuses to share what the first does
      {0x12, 0x06, false},  // writing is not shared by the first
      {0x06, 0x02, false},  // the uninstall log is not shared at all
      {0x16, 0x12, false},  // the first writes, the second refuses to share writing
      {0x32, 0x36, true},  {0x36, 0x32, true},
      {0x32, 0x16, true},                        // the first does not write, so the second may deny writing
      {0x36, 0x12, false}, {0x05, 0x12, false},  // a target being written
  };
  Put("shared.bin", "shared");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
    ERawFile first, second;
    ASSERT_EQ(first.Open(PathOf("shared.bin").c_str(), c.first), resultSuccess);
    EXPECT_EQ(second.Open(PathOf("shared.bin").c_str(), c.second) == resultSuccess, c.opens);
    first.Close();
    second.Close();
    if ((c.first & openCreate) != 0) Put("shared.bin", "shared");
  }
  // A refused creation leaves the file as it was, and closing the holder frees it.
  ERawFile holder, creator;
  ASSERT_EQ(holder.Open(PathOf("shared.bin").c_str(), 0x12), resultSuccess);
  EXPECT_EQ(creator.Open(PathOf("shared.bin").c_str(), 0x05), resultFailure);
  EXPECT_EQ(Get("shared.bin"), "shared");
  holder.Close();
  EXPECT_EQ(creator.Open(PathOf("shared.bin").c_str(), 0x05), resultSuccess);
}

TEST_F(RawFileTest, DuplicateReopensForReadingAndSharesTheHandleOtherwise) {
  Put("dup.bin", "abcdef");
  ERawFile reader;
  ASSERT_EQ(reader.Open(PathOf("dup.bin").c_str(), openRead | openShareRead), resultSuccess);
  reader.Seek(2, FromBegin);
  std::unique_ptr<QARFileObject> copy(reader.Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetMode(), reader.GetMode());
  EXPECT_EQ(copy->GetPosition(), 0u);  // a position of its own
  char buffer[3] = {};
  EXPECT_EQ(copy->Read(buffer, 3), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(reader.GetPosition(), 2u);

  // Write-only: the copy shares the handle and with it the position.
  ERawFile writer;
  ASSERT_EQ(writer.Open(PathOf("out.bin").c_str(), openCreate | openWrite), resultSuccess);
  std::unique_ptr<QARFileObject> twin(writer.Duplicate());
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(writer.Write("12", 2), 2u);
  EXPECT_EQ(twin->GetPosition(), 2u);
  EXPECT_EQ(twin->Write("34", 2), 2u);
  twin.reset();
  writer.Close();
  EXPECT_EQ(Get("out.bin"), "1234");

  // Nothing to reopen and no handle to share: no object.
  ERawFile closed;
  EXPECT_EQ(closed.Duplicate(), nullptr);
}

TEST_F(RawFileTest, OpenRelativeFindsNamesBesideTheFile) {
  Put("game/data.bin", "data");
  Put("game/sub/a.txt", "a");
  ERawFile base;
  ASSERT_EQ(base.Open(PathOf("game/data.bin").c_str(), openRead | openShareRead), resultSuccess);
  std::unique_ptr<QARFileObject> relative(base.OpenRelative(u"sub/a.txt", openRead | openShareRead));
  ASSERT_NE(relative, nullptr);
  auto* raw = QARDynamicCast<ERawFile>(relative.get());
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(fs::path(raw->GetPath().GetText()), fs::absolute(directory_ / "game" / "sub" / "a.txt"));
  EXPECT_EQ(base.OpenRelative(u"sub/missing.txt", openRead), nullptr);
  // An empty name names the directory itself, which does not open as a file.
  EXPECT_EQ(base.OpenRelative(u"", openRead), nullptr);
  EXPECT_EQ(base.OpenRelative(nullptr, openRead), nullptr);
  // A new file beside this one.
  std::unique_ptr<QARFileObject> created(base.OpenRelative(u"new.txt", openCreate | openWrite));
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->Write("n", 1), 1u);
  created.reset();
  EXPECT_EQ(Get("game/new.txt"), "n");
}

// Drive letters exist only where the system has them (under Wine: C: and Z:).
TEST_F(RawFileTest, DrivePartsInOpenAndOpenRelative) {
  if (!platform::UsesDriveLetters()) GTEST_SKIP() << "no drive letters on this system";
  // A drive without a root fails at once, without any system error box.
  char missing[] = "?:\\game\\data.bin";
  for (char letter = 'Y'; letter > 'D'; --letter) {
    if (!platform::DriveRootExists(letter)) {
      missing[0] = letter;
      break;
    }
  }
  ASSERT_NE(missing[0], '?');
  ERawFile nowhere;
  EXPECT_EQ(nowhere.Open(missing, openRead), resultFailure);

  // D:\game\data.bin style: our directory stands in for \game.
  Put("game/data.bin", "data");
  Put("game/sub/a.txt", "a");
  ERawFile base;
  ASSERT_EQ(base.Open(PathOf("game\\data.bin").c_str(), openRead | openShareRead), resultSuccess);
  std::string full = base.GetPath().GetText();
  ASSERT_EQ(full.substr(1, 2), ":\\");
  std::string drive = full.substr(0, 2), game = full.substr(0, full.rfind('\\') + 1);

  std::unique_ptr<QARFileObject> sub(base.OpenRelative(u"sub\\a.txt", openRead | openShareRead));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(std::string(static_cast<ERawFile*>(sub.get())->GetPath().GetText()), game + "sub\\a.txt");

  // "\x.txt" goes to the root of this drive.
  std::string rooted = (directory_ / "game" / "sub" / "a.txt").string().substr(2);
  std::u16string rootedName(rooted.begin(), rooted.end());
  std::unique_ptr<QARFileObject> atRoot(base.OpenRelative(rootedName.c_str(), openRead | openShareRead));
  ASSERT_NE(atRoot, nullptr);
  EXPECT_EQ(std::string(static_cast<ERawFile*>(atRoot.get())->GetPath().GetText()), drive + rooted);

  // A name with a drive of its own is taken alone: Z: is the Unix root under Wine, C: elsewhere.
  char other = drive[0] == 'Z' || drive[0] == 'z' ? 'C' : 'Z';
  if (platform::DriveRootExists(other)) {
    std::unique_ptr<QARFileObject> elsewhere(
        base.OpenRelative(std::u16string{char16_t(other), u':', u'\\'}.c_str(), openRead));
    EXPECT_EQ(elsewhere, nullptr);  // a root directory is not a file, but it was tried there
  }
  std::string absolute = full;
  std::u16string absoluteName(absolute.begin(), absolute.end());
  std::unique_ptr<QARFileObject> same(base.OpenRelative(absoluteName.c_str(), openRead | openShareRead));
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(std::string(static_cast<ERawFile*>(same.get())->GetPath().GetText()), full);

  EXPECT_EQ(base.OpenRelative(u"", openRead), nullptr);  // the directory itself
}

// In a double-byte code page a trail byte may equal "\"; the directory still ends at the real
// separator. Only runs where the system code page is one (Wine under a Japanese locale).
TEST_F(RawFileTest, OpenRelativeKeepsDoubleByteDirectoryNames) {
  if (!platform::IsLeadByte(0x95)) GTEST_SKIP() << "system code page has no double-byte characters";
  // "表" is 0x95 0x5C in Shift-JIS.
  const std::string table = "\x95\x5C";
  std::string folder = PathOf("game") + "\\" + table;
  // The folder made through the wide names of the same text.
  auto wide = [](const std::string& text) {
    std::u16string units(platform::SystemToWide(text.data(), text.size(), nullptr, 0), u'\0');
    platform::SystemToWide(text.data(), text.size(), units.data(), units.size());
    return fs::path(units);
  };
  fs::create_directories(directory_ / "game");
  fs::create_directory(wide(folder));
  { std::ofstream(wide(folder + "\\data.bin")) << "d"; }
  { std::ofstream(wide(folder + "\\a.txt")) << "a"; }
  ERawFile base;
  ASSERT_EQ(base.Open((folder + "\\data.bin").c_str(), openRead), resultSuccess);
  std::unique_ptr<QARFileObject> beside(base.OpenRelative(u"a.txt", openRead));
  ASSERT_NE(beside, nullptr);
  EXPECT_EQ(std::string(static_cast<ERawFile*>(beside.get())->GetPath().GetText()), folder + "\\a.txt");
}

}  // namespace

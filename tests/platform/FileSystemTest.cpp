// What the file system layer tells about paths, against real directories: kinds without
// following links, opens for writing that refuse links, free space, long paths, the directory
// part of a path and the names of temporary files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Directory.h"
#include "platform/File.h"
#include "tests/support/ShiftJisLeadBytes.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

class FileSystemTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qar-fs-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::error_code ignored;
    fs::remove_all(root_, ignored);  // the standard library may not reach a long path's end
    fs::create_directories(root_ / "dir");
    std::ofstream(root_ / "file.txt") << "content";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string Path(const char* relative) const { return (root_ / relative).string(); }
  // Plants a link named `name` to `target`; false where the system or the user may not.
  bool Link(const char* name, const char* target, bool directory) {
    std::error_code failed;
    if (directory) fs::create_directory_symlink(root_ / target, root_ / name, failed);
    else fs::create_symlink(root_ / target, root_ / name, failed);
    return !failed;
  }
  fs::path root_;
};

TEST_F(FileSystemTest, KindsAreToldWithoutFollowingLinks) {
  using platform::PathKind;
  EXPECT_EQ(platform::GetPathKind(Path("file.txt").c_str()), PathKind::file);
  EXPECT_EQ(platform::GetPathKind(Path("dir").c_str()), PathKind::directory);
  EXPECT_EQ(platform::GetPathKind((Path("dir") + "/").c_str()), PathKind::directory);
  EXPECT_EQ(platform::GetPathKind(Path("none").c_str()), PathKind::missing);
  EXPECT_EQ(platform::GetPathKind(""), PathKind::missing);
#ifndef _WIN32
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(platform::GetPathKind(Path("fifo").c_str()), PathKind::special);
  EXPECT_EQ(platform::GetPathKind("/dev/null"), PathKind::special);
#endif
  if (!Link("dirlink", "dir", true) || !Link("filelink", "file.txt", false) || !Link("dangling", "none", false))
    GTEST_SKIP() << "no symbolic links here";
  struct Case {
    std::string path;
    PathKind plain, followed;
  };
  const Case cases[] = {
      {Path("dirlink"), PathKind::link, PathKind::directory},
      // A trailing separator makes the system look through the link; the layer does not.
      {Path("dirlink") + "/", PathKind::link, PathKind::directory},
      {Path("filelink"), PathKind::link, PathKind::file},
      {Path("dangling"), PathKind::link, PathKind::missing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::GetPathKind(c.path.c_str()), c.plain) << c.path;
    EXPECT_EQ(platform::GetPathKind(c.path.c_str(), true), c.followed) << c.path;
  }
}

TEST_F(FileSystemTest, AnOpenForWritingRefusesALinkAndLeavesWhatItLeadsTo) {
  if (!Link("filelink", "file.txt", false) || !Link("dangling", "none", false)) GTEST_SKIP() << "no symbolic links here";
  platform::FileOpenOptions reading;
  reading.read = true;
  platform::FileHandle read = platform::OpenFile(Path("filelink").c_str(), reading);
  EXPECT_NE(read, platform::invalidFileHandle);  // reading may follow
  platform::CloseFile(read);
  platform::FileOpenOptions updating, replacing;
  updating.read = updating.write = true;
  replacing.create = replacing.write = true;
  for (const char* name : {"filelink", "dangling"}) {
    for (const platform::FileOpenOptions& options : {updating, replacing}) {
      platform::FileHandle handle = platform::OpenFile(Path(name).c_str(), options);
      EXPECT_EQ(handle, platform::invalidFileHandle) << name << (options.create ? " created" : " updated");
      platform::CloseFile(handle);
    }
  }
  std::ifstream in(root_ / "file.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "content");
  EXPECT_FALSE(fs::exists(root_ / "none"));
}

TEST_F(FileSystemTest, FreeSpaceIsTheVolumesOwnAnswerOrThePretendedOne) {
  platform::VolumeSpace here, below;
  ASSERT_TRUE(platform::GetVolumeSpace(root_.string().c_str(), here));
  ASSERT_TRUE(platform::GetVolumeSpace(Path("dir").c_str(), below));
  EXPECT_EQ(here.volume, below.volume);
  EXPECT_FALSE(here.volume.empty());
  // Another program's answer for the same volume, a moment apart: the machine is busy.
  std::uintmax_t available = fs::space(root_).available;
  std::uint64_t apart = here.freeBytes > available ? here.freeBytes - available : available - here.freeBytes;
  EXPECT_LT(apart, std::uint64_t{256} << 20) << here.freeBytes << " against " << available;

  platform::PretendFreeSpace(12345);
  EXPECT_TRUE(platform::GetVolumeSpace(root_.string().c_str(), here));
  platform::PretendFreeSpace(-1);
  EXPECT_EQ(here.freeBytes, 12345u);
  EXPECT_FALSE(platform::GetVolumeSpace(Path("none").c_str(), here));
}

// A path far past 260 characters, its separators written both ways: made, written, listed,
// renamed and removed through the layer.
TEST_F(FileSystemTest, APathPastTheOldLimitWorksThroughEveryOperation) {
  std::string path = root_.string();
  std::vector<std::string> made;
  for (int level = 0; level < 12; ++level) {
    path += level % 2 == 0 ? '/' : platform::PathSeparator();
    path.append(40, static_cast<char>('a' + level));
    ASSERT_TRUE(platform::MakeDirectory(path.c_str())) << path.size();
    made.push_back(path);
  }
  ASSERT_GT(path.size(), 500u);
  std::string file = path + "/file.bin";
  platform::FileOpenOptions creating;
  creating.create = creating.write = true;
  platform::FileHandle handle = platform::OpenFile(file.c_str(), creating);
  ASSERT_NE(handle, platform::invalidFileHandle);
  EXPECT_EQ(platform::WriteFile(handle, "12345", 5), 5u);
  EXPECT_TRUE(platform::CloseFile(handle));
  EXPECT_EQ(platform::GetPathKind(file.c_str()), platform::PathKind::file);
  std::vector<platform::DirectoryEntry> entries;
  ASSERT_TRUE(platform::ListDirectory(path.c_str(), entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].size, 5u);
  std::string moved = path + "/moved.bin";
  EXPECT_TRUE(platform::RenameEntry(file.c_str(), moved.c_str()));
  EXPECT_EQ(platform::CheckReplaceable(moved.c_str()), platform::Replaceability::replaceable);
  EXPECT_TRUE(platform::RemoveFile(moved.c_str()));
  EXPECT_EQ(platform::GetPathKind(moved.c_str()), platform::PathKind::missing);
  for (auto directory = made.rbegin(); directory != made.rend(); ++directory)
    EXPECT_TRUE(platform::RemoveEmptyDirectory(directory->c_str())) << directory->size();
}

TEST(PathPartsTest, TheDirectoryEndsAtTheLastSeparatorOfThisSystem) {
  const std::string s(1, platform::PathSeparator());
  const bool backslashSeparates = platform::PathSeparator() == '\\';
  ShiftJisLeadBytes shiftJis;
  const struct {
    std::string path, directory;
  } cases[] = {
      {"name.exe", ""},
      {"dir/name.exe", "dir/"},
      {"/abs/dir/", "/abs/dir/"},
      {"dir" + s + "sub/name", "dir" + s + "sub/"},
      // Elsewhere "\\" is a character of a name.
      {"a\\b.exe", backslashSeparates ? "a\\" : ""},
      // The second byte of a two-byte character may equal "\\"; it separates nothing.
      {"dir" + s + "\x95\x5C.exe", "dir" + s},
  };
  for (const auto& test : cases) EXPECT_EQ(platform::DirectoryOf(test.path), test.directory) << test.path;
}

// Making a new file and moving an entry take no name that is there already: not a file, not a
// directory, not a link that leads nowhere (which a look by name would miss); what was there and
// what was to move stay as they were. A name that is free is taken.
TEST_F(FileSystemTest, ANewFileAndAMoveTakeOnlyAFreeName) {
  std::vector<std::string> taken = {Path("file.txt"), Path("dir")};
  if (Link("dangling", "none", false)) taken.push_back(Path("dangling"));
  std::ofstream(root_ / "source.txt") << "moved";
  platform::FileOpenOptions creating;
  creating.createNew = creating.read = creating.write = true;
  for (const std::string& name : taken) {
    platform::FileHandle handle = platform::OpenFile(name.c_str(), creating);
    EXPECT_EQ(handle, platform::invalidFileHandle) << name;
    platform::CloseFile(handle);
    EXPECT_FALSE(platform::RenameEntry(Path("source.txt").c_str(), name.c_str())) << name;
  }
  EXPECT_TRUE(fs::exists(root_ / "source.txt"));
  EXPECT_FALSE(fs::exists(root_ / "none"));
  std::ifstream in(root_ / "file.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "content");
  platform::FileHandle made = platform::OpenFile(Path("new.txt").c_str(), creating);
  ASSERT_NE(made, platform::invalidFileHandle);
  EXPECT_EQ(platform::WriteFile(made, "new", 3), 3u);
  EXPECT_TRUE(platform::CloseFile(made));
  EXPECT_TRUE(platform::RenameEntry(Path("source.txt").c_str(), Path("moved.txt").c_str()));
  EXPECT_EQ(platform::GetPathKind(Path("moved.txt").c_str()), platform::PathKind::file);
  EXPECT_TRUE(platform::FlushFiles({Path("new.txt"), Path("moved.txt"), Path("dir/../new.txt")}));
}

TEST_F(FileSystemTest, ATemporaryFileIsNewAndNamedByItsPrefix) {
  std::string directory = Path("dir") + platform::PathSeparator();
  std::string first = platform::CreateTemporaryFile(directory.c_str(), "~x");
  std::string second = platform::CreateTemporaryFile(directory.c_str(), "~x");
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  for (const std::string& path : {first, second}) {
    EXPECT_EQ(platform::DirectoryOf(path), directory);
    std::string name = path.substr(directory.size());
    EXPECT_EQ(name.rfind("~x", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
    EXPECT_TRUE(platform::FileExists(path)) << path;
  }
}

}  // namespace

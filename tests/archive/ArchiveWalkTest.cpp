#include "archive/ArchiveWalk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/archive/ArchiveTestSupport.h"

using namespace archivetest;

namespace {

void Add(NAVIKArchive::EDirectory& list, const char* name, std::uint32_t attribute = 0) {
  FILE_INFO info;
  info.SetName(name, static_cast<std::uint32_t>(std::strlen(name)));
  info.attribute = attribute;
  list.SetEntry(info);
}

// alpha.txt, Data/ (deeper/ (leaf), inner.txt), zeta.bin: every entry empty.
void WriteTree(EMemoryFile& file) {
  file.Create(0);
  NAVIKArchive::EDirectory root, data, deeper;
  Add(root, "zeta.bin");
  Add(root, "Data", entryDirectory);
  Add(root, "alpha.txt");
  Add(data, "inner.txt");
  Add(data, "deeper", entryDirectory);
  Add(deeper, "leaf");
  NAVIKArchive archive;
  ASSERT_EQ(archive.Open(&file, &root), resultSuccess);
  ASSERT_EQ(archive.EnterDirectory("Data", &data), resultSuccess);
  ASSERT_EQ(archive.EnterDirectory("deeper", &deeper), resultSuccess);
  ASSERT_EQ(archive.Close(), resultSuccess);
  file.Seek(0, FromBegin);
}

std::string Path(const ArchiveWalk& walk) {
  std::string path;
  for (const std::string& level : walk.Levels()) path += "/" + level;
  return path;
}

// Writes down every event of a walk; fails at the entry `failAt` and, unless `passOver`, at
// a directory that cannot be entered.
class Recorder : public ArchiveVisitor {
 public:
  std::vector<std::string> events;
  std::string failAt;
  bool passOver = true;

  Status OnLevel(const ArchiveWalk& walk) override {
    events.push_back("level " + Path(walk));
    return {};
  }
  Status OnEntry(const ArchiveWalk& walk, const FILE_INFO& info) override {
    events.push_back(Path(walk) + "/" + info.name + " #" + std::to_string(walk.Index()));
    return info.name == failAt ? Status::Failure("stopped at " + failAt) : Status();
  }
  void OnLevelEnd(const ArchiveWalk& walk) override { events.push_back("end " + Path(walk)); }
  Status OnUnlistedLevel(const ArchiveWalk& walk) override {
    events.push_back("unlisted " + Path(walk));
    return Status::Failure("unlisted");
  }
  Status OnUnenteredDirectory(const ArchiveWalk& walk, const FILE_INFO& info) override {
    events.push_back("unentered " + Path(walk) + "/" + info.name);
    return passOver ? Status() : Status::Failure("cannot enter " + std::string(info.name));
  }
};

}  // namespace

TEST(ArchiveWalkTest, VisitsEachLevelInListOrderAndLeavesTheArchiveWhereItStarted) {
  EMemoryFile file;
  WriteTree(file);
  NAVIKArchive archive;
  ASSERT_EQ(archive.Open(&file), resultSuccess);
  const NAVIKArchive::EDirectory* root = archive.GetCurrentDirectory();
  Recorder recorder;
  EXPECT_TRUE(ArchiveWalk(archive).Run(recorder).IsOk());
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"level ", "/alpha.txt #0", "/Data #1", "level /Data", "/Data/deeper #0",
                                      "level /Data/deeper", "/Data/deeper/leaf #0", "end /Data/deeper",
                                      "/Data/inner.txt #1", "end /Data", "/zeta.bin #2", "end "}));
  EXPECT_EQ(archive.GetCurrentDirectory(), root);

  // A walk from inside a directory names its levels from there.
  ASSERT_EQ(archive.EnterDirectory("Data"), resultSuccess);
  const NAVIKArchive::EDirectory* data = archive.GetCurrentDirectory();
  Recorder inner;
  EXPECT_TRUE(ArchiveWalk(archive).Run(inner).IsOk());
  EXPECT_EQ(inner.events.front(), "level ");
  EXPECT_EQ(inner.events[2], "level /deeper");
  EXPECT_EQ(archive.GetCurrentDirectory(), data);
}

TEST(ArchiveWalkTest, AFailureEndsTheWalkAndGoesBackUpEveryLevel) {
  EMemoryFile file;
  WriteTree(file);
  NAVIKArchive archive;
  ASSERT_EQ(archive.Open(&file), resultSuccess);
  const NAVIKArchive::EDirectory* root = archive.GetCurrentDirectory();
  Recorder recorder;
  recorder.failAt = "leaf";
  Status status = ArchiveWalk(archive).Run(recorder);
  EXPECT_TRUE(status.Failed());
  EXPECT_EQ(status.GetMessage(), "stopped at leaf");
  EXPECT_EQ(recorder.events.back(), "/Data/deeper/leaf #0");  // no level ends after a failure
  EXPECT_EQ(archive.GetCurrentDirectory(), root);
}

TEST(ArchiveWalkTest, ADirectoryThatCannotBeEnteredIsPassedOverOrEndsTheWalk) {
  // "sub" points past the end of the archive.
  Bytes list = DirEntryData({{"sub", 0, 5000, 0x01000000 | entryDirectory}, {"z.txt", 0, 0}});
  Bytes bytes = ByteBuilder().Raw(ContainerHeader()).Raw(ByteBuilder().Record("DirEntry", list).Get()).Get();
  for (bool passOver : {true, false}) {
    SCOPED_TRACE(passOver);
    EMemoryFile file;
    Load(file, bytes);
    NAVIKArchive archive;
    ASSERT_EQ(archive.Open(&file), resultSuccess);
    Recorder recorder;
    recorder.passOver = passOver;
    Status status = ArchiveWalk(archive).Run(recorder);
    EXPECT_EQ(status.IsOk(), passOver);
    std::vector<std::string> expected = {"level ", "/sub #0", "unentered /sub"};
    if (passOver) expected.insert(expected.end(), {"/z.txt #1", "end "});
    EXPECT_EQ(recorder.events, expected);
  }
}

namespace {

// `depth` (at least 1) directories "d" nested in one another, the innermost holding the empty
// file "f".
void WriteNested(EMemoryFile& file, std::size_t depth) {
  file.Create(0);
  NAVIKArchive::EDirectory directory, innermost;
  Add(directory, "d", entryDirectory);
  Add(innermost, "f");
  NAVIKArchive archive;
  ASSERT_EQ(archive.Open(&file, &directory), resultSuccess);
  for (std::size_t level = 1; level <= depth; ++level)
    ASSERT_EQ(archive.EnterDirectory("d", level == depth ? &innermost : &directory), resultSuccess);
  ASSERT_EQ(archive.OpenEntry("f", nullptr, 1), resultSuccess);
  ASSERT_EQ(archive.CloseEntry(), resultSuccess);
  ASSERT_EQ(archive.Close(), resultSuccess);
  file.Seek(0, FromBegin);
}

}  // namespace

// The walk holds its levels on a stack of its own, and refuses to go below maximumDepth: a tree
// of that depth is walked to its innermost file, a deeper one (here far deeper than the call
// stack would bear, were the walk recursive) ends with a failure that says why, and the archive
// is back at the root either way.
TEST(ArchiveWalkTest, NestingBeyondTheBoundIsRefused) {
  struct Case {
    std::size_t depth;
    bool walked;
  };
  for (Case c :
       {Case{ArchiveWalk::maximumDepth, true}, Case{ArchiveWalk::maximumDepth + 1, false}, Case{30000, false}}) {
    SCOPED_TRACE(c.depth);
    EMemoryFile file;
    WriteNested(file, c.depth);
    NAVIKArchive archive;
    ASSERT_EQ(archive.Open(&file), resultSuccess);
    const NAVIKArchive::EDirectory* root = archive.GetCurrentDirectory();
    Recorder recorder;
    Status status = ArchiveWalk(archive).Run(recorder);
    EXPECT_EQ(status.IsOk(), c.walked) << status.GetMessage();
    std::string innermost;
    for (std::size_t level = 0; level < ArchiveWalk::maximumDepth; ++level) innermost += "/d";
    const auto seen = std::find(recorder.events.begin(), recorder.events.end(), innermost + "/f #0");
    EXPECT_EQ(seen != recorder.events.end(), c.walked);
    if (!c.walked) {
      EXPECT_NE(status.GetMessage().find("more than 256 levels deep"), std::string::npos) << status.GetMessage();
      EXPECT_EQ(recorder.events.back(), innermost + "/d #0");
    }
    EXPECT_EQ(archive.GetCurrentDirectory(), root);
  }
}

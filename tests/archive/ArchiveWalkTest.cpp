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
  ASSERT_EQ(archive.OpenEntry("f", nullptr, NAVIKArchive::decodeWhileReading), resultSuccess);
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

// A record is met once: an entry whose record another entry took, or that overlaps another
// entry's record or a level's list, ends the walk with a failure that names it, before the
// visitor sees it. Shared levels would otherwise let a few kilobytes name 2^40 paths.
TEST(ArchiveWalkTest, ARecordMetTwiceEndsTheWalk) {
  const Bytes inner = LevelData({{"f"}}, {Bytes{'h', 'i'}});
  // Where the record of "f" lies in the record of a directory whose level is `inner`.
  const std::uint64_t innerFile = 16 + 16 + DirEntryData({{"f"}}).size();
  struct Case {
    const char* what;
    Bytes root;
    std::string refused;  // the path that the failure names
  };
  std::string deepest;  // where the 40th level's second directory lies
  for (int i = 0; i < 39; ++i) deepest += "a/";
  const Case cases[] = {
      {"two directories, one level", LevelData({{"a", true, 0}, {"b", true, 0}}, {inner}), "b"},
      {"two files, one record", LevelData({{"a.txt", false, 0}, {"b.txt", false, 0}}, {Bytes{'x'}}), "b.txt"},
      {"a file on a directory's record", LevelData({{"a", true, 0}, {"b.txt", false, 0}}, {inner}), "b.txt"},
      {"a file inside a directory walked before", LevelData({{"a", true, 0}, {"z.txt", false, 0, innerFile}}, {inner}),
       "z.txt"},
      {"a directory around a file met before", LevelData({{"a.txt", false, 0, innerFile}, {"z", true, 0}}, {inner}),
       "z"},
      {"a file on the level's list", LevelData({{"a.txt", false, 0}, {"b.txt", false, levelList}}, {Bytes{'x'}}),
       "b.txt"},
      {"a directory on a level's list",
       LevelData({{"d", true, 0}}, {LevelData({{"e", true, levelList}, {"f"}}, {Bytes{'x'}})}), "d/e"},
      {"40 levels of two directories sharing the level below", {}, deepest + "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EMemoryFile file;
    Load(file, c.root.empty() ? SharedLevels(40) : ArchiveOf(c.root));
    NAVIKArchive archive;
    ASSERT_EQ(archive.Open(&file), resultSuccess);
    const NAVIKArchive::EDirectory* root = archive.GetCurrentDirectory();
    Recorder recorder;
    Status status = ArchiveWalk(archive).Run(recorder);
    ASSERT_TRUE(status.Failed());
    EXPECT_NE(status.GetMessage().find("\"" + c.refused + "\" shares its stored bytes"), std::string::npos)
        << status.GetMessage();
    const std::string refused = "/" + c.refused;
    for (const std::string& event : recorder.events) EXPECT_NE(event.rfind(refused + " #", 0), 0u) << event;
    EXPECT_EQ(archive.GetCurrentDirectory(), root);
  }
}

// The walk lists a bounded number of entries in all; one more than the bound is refused.
TEST(ArchiveWalkTest, MoreEntriesThanTheBoundAreRefused) {
  EMemoryFile file;
  WriteTree(file);  // 6 entries
  for (std::size_t bound : {5u, 6u}) {
    SCOPED_TRACE(bound);
    file.Seek(0, FromBegin);
    NAVIKArchive archive;
    ASSERT_EQ(archive.Open(&file), resultSuccess);
    Recorder recorder;
    Status status = ArchiveWalk(archive, bound).Run(recorder);
    EXPECT_EQ(status.IsOk(), bound == 6) << status.GetMessage();
    if (status.Failed()) {
      EXPECT_NE(status.GetMessage().find("more than 5 entries"), std::string::npos) << status.GetMessage();
    }
  }
}

// The patch run against real directories: archives written by the library's own writer (or
// patched byte-wise where the writer would not make the damage), logs and registry values set
// up as the game's setup leaves them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "app/PatchProcedure.h"
#include "archive/DeltaEntry.h"
#include "archive/EntryList.h"
#include "codec/delta/DeltaEncoder.h"
#include "codec/stream/CRC32.h"
#include "platform/CodePage.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Registry.h"
#include "platform/Thread.h"
#include "runtime/QARThread.h"
#include "tests/support/Capture.h"
#include "tests/support/FileText.h"
#include "tests/support/ShiftJisLeadBytes.h"
#include "text/EWideString.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace fs = std::filesystem;

namespace {

// "sub/name" -> content; a name ending in "/" stands for an empty directory.
using Tree = std::map<std::string, std::string>;

using filetext::Put;
using filetext::Text;

// Encode types by entry path; entries not named are stored raw.
using EncodeTypes = std::map<std::string, std::uint32_t>;
// Delta entries by path, with the content each says it makes; their content in the tree is the
// delta's bytes.
using DeltaEntries = std::map<std::string, ContentCheck>;

// Writes the level `prefix` of `tree` into `archive`, whose current level lists it.
bool WriteLevel(NAVIKArchive& archive, const Tree& tree, const std::string& prefix, const DeltaEntries& deltas);

bool FillList(const Tree& tree, const std::string& prefix, NAVIKArchive::EDirectory& list,
              const EncodeTypes& types = {}, const DeltaEntries& deltas = {}) {
  std::set<std::string> seen;
  for (const auto& [path, content] : tree) {
    if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) continue;
    std::string rest = path.substr(prefix.size());
    std::size_t slash = rest.find('/');
    std::string name = rest.substr(0, slash);
    if (!seen.insert(name).second) continue;
    FILE_INFO info;
    info.SetName(name.data(), static_cast<std::uint32_t>(name.size()));
    info.attribute = entryNameUTF8 | (slash != std::string::npos ? entryDirectory : 0);
    auto type = types.find(prefix + name);
    if (type != types.end()) info.encodeType = type->second;
    if (deltas.count(prefix + name) != 0) info.encodeType = encDelta;
    if (!list.SetEntry(info)) return false;
  }
  return true;
}

bool WriteLevel(NAVIKArchive& archive, const Tree& tree, const std::string& prefix, const DeltaEntries& deltas) {
  NAVIKArchive::EDirectory list;
  if (archive.ListEntries(&list) != resultSuccess) return false;
  for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
    const FILE_INFO* info = list.GetEntry(i);
    std::string path = prefix + info->name;
    if (info->IsDirectory()) {
      NAVIKArchive::EDirectory children;
      if (!FillList(tree, path + "/", children, {}, deltas) || archive.EnterDirectory(info->name, &children) != resultSuccess ||
          !WriteLevel(archive, tree, path + "/", deltas) || archive.LeaveDirectory() != resultSuccess)
        return false;
      continue;
    }
    const std::string& content = tree.at(path);
    FILE_INFO coded;
    auto delta = deltas.find(path);
    if (delta != deltas.end()) {
      if (!DescribeDeltaEntry(coded, delta->second.size, delta->second.crc32) ||
          archive.OpenCodedEntry(info->name, coded) != resultSuccess)
        return false;
    } else if (archive.OpenEntry(info->name, nullptr, NAVIKArchive::decodeWhileReading) != resultSuccess) {
      return false;
    }
    auto length = static_cast<std::uint32_t>(content.size());
    if (archive.Write(content.data(), length) != length || archive.CloseEntry() != resultSuccess) return false;
  }
  return true;
}

bool WriteArchive(const std::string& path, const Tree& tree, const EncodeTypes& types = {}, const DeltaEntries& deltas = {}) {
  ERawFile file;
  if (file.Open(path.c_str(), openCreate | openWrite) != resultSuccess) return false;
  NAVIKArchive::EDirectory root;
  NAVIKArchive archive;
  bool written =
      FillList(tree, "", root, types, deltas) && archive.Open(&file, &root) == resultSuccess && WriteLevel(archive, tree, "", deltas);
  return archive.Close() == resultSuccess && written;
}

// A run that remembers what it copied, the progress it told and why it stopped.
// A front end that remembers what the run copied, the progress it told and why it stopped.
struct Recorder : PatchEvents {
  struct Told {
    std::uint64_t filesDone, filesTotal, bytesDone, bytesTotal;
    std::string currentFile;
  };
  struct Checked {
    CheckPhase phase;
    Told told;
    std::size_t stagingTells;  // the staging's tells before it
  };
  std::vector<std::string> copied;
  std::vector<Told> progress;
  std::vector<Checked> checks;
  std::string problem;
  std::vector<std::string> warnings;
  std::function<void()> onWarning;   // called at each warning, as it is told
  std::function<void()> onProgress;  // called at each progress report
  // Called with the number of the tell (from 1 on), on the thread that runs the patch.
  std::function<void(std::size_t)> onTell;

  void FileCopied(const EString& path) override { copied.emplace_back(path.GetText()); }
  void Problem(const EString& what) override { problem = what.GetText(); }
  void Warning(const EString& what) override {
    warnings.emplace_back(what.GetText());
    if (onWarning) onWarning();
  }
  void Progress(const PatchProgress& p) override {
    progress.push_back({p.filesDone, p.filesTotal, p.bytesDone, p.bytesTotal, p.currentFile.GetText()});
    if (onProgress) onProgress();
    if (onTell) onTell(progress.size());
  }
  void Checking(CheckPhase phase, const PatchProgress& p) override {
    checks.push_back(
        {phase, {p.filesDone, p.filesTotal, p.bytesDone, p.bytesTotal, p.currentFile.GetText()}, progress.size()});
  }
};

class PatchProcedureTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string temporary = testing::TempDir();
    separator_ = platform::PathSeparator();
    if (temporary.empty() || (temporary.back() != '/' && temporary.back() != '\\')) temporary += separator_;
    // Other test runs on the machine (other checkouts, other builds) use the same temporary
    // directory: a token of this run keeps them from removing each other's games.
    work_ = temporary + "patch-" + testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
            std::to_string(std::random_device{}());
    std::error_code ignored;
    fs::remove_all(work_, ignored);
    ASSERT_TRUE(platform::MakeDirectory(work_.c_str()));
    ASSERT_TRUE(platform::MakeDirectory(Path("game").c_str()));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(Path("game/a.txt"), fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove_all(work_, ignored);
  }

  std::string Path(const std::string& relative) const {
    std::string path = work_ + separator_ + relative;
    for (char& c : path)
      if (c == '/') c = separator_;
    return path;
  }
  // The game directory as the procedure takes it, ending in a separator.
  EString Game() const { return EString(Path("game/").c_str()); }

  // Applies the archive of `tree` (written to patch.nvk) to the game directory.
  PatchOutcome Apply(const Tree& tree) {
    EXPECT_TRUE(WriteArchive(Path("patch.nvk"), tree));
    return ApplyFile(Path("patch.nvk"));
  }
  PatchOutcome ApplyFile(const std::string& archive) {
    if (run_.OpenPatchArchive(archive.c_str()).Failed()) return PatchOutcome::dataNotFound;
    return run_.ApplyTo(Game());
  }

  // Every file below the game directory, "sub/name" -> content.
  Tree GameFiles() const {
    Tree files;
    std::string root = Path("game");
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::string relative = fs::relative(entry.path(), root).generic_string();
      files[relative] = Text(entry.path().string());
    }
    return files;
  }

  std::string work_;
  char separator_ = '/';
  Recorder told_;
  PatchProcedure run_{told_};
};

// The Japanese name in the system code page, or empty where that cannot hold it (test programs
// under Wine run on the locale's code page; the installer itself declares UTF-8).
std::string JapaneseName() {
  EString name(u"データ.bin");
  return EWideString(name) == u"データ.bin" ? name.GetText() : "";
}

Tree SampleTree() {
  Tree tree = {
      {"readme.txt", "patched readme\n"},
      {"empty.dat", ""},
      {"sub/b.txt", "inner"},
      {"sub/deeper/c.txt", "deepest"},
  };
  if (!JapaneseName().empty()) tree[JapaneseName()] = std::string("\0\1\2\3", 4);
  return tree;
}

// The log as the game's setup leaves it, with the game directory as its "directory" element.
std::string GameLog(const std::string& directory, const std::string& files) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<setup>\n<directory path=\"" + directory + "\">\n" + files +
         "</directory>\n</setup>\n";
}

TEST_F(PatchProcedureTest, CopiesTheWholeTreeIntoExistingDirectories) {
  ASSERT_TRUE(platform::MakeDirectory(Path("game/sub").c_str()));
  ASSERT_TRUE(platform::MakeDirectory(Path("game/sub/deeper").c_str()));
  Put(Path("game/readme.txt"), "the old readme, longer than the new one\n");
  Put(Path("game/empty.dat"), "not empty before");
  Put(Path("game/keep.txt"), "untouched");

  ASSERT_EQ(Apply(SampleTree()), PatchOutcome::applied) << told_.problem;
  Tree expected = SampleTree();
  expected["keep.txt"] = "untouched";
  EXPECT_EQ(GameFiles(), expected);  // and no temporary file is left behind
  // Levels in name order, each file reported as it lands, a directory's files before the next
  // entry of its parent.
  std::vector<std::string> order = {Path("game/empty.dat"), Path("game/readme.txt"), Path("game/sub/b.txt"),
                                    Path("game/sub/deeper/c.txt")};
  if (!JapaneseName().empty()) order.push_back(Path("game/" + JapaneseName()));
  EXPECT_EQ(told_.copied, order);
}

TEST_F(PatchProcedureTest, AMissingTargetDirectoryIsNotCreatedAndFailsTheRunBeforeAnythingIsWritten) {
  ASSERT_EQ(Apply(SampleTree()), PatchOutcome::failed);
  EXPECT_FALSE(fs::exists(Path("game/sub")));
  EXPECT_TRUE(GameFiles().empty());
  EXPECT_NE(told_.problem.find(Path("game/sub")), std::string::npos) << told_.problem;
}

TEST_F(PatchProcedureTest, AnEmptyRootSucceedsAndRewritesTheLog) {
  Put(Path("game/uninst.log"), "<setup>\n</setup>\n");
  ASSERT_EQ(Apply(Tree{}), PatchOutcome::applied);
  std::string log = Text(Path("game/uninst.log"));
  EXPECT_EQ(log.rfind("<?xml", 0), 0u) << log;
  EXPECT_NE(log.find("utf-8"), std::string::npos) << log;
}

TEST_F(PatchProcedureTest, ALockedOrReadOnlyTargetFailsAndStaysAsItWas) {
  Put(Path("game/a.txt"), "old");
  {
    // Held open without sharing, as a running game holds its files.
    ERawFile holder;
    ASSERT_EQ(holder.Open(Path("game/a.txt").c_str(), openRead | openWrite), resultSuccess);
    EXPECT_EQ(Apply({{"a.txt", "new"}}), PatchOutcome::failed);
    EXPECT_EQ(told_.problem,
              Path("game/a.txt") + "は他のプログラムが使用中です。ゲームを終了してから、もう一度実行してください。");
  }
  EXPECT_EQ(Text(Path("game/a.txt")), "old");
  EXPECT_EQ(GameFiles().size(), 1u);

  fs::permissions(Path("game/a.txt"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ERawFile probe;
  if (probe.Open(Path("game/a.txt").c_str(), openWrite) == resultSuccess)
    GTEST_SKIP() << "read-only files are writable here";
  EXPECT_EQ(ApplyFile(Path("patch.nvk")), PatchOutcome::failed);
  EXPECT_NE(told_.problem.find(Path("game/a.txt")), std::string::npos) << told_.problem;
  EXPECT_EQ(Text(Path("game/a.txt")), "old");
  EXPECT_EQ(GameFiles().size(), 1u);
}

TEST_F(PatchProcedureTest, AReadOnlyDirectoryOrLockedLogFailsBeforeAnythingIsWritten) {
  Put(Path("game/a.txt"), "old");
  std::string log = GameLog(Path("game"), "");
  Put(Path("game/uninst.log"), log);
  {
    ERawFile holder;
    ASSERT_EQ(holder.Open(Path("game/uninst.log").c_str(), openRead), resultSuccess);
    EXPECT_EQ(Apply({{"a.txt", "new"}, {"b.txt", "new"}}), PatchOutcome::failed);
    EXPECT_NE(told_.problem.find(Path("game/uninst.log")), std::string::npos) << told_.problem;
  }
  EXPECT_EQ(GameFiles(), (Tree{{"a.txt", "old"}, {"uninst.log", log}}));

  fs::permissions(Path("game"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  bool writable = !platform::CreateTemporaryFile(Path("game/").c_str(), "~probe").empty();
  if (!writable) {
    EXPECT_EQ(ApplyFile(Path("patch.nvk")), PatchOutcome::failed);
    EXPECT_NE(told_.problem.find(Path("game")), std::string::npos) << told_.problem;
  }
  fs::permissions(Path("game"), fs::perms::owner_all, fs::perm_options::add);
  if (writable) GTEST_SKIP() << "read-only directories are writable here";
  EXPECT_EQ(GameFiles(), (Tree{{"a.txt", "old"}, {"uninst.log", log}}));
}

// The offset of the list entry of `name` inside the archive bytes: the name's length field
// follows size, attribute, encode type, offset, time and the (empty) extra block.
std::size_t ListEntryOf(const std::string& bytes, const std::string& name) {
  std::size_t at = bytes.find(name + std::string(1, '\0'));
  return at == std::string::npos ? at : at - 4 - 4 - 8 - 8 - 4 - 4 - 8;
}

TEST_F(PatchProcedureTest, ADamagedEntryAnywhereStopsTheRunBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::size_t field;  // from the list entry's start
    std::uint32_t value;
  };
  const Case cases[] = {
      {"size beyond the record", 0, 1000},
      {"unknown encode type", 12, 0x12345678},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteArchive(Path("patch.nvk"), {{"a.txt", "first"}, {"z.txt", "last"}}));
    std::string bytes = Text(Path("patch.nvk"));
    std::size_t entry = ListEntryOf(bytes, "z.txt");
    ASSERT_NE(entry, std::string::npos);
    std::memcpy(&bytes[entry + c.field], &c.value, 4);
    Put(Path("damaged.nvk"), bytes);
    EXPECT_EQ(ApplyFile(Path("damaged.nvk")), PatchOutcome::failed);
    EXPECT_TRUE(GameFiles().empty());
    EXPECT_NE(told_.problem.find("z.txt"), std::string::npos) << told_.problem;
  }
}

// Entries of every encode type, written with the library's default password as the installer
// reads them.
const EncodeTypes everyEncodeType = {
    {"bshf.bin", encBshf},       {"bshf-navikn.bin", encBshfNavikN},
    {"crypt32.bin", encCrypt32}, {"crypt32-navikn.bin", encCrypt32NavikN},
    {"navikn.bin", encNavikN},   {"raw.bin", encRaw},
};

std::string Content(std::uint32_t seed, std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    content[i] = static_cast<char>("patch data "[(i * 7 + seed) % 11] + (i / 997) % 3);
  return content;
}

TEST_F(PatchProcedureTest, EveryEncodeTypeIsAppliedWhole) {
  Tree tree;
  std::uint32_t seed = 0;
  for (const auto& [name, type] : everyEncodeType) {
    ++seed;
    tree[name] = Content(seed, 70000 + seed * 1001);
  }
  ASSERT_TRUE(WriteArchive(Path("patch.nvk"), tree, everyEncodeType));
  ASSERT_EQ(ApplyFile(Path("patch.nvk")), PatchOutcome::applied) << told_.problem;
  EXPECT_EQ(GameFiles(), tree);
}

TEST_F(PatchProcedureTest, ADamagedEncodedEntryFailsTheCheckBeforeAnythingIsWritten) {
  for (const auto& [name, type] : everyEncodeType) {
    if (type == encRaw) continue;
    SCOPED_TRACE(name);
    // The damaged entry is the last record of the file: one byte of its stored data changes.
    Tree tree = {{"a.txt", "first"}, {"z.bin", Content(type, 50000)}};
    ASSERT_TRUE(WriteArchive(Path("patch.nvk"), tree, {{"z.bin", type}}));
    std::string bytes = Text(Path("patch.nvk"));
    bytes[bytes.size() - 100] ^= 0x20;
    Put(Path("damaged.nvk"), bytes);
    EXPECT_EQ(ApplyFile(Path("damaged.nvk")), PatchOutcome::failed);
    EXPECT_TRUE(GameFiles().empty());
  }
}

TEST_F(PatchProcedureTest, NamesThatWouldLeaveTheTargetAreRefusedBeforeAnythingIsWritten) {
  const char* names[] = {"..", "CON", "a\\b", "a:b", "a/b", "nul.txt"};
  for (bool directory : {false, true}) {
    for (const char* name : names) {
      SCOPED_TRACE(std::string(name) + (directory ? " (directory)" : ""));
      // The writer takes the placeholder; its bytes are then replaced by the name and zeros.
      Tree tree = {{"a.txt", "first"}};
      if (directory) tree["ZZZZZZZZ/x.txt"] = "outside";
      else tree["ZZZZZZZZ"] = "outside";
      ASSERT_TRUE(WriteArchive(Path("patch.nvk"), tree));
      std::string bytes = Text(Path("patch.nvk"));
      std::size_t at = bytes.find("ZZZZZZZZ");
      ASSERT_NE(at, std::string::npos);
      std::string replacement(name);
      replacement.resize(8, '\0');
      bytes.replace(at, 8, replacement);
      Put(Path("unsafe.nvk"), bytes);
      EXPECT_EQ(ApplyFile(Path("unsafe.nvk")), PatchOutcome::failed);
      EXPECT_TRUE(GameFiles().empty());
      EXPECT_FALSE(fs::exists(Path("x.txt")));
    }
  }
}

// Everything below `root` as it lies, links not followed: "path" -> content, "link -> target",
// "directory" or "special".
Tree Snapshot(const fs::path& root) {
  Tree seen;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string relative = fs::relative(entry.path(), root).generic_string();
    fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) seen[relative] = "link -> " + fs::read_symlink(entry.path()).string();
    else if (fs::is_directory(status)) seen[relative] = "directory";
    else if (fs::is_regular_file(status)) seen[relative] = Text(entry.path().string());
    else seen[relative] = "special";
  }
  return seen;
}

// What lies in the game where the patch would write and would take the write elsewhere, or is
// no file to replace: the run is refused with the path and the reason before anything is
// written, here or where the link leads.
TEST_F(PatchProcedureTest, LinksAndSpecialFilesWhereThePatchWritesAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::function<bool()> plant;  // false: the system does not make it here
    std::string refused;          // the path the problem names
    const char* reason;
  };
  auto link = [this](const char* name, const char* target, bool directory) {
    return [=, this] {
      std::error_code failed;
      if (directory) fs::create_directory_symlink(Path(target), Path(name), failed);
      else fs::create_symlink(Path(target), Path(name), failed);
      return !failed;
    };
  };
  const Case cases[] = {
      {"a linked sub-directory", link("game/sub", "outside", true), Path("game/sub/"), "link"},
      {"a linked target file", link("game/a.txt", "outside/a.txt", false), Path("game/a.txt"), "link"},
      {"a linked log", link("game/uninst.log", "outside/uninst.log", false), Path("game/uninst.log"), "link"},
      {"a linked log below", [&] { return platform::MakeDirectory(Path("game/sub").c_str()) &&
                                          link("game/sub/uninst.log", "outside/uninst.log", false)(); },
       Path("game/sub/uninst.log"), "link"},
      {"a dangling link", link("game/a.txt", "outside/none", false), Path("game/a.txt"), "link"},
#ifndef _WIN32
      {"a FIFO", [&] { return mkfifo(Path("game/a.txt").c_str(), 0600) == 0; }, Path("game/a.txt"), "FIFO"},
      {"a FIFO as the log", [&] { return mkfifo(Path("game/uninst.log").c_str(), 0600) == 0; },
       Path("game/uninst.log"), "FIFO"},
#endif
  };
  ASSERT_TRUE(WriteArchive(Path("patch.nvk"), {{"a.txt", "new a"}, {"sub/b.txt", "new b"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove_all(Path("game"), ignored);
    fs::remove_all(Path("outside"), ignored);
    ASSERT_TRUE(platform::MakeDirectory(Path("game").c_str()));
    ASSERT_TRUE(platform::MakeDirectory(Path("outside").c_str()));
    Put(Path("outside/a.txt"), "outside a");
    Put(Path("outside/uninst.log"), GameLog(Path("game"), ""));
    if (!c.plant()) {
#ifdef _WIN32
      // Links need a right that not every user, nor every Windows emulation, has.
      std::printf("not run here: %s\n", c.what);
#else
      ADD_FAILURE() << "cannot plant " << c.what;
#endif
      continue;
    }
    if (!fs::exists(Path("game/sub"))) {
      ASSERT_TRUE(platform::MakeDirectory(Path("game/sub").c_str()));
    }
    Tree before = Snapshot(work_);
    Recorder told;
    PatchProcedure run(told);
    ASSERT_TRUE(run.OpenPatchArchive(Path("patch.nvk").c_str()).IsOk());
    EXPECT_EQ(run.ApplyTo(Game()), PatchOutcome::failed);
    EXPECT_NE(told.problem.find(c.refused + " is "), std::string::npos) << told.problem;
    EXPECT_NE(told.problem.find(c.reason), std::string::npos) << told.problem;
    EXPECT_EQ(Snapshot(work_), before);
  }
}

// The player chose the game directory: reached through a link it is patched like any other.
TEST_F(PatchProcedureTest, TheGameDirectoryItselfMayBeALink) {
  std::error_code failed;
  fs::create_directory_symlink(Path("game"), Path("chosen"), failed);
  if (failed) GTEST_SKIP() << "no directory links here";
  ASSERT_TRUE(WriteArchive(Path("patch.nvk"), {{"a.txt", "new a"}}));
  ASSERT_TRUE(run_.OpenPatchArchive(Path("patch.nvk").c_str()).IsOk());
  EXPECT_EQ(run_.ApplyTo(EString(Path("chosen/").c_str())), PatchOutcome::applied) << told_.problem;
  EXPECT_EQ(GameFiles(), (Tree{{"a.txt", "new a"}}));
}

// The staging takes every new file whole beside its target, and every rewritten log: a volume
// with less room fails the run before anything is written, naming both figures.
TEST_F(PatchProcedureTest, TooLittleFreeSpaceFailsTheRunBeforeAnythingIsWritten) {
  ASSERT_TRUE(platform::MakeDirectory(Path("game/sub").c_str()));
  Put(Path("game/a.bin"), "old");
  // Whole blocks, two levels on one volume: 8,192 + 3 * 4,096 bytes.
  ASSERT_TRUE(WriteArchive(Path("patch.nvk"), {{"a.bin", Content(1, 8192)}, {"sub/b.bin", Content(2, 12288)}}));
  struct Case {
    std::int64_t free;
    PatchOutcome outcome;
  };
  for (const Case& c : {Case{20479, PatchOutcome::failed}, Case{20480, PatchOutcome::applied}}) {
    SCOPED_TRACE(c.free);
    platform::PretendFreeSpace(c.free);
    Recorder told;
    PatchProcedure run(told);
    ASSERT_TRUE(run.OpenPatchArchive(Path("patch.nvk").c_str()).IsOk());
    PatchOutcome outcome = run.ApplyTo(Game());
    platform::PretendFreeSpace(-1);
    EXPECT_EQ(outcome, c.outcome) << told.problem;
    if (c.outcome == PatchOutcome::failed) {
      EXPECT_EQ(told.problem, "not enough free space for " + Path("game/") + ": 1 MB needed, 0 MB free");
      EXPECT_EQ(GameFiles(), (Tree{{"a.bin", "old"}}));
    }
  }
}

// A game directory whose name ends in a two-byte character with the trail byte "\\" ("表" in
// Shift-JIS) is still a directory to put a separator after.
TEST_F(PatchProcedureTest, AGameDirectoryEndingInATrailByteLikeASeparatorIsPatchedInside) {
  ShiftJisLeadBytes shiftJis;
  const std::string game = Path("\x95\x5C");
  ASSERT_TRUE(platform::MakeDirectory(game.c_str()));
  ASSERT_TRUE(WriteArchive(Path("patch.nvk"), {{"a.txt", "new a"}}));
  ASSERT_TRUE(run_.OpenPatchArchive(Path("patch.nvk").c_str()).IsOk());
  EXPECT_EQ(run_.ApplyTo(EString(game.c_str())), PatchOutcome::applied) << told_.problem;
  EXPECT_EQ(Text(game + separator_ + "a.txt"), "new a");
}

#ifdef _WIN32
// An entry named as the 8.3 short name of a game file would replace that file under the
// other name: refused, naming both, before anything is written.
TEST_F(PatchProcedureTest, AShortNameThatReachesAFileOfAnotherNameIsRefused) {
  Put(Path("game/nemurika_data.dat"), "old data");
  std::wstring longPath = fs::path(Path("game/nemurika_data.dat")).wstring();
  wchar_t shortPath[MAX_PATH] = {};
  DWORD length = GetShortPathNameW(longPath.c_str(), shortPath, MAX_PATH);
  std::wstring shortName = fs::path(std::wstring(shortPath, length)).filename().wstring();
  if (length == 0 || length >= MAX_PATH || shortName == L"nemurika_data.dat")
    GTEST_SKIP() << "this volume keeps no short names";
  const std::string entry(shortName.begin(), shortName.end());  // a short name is ASCII
  ASSERT_TRUE(WriteArchive(Path("patch.nvk"), {{entry, "new data"}}));
  EXPECT_EQ(ApplyFile(Path("patch.nvk")), PatchOutcome::failed);
  EXPECT_NE(told_.problem.find(Path("game/" + entry) + " is another name for nemurika_data.dat"), std::string::npos)
      << told_.problem;
  EXPECT_EQ(GameFiles(), (Tree{{"nemurika_data.dat", "old data"}}));
}
#endif

TEST_F(PatchProcedureTest, FilesWithoutPatchDataAreNotFound) {
  Put(Path("not-an-archive.bin"), std::string(200, 'x'));
  EXPECT_EQ(ApplyFile(Path("not-an-archive.bin")), PatchOutcome::dataNotFound);
  EXPECT_EQ(ApplyFile(Path("missing.nvk")), PatchOutcome::dataNotFound);
  // A real image whose "IDR_ARCHIVE" resource holds bytes that are no archive.
  EXPECT_EQ(ApplyFile(qartest::DataPath("pe/resources.exe")), PatchOutcome::dataNotFound);
  // This test program carries no archive at all.
  PatchEvents unheard;
  PatchProcedure own(unheard);
  EXPECT_EQ(own.ApplyTo(Game()), PatchOutcome::dataNotFound);
}

TEST_F(PatchProcedureTest, CopiedFilesAreRecordedOnceInTheLogOfTheirLevel) {
  ASSERT_TRUE(platform::MakeDirectory(Path("game/sub").c_str()));
  ASSERT_TRUE(platform::MakeDirectory(Path("game/sub/deeper").c_str()));
  std::string game = Path("game");
  // README.TXT names the same file as readme.txt; a "File" element is no file element.
  Put(Path("game/uninst.log"), GameLog(game, "<file path=\"README.TXT\"/>\n<File path=\"empty.dat\"/>\n"));
  // A sub-directory whose log names it by another path (the game was moved): its top directory
  // element stands for the log's own directory.
  Put(Path("game/sub/uninst.log"), GameLog(game + "-elsewhere", ""));

  ASSERT_EQ(Apply(SampleTree()), PatchOutcome::applied) << told_.problem;
  std::string log = Text(Path("game/uninst.log"));
  // The log is UTF-8 whatever the code page.
  for (const char* recorded : {"path=\"README.TXT\"", "path=\"empty.dat\"", "path=\"データ.bin\""}) {
    if (JapaneseName().empty() && std::strstr(recorded, "bin") != nullptr) continue;
    EXPECT_NE(log.find(recorded), std::string::npos) << recorded << "\n" << log;
  }
  EXPECT_EQ(log.find("readme.txt"), std::string::npos) << log;
  EXPECT_EQ(log.find("b.txt"), std::string::npos) << log;  // it belongs to a sub-directory
  // The "File" element is not a file element, so empty.dat is added beside it.
  EXPECT_NE(log.find("<File"), std::string::npos);
  EXPECT_NE(Text(Path("game/sub/uninst.log")).find("path=\"b.txt\""), std::string::npos);

  // A second run records nothing twice and leaves no stale bytes behind.
  std::string once = Text(Path("game/uninst.log"));
  PatchEvents unheard;
  PatchProcedure again(unheard);
  ASSERT_TRUE(again.OpenPatchArchive(Path("patch.nvk").c_str()).IsOk());
  ASSERT_EQ(again.ApplyTo(Game()), PatchOutcome::applied);
  EXPECT_EQ(Text(Path("game/uninst.log")), once);
}

// A game's setup leaves one log at the top that names its sub-directories by nested elements:
// a file copied into such a sub-directory is recorded there; a sub-directory with a log of its
// own keeps using it, and one that no log names is not recorded.
TEST_F(PatchProcedureTest, FilesOfASubDirectoryWithoutALogReachTheNearestLogAboveThatNamesIt) {
  for (const char* directory : {"game/data", "game/data/voice", "game/own", "game/other"})
    ASSERT_TRUE(platform::MakeDirectory(Path(directory).c_str()));
  Put(Path("game/uninst.log"), GameLog(Path("game"), "<directory path=\"data\">\n<directory path=\"voice\"/>\n</directory>\n"
                                                     "<directory path=\"own\"/>\n"));
  Put(Path("game/own/uninst.log"), GameLog(Path("game/own"), ""));
  ASSERT_EQ(Apply({{"data/added.txt", "a"}, {"data/voice/v.ogg", "v"}, {"own/o.txt", "o"}, {"other/x.txt", "x"}}),
            PatchOutcome::applied)
      << told_.problem;
  std::string log = Text(Path("game/uninst.log"));
  EXPECT_NE(log.find("<directory path=\"data\">\r\n\t\t\t<directory path=\"voice\">\r\n\t\t\t\t<file path=\"v.ogg\"/>"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\t\t\t<file path=\"added.txt\"/>"), std::string::npos) << log;
  for (const char* elsewhere : {"o.txt", "x.txt", "other"}) EXPECT_EQ(log.find(elsewhere), std::string::npos) << elsewhere;
  EXPECT_NE(Text(Path("game/own/uninst.log")).find("path=\"o.txt\""), std::string::npos);
}

// The staging records into the log the check read only while the log holds the same bytes: one
// rewritten in between (by as many bytes or not, or no longer readable whole) is read again.
TEST_F(PatchProcedureTest, ALogChangedBetweenTheCheckAndTheStagingIsReadAgain) {
  struct Case {
    const char* name;
    std::string between;
    std::string recorded;  // the log's text after the run; empty: the text put in between
  } cases[] = {
      {"same size", GameLog(Path("game"), "<file path=\"new.dat\"/>\n"),
       "<file path=\"new.dat\"/>\r\n\t\t<file path=\"a.txt\"/>"},
      {"longer", GameLog(Path("game"), "<file path=\"longer.dat\"/>\n"),
       "<file path=\"longer.dat\"/>\r\n\t\t<file path=\"a.txt\"/>"},
      {"cut short", GameLog(Path("game"), "<file path=\"new.dat\"/>\n").substr(0, 70), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(Path("game/uninst.log"), GameLog(Path("game"), "<file path=\"old.dat\"/>\n"));
    ASSERT_TRUE(WriteArchive(Path("patch.nvk"), Tree{{"a.txt", "patched"}}));
    PatchEvents unheard;
    PatchProcedure run(unheard);
    ASSERT_TRUE(run.OpenPatchArchive(Path("patch.nvk").c_str()).IsOk());
    ASSERT_TRUE(run.VerifyArchive(Game()).IsOk());
    Put(Path("game/uninst.log"), c.between);
    ASSERT_TRUE(run.ApplyDirectory(Game()).IsOk());
    std::string log = Text(Path("game/uninst.log"));
    if (c.recorded.empty()) EXPECT_EQ(log, c.between);
    else EXPECT_NE(log.find(c.recorded), std::string::npos) << log;
    EXPECT_EQ(log.find("old.dat"), std::string::npos) << log;
  }
}

TEST_F(PatchProcedureTest, AFailingLevelLeavesItsLogAsItWas) {
  std::string log = GameLog(Path("game"), "");
  Put(Path("game/uninst.log"), log);
  ASSERT_EQ(Apply(SampleTree()), PatchOutcome::failed);  // game/sub is missing
  EXPECT_EQ(Text(Path("game/uninst.log")), log);
}

// A log that the reader does not fully understand, or whose tree the writer refuses, keeps its
// bytes: the files are copied all the same.
TEST_F(PatchProcedureTest, LogsThatCannotBeReadOrWrittenWholeAreLeftAsTheyWere) {
  const std::string logs[] = {
      "<?xml version=\"1.0\"?>\n<!DOCTYPE setup [<!ENTITY x \"]>\">]>\n" + GameLog(Path("game"), "").substr(22),
      GameLog(Path("game"), "") + "junk <<>\n",
      "<?xml version=\"1.0\" encoding=\"klingon\"?>\n<setup/>\n",
      GameLog(Path("game"), "<note>see <b>x</c></b></note>\n<file path=\"later.txt\"/>\n"),
      // A declaration without its "?", which once swallowed the whole log.
      "<?xml version=\"1.0\" encoding=\"utf-8\">\n" + GameLog(Path("game"), "<file path=\"b.txt\"/>\n").substr(39),
      // Cut short by a crash, in an element and in a value.
      GameLog(Path("game"), "<file path=\"b.txt\"/>\n").substr(0, 80),
      GameLog(Path("game"), "<file path=\"C:\\Games\\b.txt\"/>\n").substr(0, 100),
      // Maybe in the escape form, where "\\" is one backslash.
      "<setup>\n<directory path=\"C:\\\\Games\"/>\n</setup>\n",
  };
  ASSERT_TRUE(WriteArchive(Path("patch.nvk"), {{"a.txt", "new"}}));
  for (const std::string& log : logs) {
    Put(Path("game/uninst.log"), log);
    Recorder told;
    PatchProcedure run(told);
    ASSERT_TRUE(run.OpenPatchArchive(Path("patch.nvk").c_str()).IsOk());
    EXPECT_EQ(run.ApplyTo(Game()), PatchOutcome::applied) << told.problem;
    EXPECT_EQ(Text(Path("game/a.txt")), "new");
    EXPECT_EQ(Text(Path("game/uninst.log")), log);
    // The player is told that the log was left alone.
    ASSERT_EQ(told.warnings.size(), 1u);
    EXPECT_NE(told.warnings[0].find(Path("game/uninst.log")), std::string::npos) << told.warnings[0];
    EXPECT_NE(run.ResultMessage(PatchOutcome::applied).find(told.warnings[0]), std::string::npos);
  }
}

// A log without a declaration is XML all the same: its paths keep their backslashes.
TEST_F(PatchProcedureTest, ALogWithoutDeclarationKeepsItsPaths) {
  const std::string log =
      "<setup>\r\n"
      "\t<directory path=\"C:\\Games\\ãã ãªã«\\nemurika\">\r\n"
      "\t\t<file path=\"tools\\x41.exe\"/>\r\n"
      "\t</directory>\r\n"
      "</setup>\r\n";
  Put(Path("game/uninst.log"), log);
  ASSERT_TRUE(WriteArchive(Path("patch.nvk"), {{"a.txt", "new"}}));
  ASSERT_EQ(ApplyFile(Path("patch.nvk")), PatchOutcome::applied) << told_.problem;
  EXPECT_TRUE(told_.warnings.empty());
  // The same lines, the new file recorded after the old one, under a declaration.
  std::string recorded = log;
  recorded.insert(recorded.find("\t</directory>"), "\t\t<file path=\"a.txt\"/>\r\n");
  EXPECT_EQ(Text(Path("game/uninst.log")), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n" + recorded);
}

// The names whose content differs between two trees (or that only one has), for messages that
// do not print whole files.
std::string Differences(const Tree& actual, const Tree& expected) {
  std::string names;
  for (const auto& [name, content] : actual) {
    auto other = expected.find(name);
    if (other == expected.end()) names += "+" + name + " ";
    else if (other->second != content) names += "~" + name + " ";
  }
  for (const auto& [name, content] : expected)
    if (actual.count(name) == 0) names += "-" + name + " ";
  return names;
}

// The patch of the transaction tests: two files in each of two directories, one replacing an
// old file and one new, each directory with its log.
class TransactionTest : public PatchProcedureTest {
 protected:
  void SetUp() override {
    PatchProcedureTest::SetUp();
    ASSERT_TRUE(WriteArchive(
        Path("patch.nvk"),
        {{"a.txt", "new a"}, {"new.txt", Content(1, 150000)}, {"sub/b.txt", "new b"}, {"sub/c.txt", "new c"}}));
    before_ = {{"a.txt", "old a"},
               {"keep.txt", "kept"},
               {"uninst.log", GameLog(Path("game"), "<file path=\"a.txt\"/>\n")},
               {"sub/b.txt", "old b"},
               {"sub/uninst.log", GameLog(Path("game/sub"), "")}};
    Restore();
  }
  void TearDown() override {
    platform::FailFileOperation(0);
    PatchProcedureTest::TearDown();
  }

  // The game as it was before the patch.
  void Restore() {
    std::error_code ignored;
    fs::remove_all(Path("game"), ignored);
    ASSERT_TRUE(platform::MakeDirectory(Path("game").c_str()));
    ASSERT_TRUE(platform::MakeDirectory(Path("game/sub").c_str()));
    for (const auto& [name, content] : before_) Put(Path("game/" + name), content);
  }
  // The game's files less the temporary ones that the next run removes.
  Tree Kept() const {
    Tree files = GameFiles();
    std::erase_if(files,
                  [](const auto& file) { return fs::path(file.first).filename().string().rfind("~patch", 0) == 0; });
    return files;
  }
  PatchOutcome Run(PatchProcedure& run) {
    if (run.OpenPatchArchive(Path("patch.nvk").c_str()).Failed()) return PatchOutcome::dataNotFound;
    return run.ApplyTo(Game());
  }
  // The game once patched, from a clean run; `operations` counts the file operations it made.
  Tree Patched(std::uint64_t& operations) {
    Recorder told;
    PatchProcedure run(told);
    platform::FailFileOperation(0);
    EXPECT_EQ(Run(run), PatchOutcome::applied) << told.problem;
    operations = platform::FileOperationCount();
    Tree after = GameFiles();
    Restore();
    return after;
  }

#ifndef _WIN32
  // A run in a child process, as a player's run that the machine stops; `prepare` runs in the
  // child first. The child's exit code, or -1 when it did not exit.
  int RunInChild(const std::function<void()>& prepare) {
    pid_t child = fork();
    if (child == 0) {
      prepare();
      PatchEvents unheard;
      PatchProcedure run(unheard);
      std::_Exit(static_cast<int>(Run(run)));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
#endif

  Tree before_;
};

TEST_F(TransactionTest, ACleanRunPatchesEverythingAndRecordsTheNewFiles) {
  std::uint64_t operations = 0;
  Tree after = Patched(operations);
  EXPECT_EQ(after.size(), 7u);
  EXPECT_EQ(after["a.txt"], "new a");
  EXPECT_EQ(after["sub/c.txt"], "new c");
  EXPECT_EQ(after["keep.txt"], "kept");
  for (const char* name : {"a.txt", "new.txt"}) EXPECT_NE(after["uninst.log"].find(name), std::string::npos) << name;
  for (const char* name : {"b.txt", "c.txt"}) EXPECT_NE(after["sub/uninst.log"].find(name), std::string::npos) << name;
  EXPECT_EQ(after["uninst.log"].find("b.txt"), std::string::npos);
}

// Every file operation of a run fails once, one run each: the game is then as it was, or (for a
// failure after the commit point, a backup that could not be removed) wholly patched. The next
// clean run removes what the failed one left and patches the game.
TEST_F(TransactionTest, AFailureAtEveryFileOperationLeavesTheGameAsItWasOrWhollyPatched) {
  std::uint64_t operations = 0;
  Tree after = Patched(operations);
  ASSERT_GT(operations, 20u);
  for (std::uint64_t n = 1; n <= operations; ++n) {
    SCOPED_TRACE("failing operation " + std::to_string(n));
    Recorder told;
    PatchProcedure run(told);
    platform::FailFileOperation(n);
    PatchOutcome outcome = Run(run);
    platform::FailFileOperation(0);
    EXPECT_EQ(Differences(Kept(), outcome == PatchOutcome::applied ? after : before_), "")
        << static_cast<int>(outcome) << " " << told.problem;
    Recorder nextTold;
    PatchProcedure next(nextTold);
    ASSERT_EQ(Run(next), PatchOutcome::applied) << nextTold.problem;
    EXPECT_EQ(Differences(GameFiles(), after), "");
    Restore();
  }
}

// The staging writes what the check kept of the archive and decodes the rest again: with room
// for nothing, for the small files only (not new.txt's 150,000 bytes) and for all, the game ends
// the same.
TEST_F(TransactionTest, WhatTheCheckKeepsAndWhatItDoesNotAreStagedAlike) {
  std::uint64_t operations = 0;
  Tree after = Patched(operations);
  for (std::uint32_t limit : {0u, 100000u, 64u << 20}) {
    SCOPED_TRACE(limit);
    Recorder told;
    PatchProcedure run(told);
    run.SetKeptLimit(limit);
    EXPECT_EQ(Run(run), PatchOutcome::applied) << told.problem;
    EXPECT_EQ(Differences(GameFiles(), after), "");
    Restore();
  }
}

TEST_F(TransactionTest, ACancelWhileStagingLeavesTheGameAsItWas) {
  Recorder told;
  PatchProcedure run(told);
  told.onProgress = [&run] { run.RequestCancel(); };
  EXPECT_EQ(Run(run), PatchOutcome::cancelled);
  EXPECT_EQ(Differences(GameFiles(), before_), "");
  EXPECT_EQ(run.ResultMessage(PatchOutcome::cancelled), "");
}

// A second run while one is staging stops at once and changes nothing; the first then ends with
// every file new. The lock is the OS's: two runs in one process exclude each other as two
// processes do.
TEST_F(TransactionTest, ASecondRunWhileOneIsInProgressIsRefused) {
  std::uint64_t operations = 0;
  Tree after = Patched(operations);
  Recorder firstTold;
  PatchProcedure first(firstTold);
  PatchOutcome second = PatchOutcome::applied;
  std::string secondProblem;
  Tree during;
  firstTold.onTell = [&](std::size_t tell) {
    if (tell != 1) return;
    during = Kept();
    Recorder otherTold;
    PatchProcedure other(otherTold);
    second = Run(other);
    secondProblem = otherTold.problem;
    EXPECT_EQ(Differences(Kept(), during), "");
  };
  EXPECT_EQ(Run(first), PatchOutcome::applied) << firstTold.problem;
  EXPECT_EQ(second, PatchOutcome::failed);
  EXPECT_NE(secondProblem.find("another patch run is in progress"), std::string::npos) << secondProblem;
  EXPECT_EQ(Differences(GameFiles(), after), "");
}

TEST_F(TransactionTest, ARelativeTargetIsMadeAbsoluteSoItsLogsAreFound) {
  std::uint64_t operations = 0;
  Tree after = Patched(operations);
  fs::path previous = fs::current_path();
  fs::current_path(work_);
  Recorder told;
  PatchProcedure run(told);
  ASSERT_TRUE(run.OpenPatchArchive(Path("patch.nvk").c_str()).IsOk());
  PatchOutcome outcome = run.ApplyTo(EString("game"));
  fs::current_path(previous);
  EXPECT_EQ(outcome, PatchOutcome::applied) << told.problem;
  EXPECT_EQ(Differences(GameFiles(), after), "");
}

#ifndef _WIN32
// The process ends at every file operation of a run in turn, as at a power cut. A journal left
// in the commit is undone by the next run before anything else, which then patches the game;
// also when the game was moved in between (the journal speaks of paths inside the game).
TEST_F(TransactionTest, ARunStoppedAnywhereIsUndoneOrCompletedByTheNextRun) {
  std::uint64_t operations = 0;
  Tree after = Patched(operations);
  for (bool moved : {false, true}) {
    bool undoneOnce = false;
    for (std::uint64_t n = 1; n <= operations; ++n) {
      SCOPED_TRACE("stopped at operation " + std::to_string(n) + (moved ? ", game moved" : ""));
      int code = RunInChild([n] { platform::FailFileOperation(n, true); });
      EXPECT_TRUE(code == 9 || code == 0) << code;
      if (moved) {
        fs::rename(Path("game"), Path("moved"));
        ASSERT_TRUE(platform::MakeDirectory(Path("game").c_str()));
      }
      EString game(Path(moved ? "moved/" : "game/").c_str());
      // fuzz/make-corpus keeps the journals these runs leave as the journal reader's seeds.
      if (const char* seeds = std::getenv("QAR_JOURNAL_SEEDS"); seeds != nullptr && !moved) {
        std::error_code absent;
        fs::copy_file(std::string(game.GetText()) + "~patch-journal.txt",
                      fs::path(seeds) / ("stopped-" + std::to_string(n)), absent);
      }
      // Only a journal stopped in its commit has replacements to undo.
      bool undoes = Text(std::string(game.GetText()) + "~patch-journal.txt").find("\nstate committing\n") !=
                    std::string::npos;
      Recorder nextTold;
      PatchProcedure next(nextTold);
      Tree undone;
      nextTold.onWarning = [&] { undone = moved ? Tree() : Kept(); };
      ASSERT_TRUE(next.OpenPatchArchive(Path("patch.nvk").c_str()).IsOk());
      ASSERT_EQ(next.ApplyTo(game), PatchOutcome::applied) << nextTold.problem;
      if (moved) {
        std::error_code ignored;
        fs::remove_all(Path("game"), ignored);
        fs::rename(Path("moved"), Path("game"));
      }
      EXPECT_EQ(Differences(GameFiles(), after), "");
      EXPECT_EQ(nextTold.warnings.size(), undoes ? 1u : 0u);
      if (undoes) {
        undoneOnce = true;
        if (!moved) {
          EXPECT_EQ(Differences(undone, before_), "");
        }
        EXPECT_NE(next.ResultMessage(PatchOutcome::applied).find("undone"), std::string::npos);
      }
      Restore();
    }
    EXPECT_TRUE(undoneOnce);
  }
}

// A full disk (a file size limit in a child process) while staging a file or the rewritten log
// fails the run with every file and log as it was.
TEST_F(TransactionTest, AFullDiskFailsTheRunWithTheGameAsItWas) {
  std::string entries;
  for (int i = 0; i < 5200; ++i) entries += "<file path=\"file" + std::to_string(i) + ".dat\"/>\n";
  before_["uninst.log"] = GameLog(Path("game"), entries);
  Restore();
  ASSERT_GT(before_["uninst.log"].size(), 140000u);
  // new.txt (150,000 bytes) meets the first limit, the longer log the second.
  for (rlim_t limit : {100000, 160000}) {
    SCOPED_TRACE(limit);
    int code = RunInChild([limit] {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit size{limit, limit};
      setrlimit(RLIMIT_FSIZE, &size);
    });
    EXPECT_EQ(code, static_cast<int>(PatchOutcome::failed));
    EXPECT_EQ(Differences(GameFiles(), before_), "");
  }
}
#endif
TEST_F(PatchProcedureTest, ProgressIsToldForEveryFileAndAddsUpToTheTotals) {
  ASSERT_TRUE(platform::MakeDirectory(Path("game/sub").c_str()));
  const Tree tree = {
      {"a.txt", "ten bytes!"}, {"big.bin", Content(1, 200000)}, {"empty.dat", ""}, {"sub/b.txt", "inner"}};
  ASSERT_EQ(Apply(tree), PatchOutcome::applied) << told_.problem;

  const auto& told = told_.progress;
  ASSERT_FALSE(told.empty());
  std::vector<std::string> files;  // in the order they were first told
  std::map<std::string, std::size_t> tells;
  for (std::size_t i = 0; i < told.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(told[i].filesTotal, 4u);
    EXPECT_EQ(told[i].bytesTotal, 10u + 200000u + 5u);
    if (i > 0) {
      EXPECT_GE(told[i].filesDone, told[i - 1].filesDone);
      EXPECT_GE(told[i].bytesDone, told[i - 1].bytesDone);
      EXPECT_LE(told[i].bytesDone - told[i - 1].bytesDone, 65536u);
    }
    if (files.empty() || files.back() != told[i].currentFile) files.push_back(told[i].currentFile);
    ++tells[told[i].currentFile];
  }
  EXPECT_EQ(told.back().filesDone, 4u);
  EXPECT_EQ(told.back().bytesDone, told.back().bytesTotal);
  EXPECT_EQ(files, told_.copied);
  // Four chunks of 64 KiB at most, beside the file's start and its landing.
  EXPECT_LE(tells[Path("game/big.bin")], 6u);
}

// Before the staging, the check tells its two phases, each from its start: the patch data read
// to the end of its last byte, in steps of 64 KiB at most, then the game's files one by one.
TEST_F(PatchProcedureTest, TheCheckTellsEachPhaseWithItsOwnProgressBeforeTheStaging) {
  ASSERT_TRUE(platform::MakeDirectory(Path("game/sub").c_str()));
  const Tree tree = {
      {"a.txt", "ten bytes!"}, {"big.bin", Content(1, 200000)}, {"empty.dat", ""}, {"sub/b.txt", "inner"}};
  ASSERT_EQ(Apply(tree), PatchOutcome::applied) << told_.problem;

  const std::uint64_t bytes = 10 + 200000 + 5;
  const auto& checks = told_.checks;
  ASSERT_FALSE(checks.empty());
  std::size_t game = 0;  // where the game's phase begins
  while (game < checks.size() && checks[game].phase == CheckPhase::patchData) ++game;
  ASSERT_LT(game, checks.size());
  std::set<std::string> entries;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    SCOPED_TRACE(i);
    const Recorder::Told& told = checks[i].told;
    EXPECT_EQ(checks[i].phase, i < game ? CheckPhase::patchData : CheckPhase::gameFiles);
    EXPECT_EQ(checks[i].stagingTells, 0u);
    EXPECT_EQ(told.filesTotal, 4u);
    EXPECT_EQ(told.bytesTotal, bytes);
    if (i == 0 || i == game) {
      EXPECT_EQ(told.filesDone, 0u);
      EXPECT_EQ(told.bytesDone, 0u);
      continue;
    }
    EXPECT_GE(told.filesDone, checks[i - 1].told.filesDone);
    EXPECT_LE(told.filesDone, checks[i - 1].told.filesDone + 1);
    EXPECT_GE(told.bytesDone, checks[i - 1].told.bytesDone);
    EXPECT_LE(told.bytesDone - checks[i - 1].told.bytesDone, 65536u);
    if (i < game) entries.insert(told.currentFile);
    else EXPECT_EQ(told.bytesDone, 0u);
  }
  EXPECT_EQ(checks[game - 1].told.filesDone, 4u);
  EXPECT_EQ(checks[game - 1].told.bytesDone, bytes);
  EXPECT_EQ(checks.back().told.filesDone, 4u);
  EXPECT_EQ(entries, (std::set<std::string>{"a.txt", "big.bin", "empty.dat", "sub/b.txt"}));
  EXPECT_FALSE(told_.progress.empty());
}

// The player stops the run from another thread, as the dialog does: at a given tell the run
// waits until the cancel was requested (0: before the run starts).
TEST_F(PatchProcedureTest, ACancelWhileStagingEndsTheRunWithNothingChanged) {
  ASSERT_TRUE(platform::MakeDirectory(Path("game/sub").c_str()));
  Put(Path("game/a.bin"), "old a");
  Put(Path("game/sub/c.txt"), "old c");
  Put(Path("game/uninst.log"), GameLog(Path("game"), "<file path=\"a.bin\"/>\n"));
  const Tree before = GameFiles();
  ASSERT_TRUE(WriteArchive(Path("patch.nvk"), {{"a.bin", Content(2, 200000)}, {"b.txt", "new b"}, {"sub/c.txt", "new c"}}));

  const struct {
    const char* when;
    std::size_t tell;
  } cases[] = {{"before the run", 0}, {"as the first file starts", 1}, {"halfway through the first file", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    Recorder told;
    PatchProcedure run(told);
    ASSERT_TRUE(run.OpenPatchArchive(Path("patch.nvk").c_str()).IsOk());
    platform::Handle reached = platform::CreateEventObject(true, false);
    platform::Handle requested = platform::CreateEventObject(true, false);
    told.onTell = [&](std::size_t tell) {
      if (tell != c.tell) return;
      platform::SetEvent(reached);
      platform::WaitFor(requested, platform::waitForever);
    };
    if (c.tell == 0) run.RequestCancel();

    struct Job {
      PatchProcedure* run;
      EString game;
      PatchOutcome outcome = PatchOutcome::applied;
    } job{&run, Game()};
    QARThread worker;
    ASSERT_EQ(worker.Start(0, 0,
                           [](QARThread*, std::uintptr_t argument) -> std::uint32_t {
                             auto* running = reinterpret_cast<Job*>(argument);
                             running->outcome = running->run->ApplyTo(running->game);
                             return 0;
                           },
                           reinterpret_cast<std::uintptr_t>(&job)),
              resultSuccess);
    if (c.tell != 0) {
      ASSERT_TRUE(platform::WaitFor(reached, 60000));
      run.RequestCancel();
      platform::SetEvent(requested);
    }
    ASSERT_TRUE(worker.Wait(60000));
    platform::CloseHandle(reached);
    platform::CloseHandle(requested);

    EXPECT_EQ(job.outcome, PatchOutcome::cancelled);
    EXPECT_EQ(GameFiles(), before);  // the log too, and no staged file is left
    EXPECT_TRUE(told.copied.empty());
    EXPECT_EQ(told.problem, "");  // a cancel is no problem to report
  }
}

// The pre-check stops at a cancel too, with nothing changed and no problem told: asked before
// the run, the archive's pass never reaches the damaged entry at its end; asked at the warning
// about the root's log, the game's pass never finds that "sub" is missing.
TEST_F(PatchProcedureTest, ACancelStopsThePreCheck) {
  Put(Path("game/uninst.log"), "<?xml version=\"1.0\" encoding=\"klingon\"?>\n<setup/>\n");
  const Tree before = GameFiles();
  ASSERT_TRUE(WriteArchive(Path("patch.nvk"),
                           {{"a.txt", "new a"}, {"sub/c.txt", "new c"}, {"z.bin", Content(encNavikN, 50000)}},
                           {{"z.bin", encNavikN}}));
  std::string bytes = Text(Path("patch.nvk"));
  bytes[bytes.size() - 100] ^= 0x20;
  Put(Path("damaged.nvk"), bytes);
  const struct {
    const char* when;
    const char* archive;
    bool beforeTheRun;
  } cases[] = {{"before the run", "damaged.nvk", true}, {"in the game's pass", "patch.nvk", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    Recorder told;
    PatchProcedure run(told);
    ASSERT_TRUE(run.OpenPatchArchive(Path(c.archive).c_str()).IsOk());
    if (c.beforeTheRun) run.RequestCancel();
    else told.onWarning = [&run] { run.RequestCancel(); };
    EXPECT_EQ(run.ApplyTo(Game()), PatchOutcome::cancelled);
    EXPECT_EQ(told.problem, "");
    EXPECT_EQ(GameFiles(), before);
  }
}

// A patch made from two versions of the game: 1.00 had a.txt, gone.txt, olddir/x.txt, the file
// turn and the directory back holding y.txt; 1.01 changes a.txt, adds sub/b.txt and voice/v.txt
// in the new directory voice, removes gone.txt with olddir, and turns the file turn into a
// directory holding t.txt and the directory back into a file. The game's setup left one log at
// the top, naming sub, olddir and back by nested "directory" elements.
class ManifestRunTest : public PatchProcedureTest {
 protected:
  static ContentCheck Check(const std::string& content) {
    return {content.size(), MorvinCL::CRC32Context::Compute(content.data(), content.size())};
  }

  // The delta that rebuilds `now` from `old`, as the encoder makes it.
  static std::string DeltaOf(const std::string& old, const std::string& now) {
    delta::MemoryPositionalFile oldFile({reinterpret_cast<const std::uint8_t*>(old.data()), old.size()});
    delta::MemoryPositionalFile newFile({reinterpret_cast<const std::uint8_t*>(now.data()), now.size()});
    delta::MemoryDeltaSink sink;
    EXPECT_EQ(delta::EncodeDelta(oldFile, newFile, sink), delta::EncodeStatus::ok);
    return std::string(sink.Bytes().begin(), sink.Bytes().end());
  }

  void SetUp() override {
    PatchProcedureTest::SetUp();
    // sub\big.dat changes a little inside and is rebuilt from the installed one.
    patch_["sub/" + bigDelta_] = DeltaOf(oldBig_, newBig_);
    ASSERT_LT(patch_["sub/" + bigDelta_].size(), newBig_.size() / 10);
    deltas_ = {{"sub/" + bigDelta_, Check(newBig_)}};
    ASSERT_TRUE(WriteArchive(Path("patch.nvk"), patch_, {}, deltas_));
    manifest_.fromVersions = {"1.00"};
    manifest_.toVersion = "1.01";
    manifest_.createDirectories = {"turn", "voice"};
    manifest_.files = {{"a.txt", {Check("old a")}, false, Check("new a")},
                       {"back", {}, true, Check("back")},
                       {"sub\\b.txt", {}, true, Check("new b")},
                       {"turn\\t.txt", {}, true, Check("t")},
                       {"voice\\v.txt", {}, true, Check("v")},
                       {"sub\\big.dat", {Check(oldBig_)}, false, Check(newBig_), {bigDelta_}}};
    manifest_.removeFiles = {{"back\\y.txt", {Check("y")}},
                             {"gone.txt", {Check("gone")}},
                             {"olddir\\x.txt", {Check("x")}},
                             {"turn", {Check("turn")}}};
    manifest_.removeDirectories = {"back", "olddir"};
    WriteManifest();
    before_ = {{"a.txt", "old a"},
               {"back/y.txt", "y"},
               {"gone.txt", "gone"},
               {"keep.txt", "kept"},
               {"olddir/x.txt", "x"},
               {"sub/big.dat", oldBig_},
               {"turn", "turn"},
               {"uninst.log", GameLog(Path("game"),
                                      "<file path=\"a.txt\"/>\n<file path=\"gone.txt\"/>\n<file path=\"keep.txt\"/>\n"
                                      "<file path=\"turn\"/>\n"
                                      "<directory path=\"back\">\n<file path=\"y.txt\"/>\n</directory>\n"
                                      "<directory path=\"olddir\">\n<file path=\"x.txt\"/>\n</directory>\n"
                                      "<directory path=\"sub\">\n<file path=\"big.dat\"/>\n</directory>\n")}};
    Restore();
  }
  void TearDown() override {
    platform::FailFileOperation(0);
    PatchProcedureTest::TearDown();
  }

  void WriteManifest() { Put(Path("patch.nvk") + manifestSuffix, FormatPatchManifest(manifest_)); }
  void Restore() {
    std::error_code ignored;
    fs::remove_all(Path("game"), ignored);
    ASSERT_TRUE(platform::MakeDirectory(Path("game").c_str()));
    ASSERT_TRUE(platform::MakeDirectory(Path("game/sub").c_str()));
    ASSERT_TRUE(platform::MakeDirectory(Path("game/olddir").c_str()));
    ASSERT_TRUE(platform::MakeDirectory(Path("game/back").c_str()));
    for (const auto& [name, content] : before_) Put(Path("game/" + name), content);
  }
  PatchOutcome Run(PatchProcedure& run, std::optional<std::string> installed = std::nullopt) {
    if (run.OpenPatchArchive(Path("patch.nvk").c_str()).Failed()) return PatchOutcome::dataNotFound;
    run.SetInstalledVersion(std::move(installed));
    return run.ApplyTo(Game());
  }
  // The game's files and directories, a directory as "name/".
  Tree Entries() const {
    Tree entries = GameFiles();
    for (const auto& entry : fs::recursive_directory_iterator(Path("game")))
      if (entry.is_directory()) entries[fs::relative(entry.path(), Path("game")).generic_string() + "/"] = "";
    return entries;
  }
  Tree Before() const {
    Tree entries = before_;
    entries["olddir/"] = entries["sub/"] = entries["back/"] = "";
    return entries;
  }

  Tree patch_ = {
      {"a.txt", "new a"}, {"back", "back"}, {"sub/b.txt", "new b"}, {"turn/t.txt", "t"}, {"voice/v.txt", "v"}};
  const std::string oldBig_ = Content(3, 150000);
  const std::string newBig_ = oldBig_.substr(0, 70000) + "a few new bytes" + oldBig_.substr(70100);
  const std::string bigDelta_ =
      "~patch-delta-" + std::string(EString(EWideString::HexString(Check(oldBig_).crc32)).GetText()) + "-big.dat";
  DeltaEntries deltas_;  // the archive's delta entries
  PatchManifest manifest_;
  Tree before_;
};

TEST_F(ManifestRunTest, MakesTheNewVersionAndItsLogFromTheOld) {
  Recorder told;
  PatchProcedure run(told);
  ASSERT_EQ(Run(run, "1.00"), PatchOutcome::applied) << told.problem;
  EXPECT_EQ(run.TargetVersion(), "1.01");
  Tree after = Entries();
  std::string log = after["uninst.log"];
  after.erase("uninst.log");
  EXPECT_EQ(Differences(after, Tree{{"a.txt", "new a"},
                                     {"back", "back"},
                                     {"keep.txt", "kept"},
                                     {"sub/", ""},
                                     {"sub/b.txt", "new b"},
                                     {"sub/big.dat", newBig_},
                                     {"turn/", ""},
                                     {"turn/t.txt", "t"},
                                     {"voice/", ""},
                                     {"voice/v.txt", "v"}}),
            "");
  // The files of sub and of the new voice and turn reach the top log through their directory
  // elements; the file turn and the directory back leave it for the directory and the file.
  for (const char* made : {"sub\">\r\n\t\t\t<file path=\"big.dat\"/>\r\n\t\t\t<file path=\"b.txt\"/>", "voice\">\r\n\t\t\t<file path=\"v.txt\"/>",
                           "turn\">\r\n\t\t\t<file path=\"t.txt\"/>"})
    EXPECT_NE(log.find(std::string("<directory path=\"") + made), std::string::npos) << made << log;
  for (const char* gone : {"gone.txt", "olddir", "x.txt", "y.txt", "<file path=\"turn\"", "<directory path=\"back\""})
    EXPECT_EQ(log.find(gone), std::string::npos) << gone << log;
  for (const char* kept : {"\"a.txt\"", "keep.txt", "<file path=\"back\"/>"})
    EXPECT_NE(log.find(kept), std::string::npos) << kept;
  EXPECT_TRUE(told.warnings.empty());

  // Run again: every file is new already and left alone, nothing removed is there.
  Tree once = Entries();
  Recorder againTold;
  PatchProcedure again(againTold);
  ASSERT_EQ(Run(again, "1.00"), PatchOutcome::applied) << againTold.problem;
  EXPECT_EQ(Differences(Entries(), once), "");
  EXPECT_EQ(Entries()["uninst.log"], once["uninst.log"]);
  EXPECT_TRUE(againTold.copied.empty());
}

// The staging's count ends at its total: a cumulative patch's deltas for old contents the game
// does not hold are not counted, nor, when it runs again, the files that are new already.
TEST_F(ManifestRunTest, TheStagingCountEndsAtItsTotal) {
  const std::string otherOld = oldBig_.substr(0, 20000) + "another old" + oldBig_.substr(20011);
  const std::string otherDelta =
      "~patch-delta-" + std::string(EString(EWideString::HexString(Check(otherOld).crc32)).GetText()) + "-big.dat";
  patch_["sub/" + otherDelta] = DeltaOf(otherOld, newBig_);
  deltas_["sub/" + otherDelta] = Check(newBig_);
  ASSERT_TRUE(WriteArchive(Path("patch.nvk"), patch_, {}, deltas_));
  manifest_.files.back().accepted.push_back(Check(otherOld));
  manifest_.files.back().deltas.push_back(otherDelta);
  WriteManifest();
  for (const char* pass : {"first run", "second run"}) {
    Recorder told;
    PatchProcedure run(told);
    ASSERT_EQ(Run(run, "1.00"), PatchOutcome::applied) << pass << ": " << told.problem;
    // The second run stages nothing and may tell no count at all.
    if (told.progress.empty() && pass != std::string("first run")) continue;
    ASSERT_FALSE(told.progress.empty()) << pass;
    const Recorder::Told& last = told.progress.back();
    EXPECT_EQ(last.filesDone, last.filesTotal) << pass;
    EXPECT_EQ(last.bytesDone, last.bytesTotal) << pass;
  }
  EXPECT_EQ(GameFiles()["sub/big.dat"], newBig_);
}

TEST_F(ManifestRunTest, TheInstalledVersionMustBeOneThePatchAppliesTo) {
  const struct {
    std::optional<std::string> installed;
    PatchOutcome outcome;
  } cases[] = {{"1.02", PatchOutcome::wrongVersion}, {"1.00", PatchOutcome::applied}, {std::nullopt, PatchOutcome::applied}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installed.value_or("none"));
    Restore();
    Recorder told;
    PatchProcedure run(told);
    ASSERT_EQ(Run(run, c.installed), c.outcome) << told.problem;
    if (c.outcome != PatchOutcome::wrongVersion) continue;
    EXPECT_EQ(Differences(Entries(), Before()), "");
    std::string message = run.ResultMessage(c.outcome);
    for (const char* named : {"ネムリカのバージョンには適用できません", "1.02", "1.00"})
      EXPECT_NE(message.find(named), std::string::npos) << named << "\n" << message;
  }
}

// A file to change that holds neither an old content nor the new one stops the run, naming
// every such file; one to remove is kept with a warning, and so is a directory that holds more.
TEST_F(ManifestRunTest, AModifiedFileStopsTheRunAndAModifiedRemovalIsKept) {
  const struct {
    const char* name;
    Tree changes;               // put over the old game
    const char* problem;        // the run fails naming this; null: it is applied
    std::vector<std::string> kept;  // files the applied run leaves
  } cases[] = {
      {"changed by the player", {{"a.txt", "player's a"}, {"sub/b.txt", "a b of his own"}}, "a.txt, sub\\b.txt", {}},
      {"missing", {{"a.txt", ""}}, "a.txt (missing)", {}},
      {"rebuilt from a delta, changed by the player", {{"sub/big.dat", "the player's"}}, "sub\\big.dat", {}},
      {"removal modified", {{"gone.txt", "edited"}}, nullptr, {"gone.txt"}},
      {"directory holds more", {{"olddir/mine.txt", "mine"}}, nullptr, {"olddir/mine.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Restore();
    for (const auto& [name, content] : c.changes)
      if (content.empty()) fs::remove(Path("game/" + name));
      else Put(Path("game/" + name), content);
    Tree changed = Entries();
    Recorder told;
    PatchProcedure run(told);
    PatchOutcome outcome = Run(run);
    if (c.problem != nullptr) {
      EXPECT_EQ(outcome, PatchOutcome::failed);
      EXPECT_NE(told.problem.find("modified or damaged"), std::string::npos) << told.problem;
      EXPECT_NE(told.problem.find(c.problem), std::string::npos) << told.problem;
      EXPECT_EQ(Differences(Entries(), changed), "");
      continue;
    }
    ASSERT_EQ(outcome, PatchOutcome::applied) << told.problem;
    ASSERT_EQ(told.warnings.size(), 1u);
    Tree after = Entries();
    EXPECT_EQ(after["a.txt"], "new a");
    for (const std::string& kept : c.kept) {
      EXPECT_EQ(after[kept], changed[kept]) << kept;
      EXPECT_NE(told.warnings[0].find(fs::path(kept).parent_path() == "olddir" ? "olddir" : kept), std::string::npos)
          << told.warnings[0];
    }
  }
}

// Patch data that disagrees with its manifest is damaged, and says so before the game is looked
// at: an archive file the manifest does not name or names with another size, a manifest file
// the archive lacks, a manifest that does not read. A content whose check value is not the
// manifest's is found while staging, before anything is replaced.
TEST_F(ManifestRunTest, PatchDataThatDisagreesWithItsManifestIsDamaged) {
  const struct {
    const char* name;
    std::function<void(PatchManifest&)> change;
    const char* text;  // the manifest's text instead, when not null
  } cases[] = {
      {"unnamed file", [](PatchManifest& m) { m.files.pop_back(); }, nullptr},
      {"other size", [](PatchManifest& m) { m.files[0].result.size = 4; }, nullptr},
      {"file not carried", [](PatchManifest& m) { m.files.push_back({"c.txt", {}, true, Check("c")}); }, nullptr},
      {"not a manifest", nullptr, "<patchmanifest format=\"2\"/>"},
      {"not XML", nullptr, "<patchmanifest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PatchManifest manifest = manifest_;
    if (c.change) c.change(manifest);
    Put(Path("patch.nvk") + manifestSuffix, c.text != nullptr ? c.text : FormatPatchManifest(manifest));
    Recorder told;
    PatchProcedure run(told);
    EXPECT_TRUE(run.OpenPatchArchive(Path("patch.nvk").c_str()).Failed());
    EXPECT_NE(told.problem.find("the patch data is damaged"), std::string::npos) << told.problem;
  }
  manifest_.files[0].result.crc32 ^= 1;
  WriteManifest();
  // Whether the check kept the content for the staging or not.
  for (std::uint32_t limit : {0u, 64u << 20}) {
    SCOPED_TRACE(limit);
    Recorder told;
    PatchProcedure run(told);
    run.SetKeptLimit(limit);
    EXPECT_EQ(Run(run), PatchOutcome::failed);
    EXPECT_NE(told.problem.find("is not the one its manifest names"), std::string::npos) << told.problem;
    EXPECT_EQ(Differences(Entries(), Before()), "");
  }
}

// A delta that is damaged, made for another old content than its manifest names, or not stored
// as a delta entry of the new content, is damaged patch data that the check finds before
// anything is written; a delta entry that its manifest does not name is too.
TEST_F(ManifestRunTest, ADamagedDeltaStopsTheRunWithTheGameAsItWas) {
  const std::string where = "sub/" + bigDelta_;
  const std::string good = patch_[where];
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 0x40;
  const struct {
    const char* name;
    std::string delta;
    DeltaEntries entries;
  } cases[] = {
      {"a flipped byte", flipped, deltas_},
      {"cut short", good.substr(0, good.size() - 1), deltas_},
      {"for another old content", DeltaOf(oldBig_ + "x", newBig_), deltas_},
      {"no delta", "plain text", {{where, Check("plain text")}}},
      {"stored as an ordinary entry", good, {}},
      {"its entry names another content", good, {{where, Check(newBig_ + "x")}}},
      {"a delta entry of a file carried whole", good, {{where, Check(newBig_)}, {"a.txt", Check("new a")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    patch_[where] = c.delta;
    ASSERT_TRUE(WriteArchive(Path("patch.nvk"), patch_, {}, c.entries));
    Recorder told;
    PatchProcedure run(told);
    EXPECT_EQ(Run(run), PatchOutcome::failed);
    EXPECT_NE(told.problem.find("the patch data is damaged"), std::string::npos) << told.problem;
    EXPECT_EQ(Differences(Entries(), Before()), "");
  }
}

// The installed file that a delta rebuilds from, changed after the check (same size, other
// bytes): the delta makes another content, which the archive's check finds before the commit.
TEST_F(ManifestRunTest, AnOldFileChangedAfterTheCheckFailsBeforeTheCommit) {
  std::string changed = oldBig_;
  changed[100] ^= 1;
  Recorder told;
  told.onProgress = [&] {
    if (Text(Path("game/sub/big.dat")) != changed) Put(Path("game/sub/big.dat"), changed);
  };
  PatchProcedure run(told);
  EXPECT_EQ(Run(run), PatchOutcome::failed);
  EXPECT_NE(told.problem.find("the content rebuilt for"), std::string::npos) << told.problem;
  Tree expected = Before();
  expected["sub/big.dat"] = changed;
  EXPECT_EQ(Differences(Entries(), expected), "");
}

// The fault-injection sweep over a patch that creates, removes and rebuilds from a delta: every file operation fails
// once, one run each; the game is then the old version or wholly the new one, and the next clean
// run makes the new one.
TEST_F(ManifestRunTest, AFailureAtEveryFileOperationLeavesTheOldOrTheNewVersion) {
  Recorder cleanTold;
  PatchProcedure clean(cleanTold);
  platform::FailFileOperation(0);
  ASSERT_EQ(Run(clean), PatchOutcome::applied) << cleanTold.problem;
  std::uint64_t operations = platform::FileOperationCount();
  Tree after = Entries();
  Restore();
  ASSERT_GT(operations, 20u);
  auto kept = [this] {
    Tree entries = Entries();
    std::erase_if(entries,
                  [](const auto& entry) { return fs::path(entry.first).filename().string().rfind("~patch", 0) == 0; });
    return entries;
  };
  for (std::uint64_t n = 1; n <= operations; ++n) {
    SCOPED_TRACE("failing operation " + std::to_string(n));
    Recorder told;
    PatchProcedure run(told);
    platform::FailFileOperation(n);
    PatchOutcome outcome = Run(run);
    platform::FailFileOperation(0);
    Tree now = kept();
    // An emptied directory that could not go is no harm done: the next run removes it.
    if (outcome == PatchOutcome::applied) now.erase("olddir/");
    EXPECT_EQ(Differences(now, outcome == PatchOutcome::applied ? after : Before()), "")
        << static_cast<int>(outcome) << " " << told.problem;
    Recorder nextTold;
    PatchProcedure next(nextTold);
    ASSERT_EQ(Run(next), PatchOutcome::applied) << nextTold.problem;
    EXPECT_EQ(Differences(Entries(), after), "");
    Restore();
  }
}

#ifndef _WIN32
// The process ends at every file operation of a run in turn, as at a power cut: the next run
// undoes a commit cut off (putting removed files back, removing the directories made) or
// finishes one past its commit point, then makes the new version.
TEST_F(ManifestRunTest, ARunStoppedAnywhereIsUndoneOrCompletedByTheNextRun) {
  Recorder cleanTold;
  PatchProcedure clean(cleanTold);
  platform::FailFileOperation(0);
  ASSERT_EQ(Run(clean), PatchOutcome::applied) << cleanTold.problem;
  std::uint64_t operations = platform::FileOperationCount();
  Tree after = Entries();
  Restore();
  bool undoneOnce = false;
  for (std::uint64_t n = 1; n <= operations; ++n) {
    SCOPED_TRACE("stopped at operation " + std::to_string(n));
    pid_t child = fork();
    if (child == 0) {
      platform::FailFileOperation(n, true);
      PatchEvents unheard;
      PatchProcedure run(unheard);
      std::_Exit(static_cast<int>(Run(run)));
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 9 || WEXITSTATUS(status) == 0)) << status;
    std::string journal = Text(Path("game/~patch-journal.txt"));
    // fuzz/make-corpus keeps the journals these runs leave as the journal reader's seeds.
    if (const char* seeds = std::getenv("QAR_JOURNAL_SEEDS"); seeds != nullptr && !journal.empty())
      Put((fs::path(seeds) / ("manifest-stopped-" + std::to_string(n))).string(), journal);
    bool undoes = journal.find("\nstate committing\n") != std::string::npos;
    Recorder nextTold;
    PatchProcedure next(nextTold);
    Tree undone;
    nextTold.onWarning = [&] { undone = Entries(); };
    ASSERT_EQ(Run(next), PatchOutcome::applied) << nextTold.problem;
    EXPECT_EQ(Differences(Entries(), after), "");
    if (undoes) {
      undoneOnce = true;
      // The directories it made go with its leftovers, once the check has passed.
      std::erase_if(undone, [](const auto& entry) {
        return fs::path(entry.first).filename().string().rfind("~patch", 0) == 0 || entry.first == "voice/";
      });
      EXPECT_EQ(Differences(undone, Before()), "");
    }
    Restore();
  }
  EXPECT_TRUE(undoneOnce);
}
#endif

// A check writes nothing, not even the lock, and lists what the run would change.
TEST_F(ManifestRunTest, ACheckListsTheChangesAndWritesNothing) {
  Put(Path("game/sub/b.txt"), "new b");  // there already
  Tree changed = Entries();
  Recorder told;
  PatchProcedure run(told);
  run.SetCheckOnly(true);
  ASSERT_EQ(Run(run, "1.00"), PatchOutcome::applied) << told.problem;
  EXPECT_EQ(Differences(Entries(), changed), "");
  std::vector<std::string> listed;
  for (const PlannedChange& change : run.GetPlan())
    listed.push_back(std::string(PlannedChangeWord(change.kind)) + " " + change.path.GetText());
  std::vector<std::string> expected = {"changed " + Path("game/a.txt"),        "new " + Path("game/back"),
                                       "unchanged " + Path("game/sub/b.txt"),  "rebuilt " + Path("game/sub/big.dat"),
                                       "new " + Path("game/turn/t.txt"),
                                       "new " + Path("game/voice/v.txt"),      "new-dir " + Path("game/turn"),
                                       "new-dir " + Path("game/voice"),        "removed " + Path("game/back/y.txt"),
                                       "removed " + Path("game/gone.txt"),     "removed " + Path("game/olddir/x.txt"),
                                       "removed " + Path("game/turn"),         "removed-dir " + Path("game/back"),
                                       "removed-dir " + Path("game/olddir")};
  EXPECT_EQ(listed, expected);
  PatchProcedure wrong(told);
  wrong.SetCheckOnly(true);
  EXPECT_EQ(Run(wrong, "0.99"), PatchOutcome::wrongVersion);
}

#ifndef _WIN32
// Elsewhere than on Windows the registry is a store of files in a fresh directory.
class InstallLocationTest : public testing::Test {
 protected:
  void SetUp() override {
    store_ = fs::temp_directory_path() / "qar-registry-patch-test";
    fs::remove_all(store_);
    setenv("QAR_REGISTRY", store_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QAR_REGISTRY");
    std::error_code ignored;
    fs::remove_all(store_, ignored);
  }
  fs::path store_;
};
#else
class InstallLocationTest : public testing::Test {
 protected:
  void SetUp() override { TearDown(); }
  // The key's name as our layer spells it: the text in the system code page.
  void TearDown() override {
    std::size_t length = std::strlen(patchUninstallKey);
    std::wstring path(platform::SystemToWide(patchUninstallKey, length, nullptr, 0), L'\0');
    platform::SystemToWide(patchUninstallKey, length, reinterpret_cast<char16_t*>(path.data()), path.size());
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_32KEY, 0);
  }
};
#endif

void SetInstallLocation(const char* value) {
  platform::RegistryKey key = 0;
  ASSERT_TRUE(
      platform::CreateRegistryKey(platform::registryLocalMachine, patchUninstallKey, platform::keySetValue, key));
  if (value != nullptr) {
    ASSERT_TRUE(platform::SetRegistryString(key, "InstallLocation", value));
  }
  platform::CloseRegistryKey(key);
}

std::string DisplayVersion() {
  platform::RegistryKey key = 0;
  std::string bytes;
  if (platform::OpenRegistryKey(platform::registryLocalMachine, patchUninstallKey, platform::keyQueryValue, key)) {
    platform::QueryRegistryValue(key, "DisplayVersion", bytes);
    platform::CloseRegistryKey(key);
  }
  return bytes.substr(0, bytes.find('\0'));
}

TEST_F(InstallLocationTest, TheValueEndsInOneSeparator) {
  PatchEvents unheard;
  PatchProcedure run(unheard);
  EXPECT_EQ(run.GetInstallLocation().GetLength(), 0u);  // no key

  std::string separator(1, platform::PathSeparator());
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"C:" + separator + "Games" + separator + "X", "C:" + separator + "Games" + separator + "X" + separator},
      {"C:" + separator + "Games" + separator + "X" + separator,
       "C:" + separator + "Games" + separator + "X" + separator},
      {"ネムリカ", "ネムリカ" + separator},
  };
  // "表" (0x95 0x5C in Shift-JIS) ends the value; its trail byte is no separator.
  ShiftJisLeadBytes shiftJis;
  const std::string table = "C:" + separator + "Games" + separator + "\x95\x5C";
  for (const std::string& value : {table, table + separator}) {
    SetInstallLocation(value.c_str());
    EXPECT_EQ(std::string(run.GetInstallLocation().GetText()), table + separator) << value;
  }
  for (const auto& [value, expected] : cases) {
    SetInstallLocation(value.c_str());
    EXPECT_EQ(std::string(run.GetInstallLocation().GetText()), expected) << value;
  }
}

TEST_F(InstallLocationTest, TheVersionIsWrittenIntoAnExistingKeyOnly) {
  PatchEvents unheard;
  PatchProcedure run(unheard);
  run.SetDisplayVersion(patchVersion);
  EXPECT_EQ(DisplayVersion(), "");
  SetInstallLocation(nullptr);
  run.SetDisplayVersion(patchVersion);
  EXPECT_EQ(DisplayVersion(), "1.01");
}

// The installed version is what the key says; a key without one says nothing.
TEST_F(InstallLocationTest, TheInstalledVersionIsTheKeysDisplayVersion) {
  PatchEvents unheard;
  PatchProcedure run(unheard);
  EXPECT_EQ(run.ReadInstalledVersion(), std::nullopt);
  SetInstallLocation("C:\\Games\\X");
  EXPECT_EQ(run.ReadInstalledVersion(), std::nullopt);
  run.SetDisplayVersion("1.00");
  EXPECT_EQ(run.ReadInstalledVersion(), "1.00");
}

TEST(PatchOutcomeTest, MessagesAndIconsOfEveryOutcome) {
  const struct {
    PatchOutcome outcome;
    const char* text;
    std::uint32_t icon;
  } cases[] = {
      {PatchOutcome::applied, "パッチを適用しました。", 0x40},
      {PatchOutcome::notInstalled, "ネムリカはインストールされていません。", 0x10},
      {PatchOutcome::dataNotFound, "パッチデータが見つかりません。", 0x10},
      {PatchOutcome::failed, "パッチ適用中にエラーが発生しました。", 0x10},
      {PatchOutcome::wrongVersion, "このパッチは、インストールされているネムリカのバージョンには適用できません。", 0x10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OutcomeMessage(c.outcome, patchGameTitle), c.text);
    EXPECT_EQ(OutcomeIcon(c.outcome), c.icon);
  }
  // The game is the one the installer's identity names.
  EXPECT_EQ(OutcomeMessage(PatchOutcome::notInstalled, "ネムリカ 体験版"),
            "ネムリカ 体験版はインストールされていません。");
  // A cancelled run shows no message box.
  EXPECT_EQ(OutcomeMessage(PatchOutcome::cancelled, patchGameTitle), "");
}

}  // namespace

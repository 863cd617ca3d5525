// `navik apply` on games that were tampered with or left half-done: planted journals, links out of
// the game, leftovers that only look like the run's own, a held or planted lock, names Windows
// holds as one, a log without declaration. Whatever the game holds, nothing outside it changes,
// and a refused run leaves the game exactly as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Process.h"
#include "tests/support/FileText.h"
#include "tests/tools/NavikPath.h"
#include "text/EString.h"
#include "text/EWideString.h"

namespace fs = std::filesystem;

namespace {

using Snapshot = std::map<std::string, std::string>;

using filetext::Put;
using filetext::Text;

// A name in the system code page, or empty where that cannot hold it.
std::string SystemName(const char16_t* name) {
  EString text(name);
  // Converting back shows whether the code page kept the name: a character it lacks comes back
  // changed, and the empty result tells the caller to skip the case.
  return EWideString(text) == name ? text.GetText() : "";
}

// The planted file names below spell out these same sixteen digits, so a change here has to be
// made there too.
constexpr const char* token = "0123456789abcdef";

// Gives the test a working directory with two packed patches. The game and the directory beside it
// are made anew for each row by MakeGame, while the archives stay as SetUp packed them.
class HostileGameTest : public testing::Test {
 protected:
  void SetUp() override {
    tool_ = NavikPath();
    if (platform::GetEntryKind(tool_.c_str()) != platform::EntryKind::file) GTEST_SKIP() << "no tool at " << tool_;
    std::string temporary = testing::TempDir();
    // The temporary directory's last character tells which separator the system uses; Path then
    // turns each / into it, so the tests can write their paths one way.
    separator_ = !temporary.empty() && temporary.back() == '\\' ? '\\' : '/';
    work_ = temporary + "hostile-" + testing::UnitTest::GetInstance()->current_test_info()->name();
    std::error_code ignored;
    fs::remove_all(work_, ignored);
    ASSERT_TRUE(platform::MakeDirectory(work_.c_str()));
    // The patch, and one that fails the pre-check (its directory is missing in the game).
    for (const char* directory : {"patch", "patch/sub", "failing", "failing/missing"})
      ASSERT_TRUE(platform::MakeDirectory(Path(directory).c_str()));
    Put(Path("patch/a.txt"), "new a");
    Put(Path("patch/new.txt"), "new file");
    Put(Path("patch/sub/b.txt"), "new b");
    Put(Path("failing/a.txt"), "new a");
    Put(Path("failing/missing/x.txt"), "x");
    ASSERT_EQ(Navik("pack " + Quote(Path("patch")) + " -o " + Quote(Path("patch.nvk")) + " --encode raw"), 0);
    ASSERT_EQ(Navik("pack " + Quote(Path("failing")) + " -o " + Quote(Path("failing.nvk")) + " --encode raw"), 0);
  }
  void TearDown() override {
    platform::ReleaseRunLock(held_, Path("game/~patch.lock").c_str());
    std::error_code ignored;
    fs::remove_all(work_, ignored);
  }

  std::string Path(const std::string& relative) const {
    std::string path = work_ + separator_ + relative;
    for (char& c : path)
      if (c == '/') c = separator_;
    return path;
  }
  static std::string Quote(const std::string& path) { return "\"" + path + "\""; }

  // navik with `arguments` split at spaces outside double quotes; its standard error is kept.
  int Navik(const std::string& line) {
    std::vector<std::string> arguments;
    std::string current;
    bool quoted = false;
    // The added space flushes the last argument. Quotes are dropped and only keep spaces together:
    // pack "a b" -o x gives pack, a b, -o and x. An empty quoted argument is lost.
    for (char c : line + " ") {
      if (c == '"') quoted = !quoted;
      else if (c == ' ' && !quoted) {
        if (!current.empty()) arguments.push_back(current);
        current.clear();
      } else {
        current += c;
      }
    }
    // Both output files lie beside game and outside, not in them, so the snapshots do not see
    // them.
    platform::ProcessResult result = platform::RunProcess(tool_, arguments, {}, {Path("out.txt"), Path("err.txt")});
    errors_ = Text(Path("err.txt"));
    // A run that did not start or ended by a signal gives -1, which matches neither of the exit
    // codes the rows expect.
    return result.started && !result.signalled ? static_cast<int>(result.status) : -1;
  }

  // An archive of the patch tree plus two files whose names become `first` and `second` (of equal
  // byte length) once the archive is written: pack itself refuses such pairs.
  std::string TwinArchive(const std::string& name, const std::string& first, const std::string& second) {
    std::string directory = Path("twins");
    std::error_code ignored;
    fs::remove_all(directory, ignored);
    fs::create_directories(directory);
    // Placeholders of the same byte length, ten letters P for README.TXT, leave each length and
    // offset in the archive as pack wrote it when the real names are put in.
    std::string one(first.size(), 'P'), two(second.size(), 'Q');
    Put(directory + separator_ + one, "twin one");
    Put(directory + separator_ + two, "twin two");
    std::string archive = Path(name);
    EXPECT_EQ(Navik("pack " + Quote(directory) + " -o " + Quote(archive) + " --encode raw"), 0) << errors_;
    std::string bytes = Text(archive);
    for (auto [from, to] : {std::pair{one, first}, std::pair{two, second}}) {
      // The terminating zero is part of the search, so that only a whole name matches, but not of
      // the replacement, so it stays in place.
      std::size_t at = bytes.find(from + std::string(1, '\0'));
      EXPECT_NE(at, std::string::npos);
      if (at != std::string::npos) bytes.replace(at, from.size(), to);
    }
    Put(archive, bytes);
    return archive;
  }

  // The game before the patch, and a directory beside it that nothing may touch.
  void MakeGame() {
    // Starting from nothing keeps one row's plants out of the next. Removing a tree deletes a link
    // itself and not what it points to, so a linked game/sub takes nothing of outside with it.
    std::error_code ignored;
    fs::remove_all(Path("game"), ignored);
    fs::remove_all(Path("outside"), ignored);
    for (const char* directory : {"game", "game/sub", "outside", "outside/elsewhere"})
      ASSERT_TRUE(platform::MakeDirectory(Path(directory).c_str()));
    Put(Path("game/a.txt"), "old a");
    Put(Path("game/sub/b.txt"), "old b");
    Put(Path("game/uninst.log"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<setup>\n<directory path=\"" +
                                     Path("game") + "\">\n<file path=\"a.txt\"/>\n</directory>\n</setup>\n");
    Put(Path("outside/victim.txt"), "precious");
    // It has the name of the patch's sub/b.txt, so a write through a linked game/sub would land on
    // this file and show in the snapshot.
    Put(Path("outside/elsewhere/b.txt"), "old b elsewhere");
    // The same text as the game's own log, so in the row that links to it the link is the only
    // thing out of order.
    Put(Path("outside/log.xml"), Text(Path("game/uninst.log")));
  }

  // Every entry below `root` without following links: content, "(directory)" or the link's target.
  Snapshot Take(const std::string& root) const {
    Snapshot snapshot;
    std::error_code error;
    // The error forms do not throw: a root that cannot be read gives an empty snapshot, and a
    // failed step ends the walk.
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
      std::string relative = it->path().lexically_relative(root).generic_string();
      // Links are asked for first because is_directory follows them and would record a linked
      // directory as a plain one.
      if (it->is_symlink()) snapshot[relative] = "-> " + fs::read_symlink(it->path()).generic_string();
      else if (it->is_directory()) snapshot[relative] = "(directory)";
      else snapshot[relative] = Text(it->path().string());
    }
    return snapshot;
  }

  // A link at `at` to `to` (a directory when `directory`); false where the system makes none.
  bool Link(const std::string& to, const std::string& at, bool directory) {
    std::error_code error;
    // The link needs a free name, and MakeGame has already put a directory or file at some of
    // these places.
    fs::remove_all(at, error);
    if (directory) fs::create_directory_symlink(to, at, error);
    else fs::create_symlink(to, at, error);
    return !error && platform::GetPathKind(at.c_str()) == platform::PathKind::link;
  }

  // Returns true so that a row's plant can end with it.
  bool Journal(const std::string& text) {
    Put(Path("game/~patch-journal.txt"), text);
    return true;
  }

  std::string tool_, work_, errors_;
  char separator_ = '/';
  // The lock one row takes in this process. It stays held while navik runs, which is what makes
  // that run meet another one.
  platform::FileHandle held_ = platform::invalidFileHandle;
};

// Puts the given lines into a journal with the shared token, so the rows using it differ only in
// those lines. Each line must bring its own line break, since the closing end follows directly.
std::string Committing(const std::string& lines) {
  return std::string("patch journal 2\ntoken ") + token + "\nstate committing\nD .\n" + lines + "end\n";
}

TEST_F(HostileGameTest, NothingOutsideTheGameChangesAndARefusedRunChangesNothing) {
  // Refused means exit code 1 and a game identical to its snapshot; patched means exit code 0 and
  // the new content in all three files of the patch.
  enum class Ends { refused, patched };
  struct Row {
    const char* what;
    // Called after MakeGame and before the snapshots, so what it plants counts as part of the
    // game.
    std::function<bool()> plant;  // false: this system cannot make the game
    Ends ends;
    std::string archive;
    // May be null where the common checks are enough.
    std::function<void()> check;  // what else must hold afterwards
  };
  const std::string patch = Path("patch.nvk");
  std::string outsideVictim = Path("outside/victim.txt");
  // The returned check reads errors_ only when it is called, after the row's run, and so sees that
  // run's messages and not those from building the table.
  auto told = [this](const char* text) {
    return [this, text] { EXPECT_NE(errors_.find(text), std::string::npos) << errors_; };
  };
  // The names are copied into the check, because the argument is gone by the time it runs.
  auto kept = [this](std::vector<std::string> names) {
    return [this, names] {
      for (const std::string& name : names) EXPECT_TRUE(fs::exists(Path(name))) << name;
    };
  };
  const std::string upper = SystemName(u"Ä.txt"), lower = SystemName(u"ä.txt");
  // The path goes beyond ASCII while nothing declares an encoding, and the file name holds a
  // backslash followed by x41 as plain characters, which must not be turned into a letter.
  const std::string log = "<setup>\n<directory path=\"C:\\Games\\ネムリカ\\nemurika\">\n"
                          "<file path=\"tools\\x41.exe\"/>\n</directory>\n</setup>\n";
  // The twin archives are packed while this table is built, before the first game exists. The
  // lambdas refer to locals of this test, which outlive the loop that calls them.
  const std::vector<Row> rows = {
      {"a journal line with an absolute path", [&] { return Journal(Committing("N 0 " + outsideVictim + "\n")); },
       Ends::refused, patch, told("cannot be trusted")},
      {"a journal line leading up and out", [&] { return Journal(Committing("N 0 ../outside/victim.txt\n")); },
       Ends::refused, patch, told("cannot be trusted")},
      {"a journal restoring a planted backup over a file outside",
       [&] {
         // The backup really exists under the journal's token, so the refusal cannot come from a
         // missing file. If the line were followed, this text would replace the victim's.
         Put(Path("game/~patch-0123456789abcdef-0.old"), "planted");
         return Journal(Committing("R 0 ../outside/victim.txt\n"));
       },
       Ends::refused, patch, told("cannot be trusted")},
      {"a journal of the earlier form: R target|../elsewhere",
       [&] { return Journal("patch journal 1\nR " + Path("game/a.txt") + "|../outside/victim.txt\nend\n"); },
       Ends::refused, patch, told("cannot be trusted")},
      {"a journal line crossing a link out of the game",
       [&] {
         // The path has no .. and looks as if it stayed inside the game; only the link leads out.
         // Where no link can be made, the journal is not written and the row is skipped.
         return Link(Path("outside"), Path("game/link"), true) &&
                Journal(Committing("N 0 link/victim.txt\n"));
       },
       Ends::refused, patch, told("cannot be trusted")},
      {"look-alike leftovers and a failing run",
       [&] {
         // This archive fails because the game has no directory named missing. No extra check is
         // needed: a refused run is compared with the whole snapshot, which includes both
         // look-alikes.
         Put(Path("game/~patch-notes.tmp"), "notes");
         Put(Path("game/sub/~patchwork_save.old"), "save");
         return true;
       },
       Ends::refused, Path("failing.nvk"), nullptr},
      {"look-alike leftovers and a passing run",
       [&] {
         Put(Path("game/~patch-notes.tmp"), "notes");
         Put(Path("game/sub/~patchwork_save.old"), "save");
         // The name has the form of a run's own file, but no journal here gives its token, so it
         // has to stay.
         Put(Path("game/~patch-fedcba9876543210-0.tmp"), "another run's, with no journal here");
         return true;
       },
       Ends::patched, patch, kept({"game/~patch-notes.tmp", "game/sub/~patchwork_save.old",
                                   "game/~patch-fedcba9876543210-0.tmp"})},
      {"leftovers of a run stopped while staging",
       [&] {
         Put(Path("game/~patch-0123456789abcdef-0.tmp"), "staged");
         Put(Path("game/sub/~patch-0123456789abcdef-1.tmp"), "staged");
         // The journal breaks off in the middle of a line and has no end, as when a run stops
         // while writing it. The files with its token must go, and the patch must then apply as
         // usual.
         return Journal(std::string("patch journal 2\ntoken ") + token + "\nstate staging\nD .\nD sub\nD su");
       },
       Ends::patched, patch,
       [&] {
         for (const char* gone : {"game/~patch-0123456789abcdef-0.tmp", "game/sub/~patch-0123456789abcdef-1.tmp",
                                  "game/~patch-journal.txt"})
           EXPECT_FALSE(fs::exists(Path(gone))) << gone;
       }},
      {"a lock held by another run",
       [&] { return platform::TakeRunLock(Path("game/~patch.lock").c_str(), held_) == platform::RunLockState::taken; },
       Ends::refused, patch, told("another patch run is in progress")},
      {"a stale lock file", [&] { Put(Path("game/~patch.lock"), "1234"); return true; }, Ends::patched, patch,
       nullptr},
      {"a lock that is a link", [&] { return Link(outsideVictim, Path("game/~patch.lock"), false); }, Ends::refused,
       patch, nullptr},
      {"a lock that is a directory", [&] { return platform::MakeDirectory(Path("game/~patch.lock").c_str()); },
       Ends::refused, patch, nullptr},
      {"a sub-directory that is a link", [&] { return Link(Path("outside/elsewhere"), Path("game/sub"), true); },
       Ends::refused, patch, nullptr},
      {"an uninstall log that is a link", [&] { return Link(Path("outside/log.xml"), Path("game/uninst.log"), false); },
       Ends::refused, patch, nullptr},
      {"names differing in ASCII case", [] { return true; }, Ends::refused, TwinArchive("ascii.nvk", "README.TXT", "Readme.txt"),
       nullptr},
      {"names differing in case beyond ASCII",
       [&] {
         // Without the name in the system code page the row is skipped, and the plain patch in its
         // archive field only fills the place.
         if (upper.empty()) return false;
         Put(Path("game/" + upper), "old");
         return true;
       },
       Ends::refused, upper.empty() ? patch : TwinArchive("unicode.nvk", upper, lower), nullptr},
      {"a log without declaration",
       [&] {
         Put(Path("game/uninst.log"), log);
         return true;
       },
       Ends::patched, patch,
       [&] {
         std::string after = Text(Path("game/uninst.log"));
         // Two outcomes are accepted: the log is left byte for byte and a warning is printed, or
         // it is rewritten with both paths intact.
         if (after == log) {
           EXPECT_NE(errors_.find("warning"), std::string::npos) << errors_;
         } else {
           EXPECT_NE(after.find("C:\\Games\\ネムリカ\\nemurika"), std::string::npos) << after;
           EXPECT_NE(after.find("tools\\x41.exe"), std::string::npos) << after;
         }
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    MakeGame();
    platform::ReleaseRunLock(held_, Path("game/~patch.lock").c_str());
    // Marks the lock as given back, so that the next row and TearDown do not release the same
    // handle again.
    held_ = platform::invalidFileHandle;
    if (!row.plant()) {
      std::printf("skipped (this system cannot make it): %s\n", row.what);
      // Only this row is passed over; GTEST_SKIP would leave the test and drop the rows after it.
      continue;
    }
    // Taken after planting, so a refused run has to leave the planted files as they were as well.
    const Snapshot game = Take(Path("game")), outside = Take(Path("outside"));
    int code = Navik("apply " + Quote(row.archive) + " --target " + Quote(Path("game")));
    // Compared whichever way the run ends, since a patched game is no excuse for a write through a
    // link.
    EXPECT_EQ(Take(Path("outside")), outside);
    if (row.ends == Ends::refused) {
      EXPECT_EQ(code, 1) << errors_;
      // The comparison covers added and removed entries too, so a lock or temporary file left
      // behind by the refused run fails here.
      EXPECT_EQ(Take(Path("game")), game);
    } else {
      EXPECT_EQ(code, 0) << errors_;
      // Only the patch's own files are compared, because the run may also change the uninstall
      // log; what else matters to a row is in its check.
      EXPECT_EQ(Text(Path("game/a.txt")), "new a");
      EXPECT_EQ(Text(Path("game/new.txt")), "new file");
      EXPECT_EQ(Text(Path("game/sub/b.txt")), "new b");
    }
    if (row.check) row.check();
  }
}

}  // namespace

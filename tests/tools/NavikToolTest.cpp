// Whole-program runs of the navik tool that the build put beside this test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/PatchManifest.h"
#include "app/PatchProcedure.h"
#include "codec/stream/CRC32.h"
#include "archive/DeltaEntry.h"
#include "archive/EntryList.h"
#include "codec/delta/DeltaEncoder.h"
#include "codec/stream/CRC32.h"
#include "archive/NAVIKArchive.h"
#include "platform/Directory.h"
#include "platform/Module.h"
#include "platform/Process.h"
#include "system/ERawFile.h"
#include "system/EXEImageFileObject.h"
#include "tests/archive/ArchiveTestSupport.h"
#include "tests/tools/NavikPath.h"
#include "tools/navik/NavikVersion.h"
#include "text/EString.h"
#include "tests/support/Capture.h"

using namespace archivetest;

namespace {

const platform::FileTime exampleTime = {0, 0, 12, 4, 1, 1, 2015};

// The "encoding" that `navik list --json` gives the entry `name`.
std::string ListedEncoding(const std::string& listed, const std::string& name) {
  std::size_t at = listed.find("\"name\":\"" + name + "\"");
  std::size_t field = listed.find("\"encoding\":\"", at);
  if (at == std::string::npos || field == std::string::npos) return "(missing)";
  field += 12;
  return listed.substr(field, listed.find('"', field) - field);
}

class NavikToolTest : public testing::Test {
 protected:
  void SetUp() override {
    tool_ = NavikPath();
    if (platform::GetEntryKind(tool_.c_str()) != platform::EntryKind::file) GTEST_SKIP() << "no tool at " << tool_;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string temporary = testing::TempDir();
    separator_ = !temporary.empty() && temporary.back() == '\\' ? '\\' : '/';
    // The temporary directory is shared with every other build tree on the machine, whose runs
    // of the same test would remove this one's files: the name tells the build trees apart.
    work_ = temporary + "navik-" + std::to_string(std::hash<std::string>{}(platform::ModulePath()) % 1000000) + "-" +
            test->name();
    std::error_code ignored;
    std::filesystem::remove_all(work_, ignored);
    ASSERT_TRUE(platform::MakeDirectory(work_.c_str()));
  }

  // Runs navik with `arguments` (split at spaces outside double quotes) and no shell between;
  // its standard output goes to `output`. A `limiter` (a program and its options, such as
  // prlimit's) starts navik instead.
  int Run(const std::string& arguments, std::string* output = nullptr,
          const std::vector<std::string>& limiter = {}, const std::vector<std::string>& environment = {}) {
    std::string capture = Path("stdout.txt");
    std::vector<std::string> words = SplitArguments(arguments);
    if (!limiter.empty()) {
      words.insert(words.begin(), tool_);
      words.insert(words.begin(), limiter.begin() + 1, limiter.end());
    }
    platform::ProcessResult result = platform::RunProcess(limiter.empty() ? tool_ : limiter.front(), words,
                                                          environment, {capture, Path("stderr.txt")});
    EXPECT_TRUE(result.started) << "navik did not start: " << tool_ << " (" << result.failure << ")";
    EXPECT_FALSE(result.signalled) << "navik ended by signal " << result.status << ": " << arguments;
    if (std::find(words.begin(), words.end(), "--json") != words.end() && result.status != 2)
      ExpectMatchesSchema(capture);
    if (output != nullptr) {
      // Text written on Windows ends its lines with CR LF.
      *output = Text(capture);
      std::erase(*output, '\r');
    }
    return result.started && !result.signalled ? static_cast<int>(result.status) : -1;
  }

  // Every JSON output, whatever the outcome, against the schema that docs/ publishes, checked
  // by a validator we did not write (natively Debian's python3-jsonschema; none under Wine).
  void ExpectMatchesSchema([[maybe_unused]] const std::string& output) {
#ifdef QAR_JSON_VALIDATOR
    platform::ProcessResult checked = platform::RunProcess(
        QAR_JSON_VALIDATOR, {QAR_JSON_SCHEMA, output}, {}, {Path("schema-out.txt"), Path("schema-err.txt")});
    EXPECT_TRUE(checked.started && !checked.signalled && checked.status == 0)
        << "the JSON output does not match the schema:\n"
        << Text(Path("schema-out.txt")) << Text(Path("schema-err.txt")) << Text(output).substr(0, 2000);
#endif
  }

  static std::vector<std::string> SplitArguments(const std::string& line) {
    std::vector<std::string> arguments;
    std::string current;
    bool quoted = false, any = false;
    for (char c : line) {
      if (c == '"') {
        quoted = !quoted;
        any = true;
      } else if (c == ' ' && !quoted) {
        if (any) arguments.push_back(current);
        current.clear();
        any = false;
      } else {
        current += c;
        any = true;
      }
    }
    if (any) arguments.push_back(current);
    return arguments;
  }

  // What the last run wrote to standard error.
  std::string Errors() const {
    std::string text = Text(Path("stderr.txt"));
    std::erase(text, '\r');
    return text;
  }

  std::string Path(const std::string& name) const {
    std::string path = work_ + separator_ + name;
    for (char& c : path)
      if (c == '/') c = separator_;
    return path;
  }
  static std::string Quote(const std::string& path) { return "\"" + path + "\""; }

  static std::string Text(const std::string& path) {
    Bytes bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  }
  static void Put(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static void WriteFileBytes(const std::string& path, const Bytes& bytes) {
    Put(path, std::string(bytes.begin(), bytes.end()));
  }

  // An archive whose root holds one raw entry named `name` (any bytes, unchecked by the writer).
  std::string ArchiveWithName(const char* name, std::uint32_t attribute = 0) {
    std::string path = Path("named.nvk");
    ERawFile file;
    EXPECT_EQ(file.Open(path.c_str(), openCreate | openWrite), resultSuccess);
    NAVIKArchive::EDirectory root;
    FILE_INFO info;
    if (name != nullptr) info.SetName(name, static_cast<std::uint32_t>(std::strlen(name)));
    info.attribute = attribute;
    root.SetEntry(info);
    NAVIKArchive archive;
    EXPECT_EQ(archive.Open(&file, &root), resultSuccess);
    EXPECT_EQ(archive.Close(), resultSuccess);
    return path;
  }

  // Many small files in nested directories, one of several chunks and one empty, all with
  // the example's time. `variant` changes the content of the file a/b/m10.txt alone and
  // keeps its size.
  void MakeNestedTree(const std::string& root, char variant = 'x') {
    for (const char* directory : {"", "/a", "/a/b", "/a/b/c", "/d", "/e"})
      ASSERT_TRUE(platform::MakeDirectory((root + directory).c_str()));
    std::vector<std::string> files;
    for (int i = 0; i < 48; ++i) {
      const char* directory = i % 4 == 0 ? "" : i % 4 == 1 ? "/a" : i % 4 == 2 ? "/a/b" : "/a/b/c";
      std::string path = root + directory + (i % 3 == 0 ? "/M" : "/m") + std::to_string(i) + ".txt";
      std::string content;
      for (int line = 0; line < 20 + i * 7; ++line)
        content += "line " + std::to_string(line * i) + " of " + path + "\n";
      if (path == root + "/a/b/m10.txt") content[content.size() / 2] = variant;
      files.push_back(path);
      Put(path, content);
    }
    std::string big(150000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + i / 509);
    files.push_back(root + "/d/big.bin");
    Put(files.back(), big);
    files.push_back(root + "/d/zero");
    Put(files.back(), "");
    for (const std::string& file : files) ASSERT_TRUE(platform::SetModifiedTime(file.c_str(), exampleTime));
  }

  // Bytes that no coder makes smaller.
  static std::string Noise(std::size_t size) {
    std::string noise(size, '\0');
    std::uint32_t state = 2463534242u;
    for (char& c : noise) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      c = static_cast<char>(state >> 24);
    }
    return noise;
  }

  // Every file below `root` with its content and time, and every directory, by relative path.
  static std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      std::string relative = std::filesystem::relative(entry.path(), root).generic_string();
      if (entry.is_directory()) {
        tree[relative] = "(directory)";
        continue;
      }
      auto time = std::filesystem::last_write_time(entry.path()).time_since_epoch().count();
      tree[relative] = Text(entry.path().string()) + "@" + std::to_string(time);
    }
    return tree;
  }

  std::string tool_, work_;
  char separator_ = '/';
};

}  // namespace

TEST_F(NavikToolTest, PackingTheExampleFileWritesTheExampleArchive) {
  ASSERT_TRUE(platform::MakeDirectory(Path("in").c_str()));
  Put(Path("in/a.txt"), "hello");
  ASSERT_TRUE(platform::SetModifiedTime(Path("in/a.txt").c_str(), exampleTime));
  ASSERT_EQ(Run("pack " + Quote(Path("in")) + " -o " + Quote(Path("out.nvk"))), 0);
  EXPECT_EQ(ReadFileBytes(Path("out.nvk")), ReadFileBytes(qartest::DataPath("archive/hello.nvk")));
}

TEST_F(NavikToolTest, ListsTheExampleArchive) {
  std::string archive = Quote(qartest::DataPath("archive/hello.nvk"));
  std::string output;
  ASSERT_EQ(Run("list --json " + archive, &output), 0);
  EXPECT_EQ(output,
            "{\"entries\":[{\"name\":\"a.txt\",\"type\":\"file\",\"time\":\"2015-01-01T12:00:00\","
            "\"attribute\":16777216,\"size\":5,\"encoding\":\"raw\"}]}\n");
  ASSERT_EQ(Run("list " + archive, &output), 0);
  EXPECT_NE(output.find("             5  raw              2015-01-01 12:00:00  a.txt\n"), std::string::npos) << output;
  // Extracted, the file carries the entry's time.
  ASSERT_EQ(Run("extract " + archive + " -o " + Quote(Path("out"))), 0);
  platform::DirectoryEntry extracted;
  ASSERT_TRUE(platform::GetEntryInfo(Path("out/a.txt").c_str(), extracted));
  const platform::FileTime& time = extracted.modified;
  EXPECT_EQ(std::vector<int>({time.year, time.month, time.day, time.hour, time.minute, time.second}),
            std::vector<int>({2015, 1, 1, 12, 0, 0}));
}

// A stored time is shown as it is, also where a damaged year or month is wider than its place.
TEST_F(NavikToolTest, ListShowsAStoredTimeWhole) {
  Bytes example = ReadFileBytes(qartest::DataPath("archive/hello.nvk"));
  const Bytes stamp = {0x0C, 0x04, 0x01, 0x01, 0xDF, 0x07};  // 12 h, day 1, month 1, 2015
  auto at = std::search(example.begin(), example.end(), stamp.begin(), stamp.end());
  ASSERT_NE(at, example.end());
  at[3] = 0xC8;  // month 200
  at[4] = 0x40;  // year 40000
  at[5] = 0x9C;
  Put(Path("wide.nvk"), std::string(example.begin(), example.end()));
  std::string output;
  ASSERT_EQ(Run("list --json " + Quote(Path("wide.nvk")), &output), 0);
  EXPECT_NE(output.find("\"time\":\"40000-200-01T12:00:00\""), std::string::npos) << output;
}

TEST_F(NavikToolTest, TreesSurvivePackAndExtract) {
  ASSERT_TRUE(platform::MakeDirectory(Path("in").c_str()));
  ASSERT_TRUE(platform::MakeDirectory(Path("in/data").c_str()));
  ASSERT_TRUE(platform::MakeDirectory(Path("in/data/empty").c_str()));
  std::string big(200000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  Put(Path("in/data/big.bin"), big);
  Put(Path("in/readme.txt"), "read me");
  Put(Path("in/zero"), "");
  ASSERT_EQ(Run("pack " + Quote(Path("in")) + " --output=" + Quote(Path("tree.nvk"))), 0);
  ASSERT_EQ(Run("extract " + Quote(Path("tree.nvk")) + " -o " + Quote(Path("out"))), 0);
  EXPECT_EQ(Text(Path("out/data/big.bin")), big);
  EXPECT_EQ(Text(Path("out/readme.txt")), "read me");
  EXPECT_EQ(platform::GetEntryKind(Path("out/zero").c_str()), platform::EntryKind::file);
  EXPECT_EQ(platform::GetEntryKind(Path("out/data/empty").c_str()), platform::EntryKind::directory);

  // The example's time comes back on the extracted file.
  ASSERT_EQ(Run("extract " + Quote(qartest::DataPath("archive/hello.nvk")) + " -o " + Quote(Path("hello"))), 0);
  EXPECT_EQ(Text(Path("hello/a.txt")), "hello");
  std::vector<platform::DirectoryEntry> listed;
  ASSERT_TRUE(platform::ListDirectory(Path("hello").c_str(), listed));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].modified.year, 2015);
  EXPECT_EQ(listed[0].modified.hour, 12);
  EXPECT_EQ(listed[0].modified.weekday, 4);
}

TEST_F(NavikToolTest, ExtractRefusesNamesThatWouldLeaveTheTarget) {
  struct Case {
    const char* name;
    std::uint32_t attribute;
  };
  const Case cases[] = {{"..", entryDirectory},
                        {".", entryDirectory},
                        {"../evil", 0},
                        {"a\\b", 0},
                        {"c:x", 0},
                        {"tab\there", 0},
                        {"", 0},
                        {nullptr, 0},
                        {"CON", 0},
                        {"nul.txt", 0},
                        {"Com1", 0},
                        {"LPT9.log", 0}};
  for (const Case& c : cases) {
    std::string archive = ArchiveWithName(c.name, c.attribute);
    std::string target = Path("target");
    EXPECT_EQ(Run("extract " + Quote(archive) + " -o " + Quote(target)), 1) << (c.name ? c.name : "(no name)");
    // Nothing at all is written, not even the target directory.
    EXPECT_EQ(platform::GetEntryKind(target.c_str()), platform::EntryKind::other) << (c.name ? c.name : "");
  }
  std::string fine = ArchiveWithName("CONSOLE.txt");
  EXPECT_EQ(Run("extract " + Quote(fine) + " -o " + Quote(Path("fine"))), 0);
}

// Links planted in the output directory never lead a write out of it: a linked directory stops
// the run, a linked file is replaced by the entry while what it named stays as it was.
TEST_F(NavikToolTest, ExtractWritesThroughNoLinkInTheOutputDirectory) {
  ASSERT_TRUE(platform::MakeDirectory(Path("in").c_str()));
  ASSERT_TRUE(platform::MakeDirectory(Path("in/sub").c_str()));
  Put(Path("in/a.txt"), "entry a");
  Put(Path("in/sub/b.txt"), "entry b");
  ASSERT_EQ(Run("pack " + Quote(Path("in")) + " -o " + Quote(Path("x.nvk"))), 0);
  ASSERT_TRUE(platform::MakeDirectory(Path("outside").c_str()));
  Put(Path("outside/a.txt"), "outside a");
  Put(Path("outside/b.txt"), "outside b");

  ASSERT_TRUE(platform::MakeDirectory(Path("out").c_str()));
  std::error_code failed;
  std::filesystem::create_symlink(Path("outside/a.txt"), Path("out/a.txt"), failed);
  if (failed) GTEST_SKIP() << "no symbolic links here";
  EXPECT_EQ(Run("extract " + Quote(Path("x.nvk")) + " -o " + Quote(Path("out"))), 0);
  EXPECT_FALSE(std::filesystem::is_symlink(Path("out/a.txt")));
  EXPECT_EQ(Text(Path("out/a.txt")), "entry a");

  ASSERT_TRUE(platform::MakeDirectory(Path("linked-out").c_str()));
  std::filesystem::create_directory_symlink(Path("outside"), Path("linked-out/sub"), failed);
  ASSERT_FALSE(failed);
  EXPECT_EQ(Run("extract " + Quote(Path("x.nvk")) + " -o " + Quote(Path("linked-out"))), 1);
  EXPECT_EQ(Text(Path("outside/a.txt")), "outside a");
  EXPECT_EQ(Text(Path("outside/b.txt")), "outside b");
  EXPECT_FALSE(std::filesystem::exists(Path("outside/sub")));
}

// One version everywhere: --version and -V print the project's, and navik.exe's version
// resource carries the same.
TEST_F(NavikToolTest, TellsItsVersion) {
  for (const char* spelling : {"--version", "-V"}) {
    std::string output;
    EXPECT_EQ(Run(spelling, &output), 0);
    EXPECT_EQ(output, "navik " NAVIK_VERSION "\n");
  }
  if (tool_.size() < 4 || tool_.compare(tool_.size() - 4, 4, ".exe") != 0) return;
  ERawFile file;
  EXEImageFileObject image;
  ASSERT_EQ(file.Open(tool_.c_str(), openRead | openShareRead), resultSuccess);
  ASSERT_EQ(image.OpenPEImageFile(&file), resultSuccess);
  ASSERT_EQ(image.OpenResource(PEResourceId(16), PEResourceId(1), 0x0409), resultSuccess);
  std::vector<char> resource(image.GetLength());
  ASSERT_EQ(image.Read(resource.data(), image.GetLength()), resource.size());
  std::u16string strings(reinterpret_cast<const char16_t*>(resource.data()), resource.size() / 2);
  std::string version = NAVIK_VERSION;
  std::u16string wide(version.begin(), version.end());
  for (std::u16string name : {u"FileVersion", u"ProductVersion"}) {
    std::size_t at = strings.find(name);
    ASSERT_NE(at, std::u16string::npos);
    // The value follows its name's terminating zero, aligned to four bytes.
    std::size_t value = (at + name.size() + 1 + 1) / 2 * 2;
    EXPECT_EQ(strings.compare(value, wide.size() + 1, wide + u'\0'), 0) << std::string(name.begin(), name.end());
  }
}

// `navik help COMMAND` is `navik COMMAND --help`; an unknown command is a usage error.
TEST_F(NavikToolTest, HelpNamesACommand) {
  for (const char* command : {"pack", "list", "test", "extract", "apply", "installer"}) {
    std::string asked, given;
    EXPECT_EQ(Run(std::string("help ") + command, &asked), 0);
    EXPECT_EQ(Run(std::string(command) + " --help", &given), 0);
    EXPECT_EQ(asked, given);
    EXPECT_NE(asked.find(std::string("usage: navik ") + command), std::string::npos);
  }
  std::string overview;
  EXPECT_EQ(Run("help", &overview), 0);
  EXPECT_NE(overview.find("navik help COMMAND"), std::string::npos);
  EXPECT_EQ(Run("help frobnicate", &overview), 2);
  EXPECT_EQ(overview, "");
  EXPECT_NE(Errors().find("no command 'frobnicate'"), std::string::npos) << Errors();
}

TEST_F(NavikToolTest, ExitCodesTellUsageFromDamage) {
  EXPECT_EQ(Run(""), 2);
  EXPECT_EQ(Run("frobnicate"), 2);
  EXPECT_EQ(Run("pack " + Quote(work_)), 2);  // no -o
  EXPECT_EQ(Run("list --bogus x.nvk"), 2);
  EXPECT_EQ(Run("list a.nvk b.nvk"), 2);
  EXPECT_EQ(Run("--help"), 0);
  EXPECT_EQ(Run("extract --help"), 0);
  EXPECT_EQ(Run("list " + Quote(Path("missing.nvk"))), 1);
  EXPECT_EQ(Run("pack " + Quote(Path("missing")) + " -o " + Quote(Path("x.nvk"))), 1);

  // A truncated archive: the root list reads, the entry's content is cut short.
  Bytes example = ReadFileBytes(qartest::DataPath("archive/hello.nvk"));
  Put(Path("cut.nvk"), std::string(example.begin(), example.end() - 2));
  EXPECT_EQ(Run("list " + Quote(Path("cut.nvk"))), 0);
  EXPECT_EQ(Run("extract " + Quote(Path("cut.nvk")) + " -o " + Quote(Path("cut"))), 1);
  EXPECT_EQ(platform::GetEntryKind(Path("cut/a.txt").c_str()), platform::EntryKind::other);  // not left half-written
  Put(Path("junk.nvk"), "this is not an archive at all, not even close to one, no.............");
  EXPECT_EQ(Run("list " + Quote(Path("junk.nvk"))), 1);
}

TEST_F(NavikToolTest, PackRefusesNamesDifferingOnlyInCase) {
  ASSERT_TRUE(platform::MakeDirectory(Path("in").c_str()));
  Put(Path("in/Readme"), "1");
  Put(Path("in/README"), "2");
  std::vector<platform::DirectoryEntry> listed;
  platform::ListDirectory(Path("in").c_str(), listed);
  if (listed.size() != 2) GTEST_SKIP() << "the file system folds case";
  EXPECT_EQ(Run("pack " + Quote(Path("in")) + " -o " + Quote(Path("x.nvk"))), 1);
  EXPECT_EQ(platform::GetEntryKind(Path("x.nvk").c_str()), platform::EntryKind::other);
}

// Names on disk that Windows holds as one file are refused, not only in ASCII.
TEST_F(NavikToolTest, PackRefusesNamesThatWindowsHoldsAsOne) {
  if (std::string(EString(u"\u30CD").GetText()) != "\u30CD") GTEST_SKIP() << "the system code page is not UTF-8";
  for (auto [a, b] : {std::pair{"\u00C4.txt", "\u00E4.txt"}, std::pair{"\uFF21", "\uFF41"}}) {
    std::error_code ignored;
    std::filesystem::remove_all(Path("in"), ignored);
    ASSERT_TRUE(platform::MakeDirectory(Path("in").c_str()));
    ASSERT_TRUE(platform::MakeDirectory(Path("in/sub").c_str()));
    Put(Path("in/sub/") + a, "1");
    Put(Path("in/sub/") + b, "2");
    std::vector<platform::DirectoryEntry> listed;
    platform::ListDirectory(Path("in/sub").c_str(), listed);
    if (listed.size() != 2) GTEST_SKIP() << "the file system folds case";
    EXPECT_EQ(Run("pack " + Quote(Path("in")) + " -o " + Quote(Path("x.nvk"))), 1) << a;
    EXPECT_NE(Errors().find("name one file on Windows"), std::string::npos) << Errors();
    EXPECT_EQ(platform::GetEntryKind(Path("x.nvk").c_str()), platform::EntryKind::other);
  }
}

TEST_F(NavikToolTest, EveryEncodeTypeSurvivesPackTestAndExtract) {
  ASSERT_TRUE(platform::MakeDirectory(Path("in").c_str()));
  ASSERT_TRUE(platform::MakeDirectory(Path("in/sub").c_str()));
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "entry " + std::to_string(i % 97) + "; ";
  Put(Path("in/sub/text.txt"), text);
  Put(Path("in/empty"), "");
  Put(Path("pw.txt"), "s3cret-word\n");
  for (const char* type : {"raw", "bshf", "navik-n", "bshf+navik-n", "crypt32", "crypt32+navik-n"}) {
    SCOPED_TRACE(type);
    std::string archive = Quote(Path(std::string(type) + ".nvk"));
    ASSERT_EQ(Run("pack " + Quote(Path("in")) + " -o " + archive + " --encode " + type + " -p s3cret-word"), 0);
    std::string output;
    // The listing names the type as the option did.
    ASSERT_EQ(Run("list --json " + archive, &output), 0);
    EXPECT_EQ(ListedEncoding(output, "text.txt"), type) << output;
    EXPECT_EQ(Run("test " + archive + " --password-file " + Quote(Path("pw.txt")) + " --json", &output), 0);
    EXPECT_NE(output.find("\"result\":\"ok\""), std::string::npos) << output;
    EXPECT_EQ(output.find("s3cret"), std::string::npos);
    ASSERT_EQ(Run("extract " + archive + " -o " + Quote(Path(std::string("out-") + type)) + " -p s3cret-word"), 0);
    EXPECT_EQ(Text(Path(std::string("out-") + type + "/sub/text.txt")), text);
    bool enciphered = std::string(type) != "raw" && std::string(type) != "navik-n";
    EXPECT_EQ(Run("test " + archive + " -p wrong", &output), enciphered ? 3 : 0) << output;
  }
  // One changed byte in the compressed content is damage, not a password problem.
  Bytes stored = ReadFileBytes(Path("navik-n.nvk"));
  stored[stored.size() - 100] ^= 0x40;
  Put(Path("bad.nvk"), std::string(stored.begin(), stored.end()));
  std::string output;
  EXPECT_EQ(Run("test " + Quote(Path("bad.nvk")), &output), 1);
  EXPECT_NE(output.find("sub/text.txt"), std::string::npos) << output;
  EXPECT_EQ(Run("pack " + Quote(Path("in")) + " -o " + Quote(Path("x.nvk")) + " --encode zip"), 2);
  EXPECT_EQ(Run("test " + Quote(Path("bad.nvk")) + " -p a --password-file " + Quote(Path("pw.txt"))), 2);
}

// The compressing types store a file that does not compress (here noise; in a game, images,
// sound and other archives) without the compression, keeping the cipher; --compress-all
// compresses it anyway. Every file comes back as it was.
TEST_F(NavikToolTest, PackStoresWhatDoesNotCompressWithoutCompression) {
  ASSERT_TRUE(platform::MakeDirectory(Path("in").c_str()));
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 50) + " of the text\n";
  std::string noise = Noise(100000);
  Put(Path("in/text.txt"), text);
  Put(Path("in/noise.bin"), noise);
  Put(Path("in/empty"), "");
  // Files no longer than the trial's head, whose coding is the trial.
  std::string smallText = text.substr(0, 3000);
  std::string smallNoise = noise.substr(0, 3000);
  Put(Path("in/small.txt"), smallText);
  Put(Path("in/small.bin"), smallNoise);
  struct Case {
    const char* type;
    const char* stored;  // the type of a file that does not compress
  };
  for (const Case& c :
       {Case{"navik-n", "raw"}, Case{"bshf+navik-n", "bshf"}, Case{"crypt32+navik-n", "crypt32"}}) {
    for (bool all : {false, true}) {
      SCOPED_TRACE(std::string(c.type) + (all ? " --compress-all" : ""));
      std::string archive = Quote(Path(std::string(c.type) + (all ? "-all" : "") + ".nvk"));
      ASSERT_EQ(Run("pack " + Quote(Path("in")) + " -o " + archive + " --encode " + c.type + " -p pw" +
                    (all ? " --compress-all" : "")),
                0);
      std::string listed;
      ASSERT_EQ(Run("list --json " + archive, &listed), 0);
      EXPECT_EQ(ListedEncoding(listed, "text.txt"), c.type) << listed;
      EXPECT_EQ(ListedEncoding(listed, "noise.bin"), all ? c.type : c.stored) << listed;
      EXPECT_EQ(ListedEncoding(listed, "empty"), c.type) << listed;
      EXPECT_EQ(ListedEncoding(listed, "small.txt"), c.type) << listed;
      EXPECT_EQ(ListedEncoding(listed, "small.bin"), all ? c.type : c.stored) << listed;
      std::string out = Path(std::string("out-") + c.type + (all ? "-all" : ""));
      ASSERT_EQ(Run("extract " + archive + " -o " + Quote(out) + " -p pw"), 0);
      EXPECT_EQ(Text(out + separator_ + "noise.bin"), noise);
      EXPECT_EQ(Text(out + separator_ + "text.txt"), text);
      EXPECT_EQ(Text(out + separator_ + "small.bin"), smallNoise);
      EXPECT_EQ(Text(out + separator_ + "small.txt"), smallText);
    }
  }
}

// Build scripts written for the former option spellings keep working and make the same
// archive; the help shows only the one spelling that listings use.
TEST_F(NavikToolTest, FormerEncodeSpellingsPackTheSameArchive) {
  ASSERT_TRUE(platform::MakeDirectory(Path("in").c_str()));
  std::string text;
  for (int i = 0; i < 500; ++i) text += "line " + std::to_string(i % 40) + "\n";
  Put(Path("in/text.txt"), text);
  for (auto [former, type] : {std::pair{"navikn", "navik-n"}, std::pair{"bshf-navikn", "bshf+navik-n"}}) {
    SCOPED_TRACE(former);
    ASSERT_EQ(Run("pack " + Quote(Path("in")) + " -o " + Quote(Path("former.nvk")) + " --encode " + former), 0);
    ASSERT_EQ(Run("pack " + Quote(Path("in")) + " -o " + Quote(Path("one.nvk")) + " --encode " + type), 0);
    EXPECT_EQ(ReadFileBytes(Path("former.nvk")), ReadFileBytes(Path("one.nvk")));
  }
  // The 32-bit cipher chooses a new key word for every file, so its archives are compared by listing.
  ASSERT_EQ(Run("pack " + Quote(Path("in")) + " -o " + Quote(Path("c.nvk")) + " --encode crypt32-navikn -p pw"), 0);
  std::string listed;
  ASSERT_EQ(Run("list --json " + Quote(Path("c.nvk")), &listed), 0);
  EXPECT_EQ(ListedEncoding(listed, "text.txt"), "crypt32+navik-n") << listed;
  for (const char* command : {"pack", "installer"}) {
    std::string help;
    ASSERT_EQ(Run(std::string(command) + " --help", &help), 0);
    EXPECT_EQ(help.find("navikn"), std::string::npos) << help;
  }
  std::string help;
  ASSERT_EQ(Run("pack --help", &help), 0);
  for (const EncodeType& type : EncodeTypes()) {
    if (type.needsOldFile) continue;
    EXPECT_NE(help.find(type.name), std::string::npos) << type.name;
  }
}

TEST_F(NavikToolTest, ExtractionOnSeveralThreadsWritesTheSameTree) {
  MakeNestedTree(Path("in"));
  std::map<std::string, std::string> source = Tree(Path("in"));
  ASSERT_EQ(source.size(), 55u);
  for (const char* type : {"raw", "navik-n", "bshf+navik-n", "crypt32"}) {
    SCOPED_TRACE(type);
    std::string archive = Quote(Path(std::string(type) + ".nvk"));
    ASSERT_EQ(Run("pack " + Quote(Path("in")) + " -o " + archive + " --encode " + type + " -p pw"), 0);
    for (const char* threads : {"1", "4"}) {
      std::string out = Path(std::string("out-") + type + "-" + threads);
      ASSERT_EQ(Run("extract " + archive + " -o " + Quote(out) + " -p pw --threads " + threads), 0) << threads;
      EXPECT_EQ(Tree(out), source) << threads;
    }
    std::string output;
    EXPECT_EQ(Run("test " + archive + " -p pw --threads 4", &output), 0);
    EXPECT_EQ(output, "50 files tested, 0 failures: ok\n");
  }
  for (const char* threads : {"0", "-1", "2x", "", "65"})
    EXPECT_EQ(Run("extract " + Quote(Path("raw.nvk")) + " -o " + Quote(Path("never")) + " --threads=" + threads), 2)
        << threads;
  EXPECT_EQ(platform::GetEntryKind(Path("never").c_str()), platform::EntryKind::other);
}

// Workers code files ahead and the archive is written in tree order from their results: the
// many small files, the one too large to wait in memory (coded by the writer) and the one
// stored without compression give the same archive on any number of threads.
TEST_F(NavikToolTest, PackingOnAnyNumberOfThreadsWritesTheSameArchive) {
  MakeNestedTree(Path("in"));
  std::string large;
  for (int i = 0; large.size() < (9u << 20) + 1000; ++i)
    large += "record " + std::to_string(i % 1000) + " of the large file, part " + std::to_string(i % 7) + "\n";
  Put(Path("in/a/large.txt"), large);
  Put(Path("in/d/noise.bin"), Noise(200000));
  for (const char* file : {"in/a/large.txt", "in/d/noise.bin"})
    ASSERT_TRUE(platform::SetModifiedTime(Path(file).c_str(), exampleTime));
  std::map<std::string, std::string> source = Tree(Path("in"));
  Bytes first;
  for (const char* threads : {"1", "2", "5"}) {
    SCOPED_TRACE(threads);
    std::string archive = Path(std::string("t") + threads + ".nvk");
    ASSERT_EQ(Run("pack " + Quote(Path("in")) + " -o " + Quote(archive) + " --encode navik-n --threads " + threads), 0);
    Bytes stored = ReadFileBytes(archive);
    if (first.empty()) first = stored;
    else EXPECT_TRUE(stored == first) << "the archive differs from the one written on one thread";
  }
  std::string listed;
  ASSERT_EQ(Run("list " + Quote(Path("t5.nvk")), &listed), 0);
  // The listing's line of the entry `name`.
  auto line = [&](const std::string& name) {
    std::size_t end = listed.find(" " + name + "\n");
    if (end == std::string::npos) return std::string("(missing)");
    std::size_t start = listed.rfind('\n', end) + 1;
    return listed.substr(start, end - start);
  };
  EXPECT_NE(line("noise.bin").find("200000  raw "), std::string::npos) << listed;
  EXPECT_NE(line("large.txt").find(std::to_string(large.size()) + "  navik-n "), std::string::npos) << listed;
  ASSERT_EQ(Run("extract " + Quote(Path("t5.nvk")) + " -o " + Quote(Path("out"))), 0);
  EXPECT_TRUE(Tree(Path("out")) == source) << "the extracted tree differs from the source";
  for (const char* threads : {"0", "x", "65"})
    EXPECT_EQ(Run("pack " + Quote(Path("in")) + " -o " + Quote(Path("never.nvk")) + " --threads " + threads), 2);
}

// A file that gives fewer bytes than its size (a read that failed, or a file cut while it was
// packed) in the middle of the tree stops the run; the archive is not left behind.
TEST_F(NavikToolTest, AFileThatCannotBeReadStopsThePack) {
  MakeNestedTree(Path("in"));
  std::string locked = Path("in/a/b/locked.bin");
  Put(locked, std::string(5000, 'x'));
  std::filesystem::permissions(locked, std::filesystem::perms::none);
  std::string expected = "navik: cannot open " + locked + "\n";
  if (std::ifstream(locked).good()) {
    // Reading is not refused to this user: a kernel attribute file stands in, listed with a
    // size of a page but giving a few bytes. (Windows keeps a read-only file from removal.)
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    std::filesystem::remove(locked);
    std::error_code failed;
    std::filesystem::create_symlink("/sys/kernel/address_bits", locked, failed);
    platform::DirectoryEntry shown;
    if (failed || !platform::GetEntryInfo(locked.c_str(), shown) || shown.size != 4096)
      GTEST_SKIP() << "no file here refuses reading";
    expected =
        "navik: cannot read " + locked + ": it gave " + std::to_string(Text(locked).size()) + " of its 4096 bytes\n";
  }
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(
        Run("pack " + Quote(Path("in")) + " -o " + Quote(Path("x.nvk")) + " --encode navik-n --threads " + threads), 1);
    EXPECT_EQ(Errors(), expected);
    EXPECT_EQ(platform::GetEntryKind(Path("x.nvk").c_str()), platform::EntryKind::other);
  }
}

// Names on disk that are Shift-JIS bytes (a game's files unpacked on Linux) do not convert to
// UTF-8: they stop the run, shown by their bytes, unless --name-encoding sjis converts them.
// UTF-8 names pack without it.
TEST_F(NavikToolTest, NamesSurvivePackingOrStopIt) {
#ifdef _WIN32
  GTEST_SKIP() << "names on Windows are characters, not bytes";
#endif
  ASSERT_TRUE(platform::MakeDirectory(Path("sjis").c_str()));
  Put(Path("sjis/\x82\xa0.txt"), "a");
  Put(Path("sjis/\x82\xa2.txt"), "i");
  EXPECT_EQ(Run("pack " + Quote(Path("sjis")) + " -o " + Quote(Path("x.nvk"))), 1);
  std::string errors = Errors();
  EXPECT_TRUE(errors.find("(bytes 82 a0 2e 74 78 74)") != std::string::npos ||
              errors.find("(bytes 82 a2 2e 74 78 74)") != std::string::npos)
      << errors;
  EXPECT_EQ(platform::GetEntryKind(Path("x.nvk").c_str()), platform::EntryKind::other);

  std::string listed;
  ASSERT_EQ(Run("pack " + Quote(Path("sjis")) + " -o " + Quote(Path("x.nvk")) + " --name-encoding sjis"), 0);
  ASSERT_EQ(Run("list " + Quote(Path("x.nvk")), &listed), 0);
  EXPECT_NE(listed.find("あ.txt"), std::string::npos) << listed;
  EXPECT_NE(listed.find("い.txt"), std::string::npos) << listed;
  ASSERT_EQ(Run("extract " + Quote(Path("x.nvk")) + " -o " + Quote(Path("out"))), 0);
  EXPECT_EQ(Text(Path("out/あ.txt")), "a");
  EXPECT_EQ(Text(Path("out/い.txt")), "i");

  // Bytes that are not Shift-JIS either.
  Put(Path("sjis/\x82\x20.txt"), "");
  EXPECT_EQ(Run("pack " + Quote(Path("sjis")) + " -o " + Quote(Path("y.nvk")) + " --name-encoding sjis"), 1);
  EXPECT_NE(Errors().find("(bytes 82 20 2e 74 78 74)"), std::string::npos) << Errors();
  EXPECT_EQ(Run("pack " + Quote(Path("sjis")) + " -o " + Quote(Path("y.nvk")) + " --name-encoding utf-16"), 2);

  ASSERT_TRUE(platform::MakeDirectory(Path("utf8").c_str()));
  Put(Path("utf8/日本語.txt"), "nihongo");
  ASSERT_EQ(Run("pack " + Quote(Path("utf8")) + " -o " + Quote(Path("u.nvk"))), 0);
  ASSERT_EQ(Run("list " + Quote(Path("u.nvk")), &listed), 0);
  EXPECT_NE(listed.find("日本語.txt"), std::string::npos) << listed;
}

// Names that an archive's readers refuse, or that Windows cannot create, stop the run.
TEST_F(NavikToolTest, PackRefusesNamesThatReadersRefuse) {
  for (const char* name : {"CON", "NUL.txt", "b?.txt"}) {
    SCOPED_TRACE(name);
    std::string directory = Path(std::string("in-") + (name[0] == 'b' ? "query" : name));
    ASSERT_TRUE(platform::MakeDirectory(directory.c_str()));
    Put(directory + separator_ + "a.txt", "a");
    Put(directory + separator_ + name, "x");
    std::vector<platform::DirectoryEntry> listed;
    platform::ListDirectory(directory.c_str(), listed);
    if (listed.size() != 2) continue;  // the file system has no such file
    EXPECT_EQ(Run("pack " + Quote(directory) + " -o " + Quote(Path("x.nvk"))), 1);
    EXPECT_NE(Errors().find(std::string(name) + " cannot be stored in an archive"), std::string::npos) << Errors();
    EXPECT_EQ(platform::GetEntryKind(Path("x.nvk").c_str()), platform::EntryKind::other);
  }
}

// Names that the patch run keeps for its own bookkeeping would be overwritten or removed by it.
TEST_F(NavikToolTest, PackRefusesTheNamesOfThePatchRunsOwnFiles) {
  for (const char* name : {"uninst.log", "UNINST.LOG", "~patch-journal.txt", "~patch.lock",
                           "~patch-0123456789abcdef-7.tmp", "~patch-0123456789ABCDEF-journal.tmp"}) {
    SCOPED_TRACE(name);
    std::string directory = Path("in-reserved");
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    ASSERT_TRUE(platform::MakeDirectory(directory.c_str()));
    ASSERT_TRUE(platform::MakeDirectory((directory + separator_ + "sub").c_str()));
    Put(directory + separator_ + "a.txt", "a");
    Put(directory + separator_ + "sub" + separator_ + name, "x");
    EXPECT_EQ(Run("pack " + Quote(directory) + " -o " + Quote(Path("x.nvk"))), 1);
    EXPECT_NE(Errors().find(std::string(name) + ": the name is kept"), std::string::npos) << Errors();
    EXPECT_EQ(platform::GetEntryKind(Path("x.nvk").c_str()), platform::EntryKind::other);
  }
  // Look-alikes are ordinary names.
  std::string directory = Path("in-alike");
  ASSERT_TRUE(platform::MakeDirectory(directory.c_str()));
  for (const char* name : {"~patch-notes.tmp", "~patchwork_save.old", "uninst.log.bak"}) Put(directory + separator_ + name, "x");
  EXPECT_EQ(Run("pack " + Quote(directory) + " -o " + Quote(Path("x.nvk"))), 0) << Errors();
}

TEST_F(NavikToolTest, ADamagedEntryStopsEveryWorkerWithTheSameMessage) {
  // Two archives that differ in the content of a/b/m10.txt (and in the times of directories,
  // whose lists all come before that entry's record): their last differing byte lies in that
  // entry's enciphered content or check sum.
  MakeNestedTree(Path("in"));
  ASSERT_EQ(Run("pack " + Quote(Path("in")) + " -o " + Quote(Path("good.nvk")) + " --encode bshf"), 0);
  std::filesystem::remove_all(Path("in"));
  MakeNestedTree(Path("in"), 'y');
  ASSERT_EQ(Run("pack " + Quote(Path("in")) + " -o " + Quote(Path("other.nvk")) + " --encode bshf"), 0);
  Bytes good = ReadFileBytes(Path("good.nvk"));
  Bytes other = ReadFileBytes(Path("other.nvk"));
  ASSERT_EQ(good.size(), other.size());
  auto differs = std::mismatch(good.rbegin(), good.rend(), other.rbegin()).first;
  ASSERT_NE(differs, good.rend());
  *differs ^= 0x01;
  Put(Path("bad.nvk"), std::string(good.begin(), good.end()));

  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    std::string out = Path(std::string("out-") + threads);
    EXPECT_EQ(Run("extract " + Quote(Path("bad.nvk")) + " -o " + Quote(out) + " --threads " + threads), 1);
    EXPECT_EQ(Errors(), "navik: the check value of a/b/m10.txt is wrong\n");
    EXPECT_EQ(platform::GetEntryKind((out + "/a/b/m10.txt").c_str()), platform::EntryKind::other);
    // Files before it in tree order are complete.
    EXPECT_EQ(Text(out + "/a/b/c/M3.txt"), Text(Path("in/a/b/c/M3.txt")));
    std::string output;
    EXPECT_EQ(Run("test " + Quote(Path("bad.nvk")) + " --threads " + threads, &output), 1);
    EXPECT_EQ(output,
              "FAILED a/b/m10.txt (bshf): the check value does not match\n"
              "50 files tested, 1 failures: damaged\n");
  }
}

TEST_F(NavikToolTest, TestReportsInTreeOrderOnSeveralThreads) {
  MakeNestedTree(Path("in"));
  ASSERT_EQ(Run("pack " + Quote(Path("in")) + " -o " + Quote(Path("c.nvk")) + " --encode crypt32+navik-n -p right"), 0);
  std::string archive = Quote(Path("c.nvk"));
  for (const char* json : {"", " --json"}) {
    SCOPED_TRACE(json);
    std::string one, four;
    EXPECT_EQ(Run("test " + archive + " -p wrong --threads 1" + json, &one), 3);
    EXPECT_EQ(Run("test " + archive + " -p wrong --threads 4" + json, &four), 3);
    EXPECT_EQ(four, one);
  }
  // Tree order: each directory's entries by name without regard to case, a sub-directory's
  // files where its name falls (the empty file passes under any password).
  std::string text;
  ASSERT_EQ(Run("test " + archive + " -p wrong --threads 4", &text), 3);
  std::vector<std::string> failed;
  for (std::size_t at = text.find("FAILED "); at != std::string::npos; at = text.find("FAILED ", at + 1))
    failed.push_back(text.substr(at + 7, text.find(' ', at + 7) - at - 7));
  ASSERT_EQ(failed.size(), 49u);
  EXPECT_EQ(failed[0], "a/b/c/m11.txt");
  EXPECT_EQ(failed[1], "a/b/c/M15.txt");
  EXPECT_EQ(failed[5], "a/b/c/M3.txt");
  EXPECT_EQ(failed[12], "a/b/m10.txt");
  EXPECT_EQ(failed[36], "d/big.bin");
  EXPECT_EQ(failed[37], "M0.txt");
  EXPECT_EQ(failed[48], "m8.txt");
}

namespace {

// Whether `text` is one JSON value (with white space around it): a small checker, so that the
// test needs no parser of the system it runs on.
class JsonChecker {
 public:
  static bool IsValid(const std::string& text) {
    JsonChecker checker(text);
    return checker.Value() && (checker.Space(), checker.at_ == text.size());
  }

 private:
  explicit JsonChecker(const std::string& text) : text_(text) {}

  void Space() {
    while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr) ++at_;
  }
  bool Take(char c) {
    Space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool Value() {
    Space();
    if (at_ >= text_.size()) return false;
    char c = text_[at_];
    if (c == '{') return Sequence('}', true);
    if (c == '[') return Sequence(']', false);
    if (c == '"') return String();
    for (const char* word : {"true", "false", "null"})
      if (text_.compare(at_, std::strlen(word), word) == 0) return at_ += std::strlen(word), true;
    std::size_t start = at_;
    if (c == '-') ++at_;
    while (at_ < text_.size() && std::strchr("0123456789.eE+-", text_[at_]) != nullptr) ++at_;
    return at_ > start && std::isdigit(static_cast<unsigned char>(text_[at_ - 1]));
  }
  bool Sequence(char close, bool members) {
    ++at_;
    if (Take(close)) return true;
    do {
      if (members && !(Space(), String() && Take(':'))) return false;
      if (!Value()) return false;
    } while (Take(','));
    return Take(close);
  }
  bool String() {
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    for (++at_; at_ < text_.size(); ++at_) {
      unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') return ++at_, true;
      if (c < 0x20) return false;
      if (c == '\\' && ++at_ >= text_.size()) return false;
    }
    return false;
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

// `depth` directories "d" nested in one another, the innermost holding the file "f" ("deep").
void WriteNestedArchive(const std::string& path, std::size_t depth) {
  ERawFile file;
  ASSERT_EQ(file.Open(path.c_str(), openCreate | openWrite), resultSuccess);
  auto add = [](NAVIKArchive::EDirectory& list, const char* name, std::uint32_t attribute) {
    FILE_INFO info;
    info.SetName(name, static_cast<std::uint32_t>(std::strlen(name)));
    info.attribute = attribute;
    list.SetEntry(info);
  };
  NAVIKArchive::EDirectory directory, innermost;
  add(directory, "d", entryDirectory);
  add(innermost, "f", 0);
  NAVIKArchive archive;
  ASSERT_EQ(archive.Open(&file, &directory), resultSuccess);
  for (std::size_t level = 1; level <= depth; ++level)
    ASSERT_EQ(archive.EnterDirectory("d", level == depth ? &innermost : &directory), resultSuccess);
  ASSERT_EQ(archive.OpenEntry("f", nullptr, NAVIKArchive::decodeWhileReading), resultSuccess);
  ASSERT_EQ(archive.Write("deep", 4), 4u);
  ASSERT_EQ(archive.CloseEntry(), resultSuccess);
  ASSERT_EQ(archive.Close(), resultSuccess);
}

}  // namespace

// Single flipped bits all over compressed archives of a small tree: test and extract end with
// an exit code (never a signal), and extracting over good copies never replaces one with a
// damaged file nor leaves a temporary file behind.
TEST_F(NavikToolTest, DamagedCompressedArchivesNeitherCrashNorSpoilGoodFiles) {
  ASSERT_TRUE(platform::MakeDirectory(Path("in").c_str()));
  std::map<std::string, std::string> files;
  for (int i = 0; i < 3; ++i) {
    std::string content;
    for (int line = 0; line < 40 + 30 * i; ++line) content += "record " + std::to_string(line * (i + 3)) + " of file\n";
    files["file" + std::to_string(i) + ".txt"] = content;
    Put(Path("in/file" + std::to_string(i) + ".txt"), content);
  }
  for (const char* type : {"navik-n", "bshf+navik-n", "crypt32+navik-n"}) {
    SCOPED_TRACE(type);
    std::string good = Path(std::string(type) + ".nvk");
    ASSERT_EQ(Run("pack " + Quote(Path("in")) + " -o " + Quote(good) + " --encode " + type + " -p pw"), 0);
    std::string out = Path(std::string("out-") + type);
    ASSERT_EQ(Run("extract " + Quote(good) + " -o " + Quote(out) + " -p pw"), 0);
    const Bytes stored = ReadFileBytes(good);
    for (std::size_t at = 70; at < stored.size(); at += stored.size() / 9 + 1) {
      SCOPED_TRACE(at);
      Bytes damaged = stored;
      damaged[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
      Put(Path("bad.nvk"), std::string(damaged.begin(), damaged.end()));
      EXPECT_NE(Run("test " + Quote(Path("bad.nvk")) + " -p pw"), -1);
      EXPECT_NE(Run("extract " + Quote(Path("bad.nvk")) + " -o " + Quote(out) + " -p pw"), -1);
      std::vector<platform::DirectoryEntry> listed;
      ASSERT_TRUE(platform::ListDirectory(out.c_str(), listed));
      for (const platform::DirectoryEntry& entry : listed) {
        auto known = files.find(entry.name);
        if (known != files.end()) {
          EXPECT_EQ(Text(out + separator_ + entry.name), known->second) << entry.name;
          continue;
        }
        // A flipped bit in a name (names carry no check value) extracts a sound file under
        // another name; a temporary file must never stay.
        EXPECT_NE(entry.name[0], '~') << "left behind: " << entry.name;
        std::filesystem::remove(out + separator_ + entry.name);
      }
    }
  }
}

namespace {

// A tree in an archive, built byte by byte so that it may hold what no writer makes.
struct TreeItem {
  std::string name;
  std::string content;          // of a file
  std::vector<TreeItem> children;   // of a directory
  bool directory = false;
  std::uint32_t attribute = entryNameUTF8;
};

// A level's record data: its list, then one record per entry (a file's content or a level).
Bytes TreeLevelData(const std::vector<TreeItem>& items) {
  std::vector<Entry> entries;
  std::vector<Bytes> records;
  for (const TreeItem& item : items) {
    records.push_back(item.directory ? TreeLevelData(item.children) : Bytes(item.content.begin(), item.content.end()));
    entries.push_back({item.name, item.directory ? 0 : item.content.size(), 0,
                       item.attribute | (item.directory ? entryDirectory : 0)});
  }
  std::uint64_t offset = 16 + DirEntryData(entries).size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].offset = offset;
    offset += 16 + records[i].size();
  }
  ByteBuilder level;
  level.Record("DirEntry", DirEntryData(entries));
  for (const Bytes& record : records) level.Record("filedata", record);
  return level.Get();
}

Bytes TreeArchive(const std::vector<TreeItem>& root) {
  return ByteBuilder().Raw(ContainerHeader()).Raw(TreeLevelData(root)).Get();
}


// A bare archive with its manifest beside: --installed-version decides whether it applies (exit
// code 4 when not), --dry-run lists what would change and writes nothing, a manifest that does
// not read is damaged patch data.
TEST_F(NavikToolTest, ApplyChecksTheGameAgainstTheManifestBesideTheArchive) {
  ASSERT_TRUE(platform::MakeDirectory(Path("in").c_str()));
  Put(Path("in/a.txt"), "new a");
  ASSERT_EQ(Run("pack " + Quote(Path("in")) + " -o " + Quote(Path("patch.nvk"))), 0) << Errors();
  auto check = [](const std::string& content) {
    return ContentCheck{content.size(), MorvinCL::CRC32Context::Compute(content.data(), content.size())};
  };
  PatchManifest manifest;
  manifest.fromVersions = {"1.00"};
  manifest.toVersion = "1.01";
  manifest.files = {{"a.txt", {check("old a")}, false, check("new a")}};
  manifest.removeFiles = {{"gone.txt", {check("gone")}}};
  Put(Path("patch.nvk.manifest"), FormatPatchManifest(manifest));
  ASSERT_TRUE(platform::MakeDirectory(Path("game").c_str()));
  Put(Path("game/a.txt"), "old a");
  Put(Path("game/gone.txt"), "gone");
  const std::string apply = "apply " + Quote(Path("patch.nvk")) + " --target " + Quote(Path("game"));

  EXPECT_EQ(Run(apply + " --installed-version 1.02"), 4);
  EXPECT_NE(Errors().find("the installed version is 1.02; this patch applies to 1.00 only"), std::string::npos)
      << Errors();
  std::string listing;
  ASSERT_EQ(Run(apply + " --installed-version 1.00 --dry-run", &listing), 0) << Errors();
  EXPECT_NE(listing.find("changed"), std::string::npos) << listing;
  EXPECT_NE(listing.find("removed"), std::string::npos) << listing;
  EXPECT_EQ(Tree(Path("game")).size(), 2u);
  EXPECT_EQ(Text(Path("game/a.txt")), "old a");

  Put(Path("game/a.txt"), "the player's a");
  EXPECT_EQ(Run(apply + " --dry-run"), 1);
  EXPECT_NE(Errors().find("modified or damaged"), std::string::npos) << Errors();
  Put(Path("game/a.txt"), "old a");
  ASSERT_EQ(Run(apply), 0) << Errors();
  EXPECT_EQ(Text(Path("game/a.txt")), "new a");
  EXPECT_FALSE(platform::FileExists(Path("game/gone.txt")));

  Put(Path("patch.nvk.manifest"), "<patchmanifest format=\"1\"><to>1.01</patchmanifest>");
  EXPECT_EQ(Run(apply), 1);
  EXPECT_NE(Errors().find("the patch data is damaged"), std::string::npos) << Errors();
}

}  // namespace

// Archives whose names Windows would take for one file, or that are not what they claim to be,
// are damage to every command: nothing is extracted and the game is left as it was.
TEST_F(NavikToolTest, NamesThatWindowsCannotTellApartOrThatAreInvalidAreRefusedByEveryCommand) {
  auto file = [](const char* name, const char* content) { return TreeItem{name, content}; };
  auto directory = [](const char* name, std::vector<TreeItem> children) { return TreeItem{name, "", std::move(children), true}; };
  std::string longName(256, 'n');
  struct Case {
    const char* what;
    std::vector<TreeItem> root;
    const char* message;  // on standard error from test, extract and apply; null: an unsafe name
    bool listed;          // whether list shows the tree
  };
  const Case cases[] = {
      {"ASCII case twins", {file("Readme.txt", "first"), file("README.TXT", "second")}, "name one file on Windows", false},
      {"A umlaut", {file("\u00C4.txt", "first"), file("\u00E4.txt", "second")}, "name one file on Windows", false},
      {"full-width A", {file("\uFF21", "first"), file("\uFF41", "second")}, "name one file on Windows", false},
      {"directory twins", {directory("data", {file("a", "1")}), directory("DATA", {file("b", "2")})},
       "name one file on Windows", false},
      {"twins one level down", {directory("sub", {file("x", "1"), file("X", "2")})}, "in sub name one file", false},
      {"exact duplicates", {file("same", "first"), file("same", "second")}, "name one file on Windows", false},
      {"bad UTF-8", {file("a\xFF" "b", "x")}, "61 FF 62 (hexadecimal) is not valid UTF-8", false},
      {"lone 0xB3 one level down", {directory("sub", {file("\xB3", "x")})}, "sub is damaged: the name B3", false},
      {"superscript device name", {file("COM\u00B9.txt", "x")}, nullptr, true},
      {"256 units", {file(longName.c_str(), "x")}, nullptr, true},
  };
  ASSERT_TRUE(platform::MakeDirectory(Path("game").c_str()));
  Put(Path("game/keep.txt"), "the game's own");
  const auto game = Tree(Path("game"));
  // Standard error names the problem (an unsafe name is told by test in its report instead).
  auto told = [&](const Case& c) { return c.message == nullptr || Errors().find(c.message) != std::string::npos; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(Path("hostile.nvk"), TreeArchive(c.root));
    std::string archive = Quote(Path("hostile.nvk")), output;
    EXPECT_EQ(Run("list " + archive), c.listed ? 0 : 1);
    EXPECT_EQ(Run("test " + archive, &output), 1);
    EXPECT_TRUE(told(c)) << Errors();
    EXPECT_EQ(Run("extract " + archive + " -o " + Quote(Path("out"))), 1);
    EXPECT_TRUE(told(c)) << Errors();
    EXPECT_EQ(platform::GetEntryKind(Path("out").c_str()), platform::EntryKind::other);
    EXPECT_NE(Run("apply " + archive + " --target " + Quote(Path("game"))), 0);
    EXPECT_TRUE(told(c)) << Errors();
    EXPECT_EQ(Tree(Path("game")), game);
  }
}

// Every command reads trees through the one walk, which refuses nesting beyond 256 levels with
// a message, and their JSON stays whole; 256 levels are fine.
TEST_F(NavikToolTest, NestingBeyondTheBoundIsRefusedByEveryCommand) {
  WriteNestedArchive(Path("fine.nvk"), 256);
  WriteNestedArchive(Path("deep.nvk"), 3000);
  ASSERT_TRUE(platform::MakeDirectory(Path("game").c_str()));
  std::string output;
  EXPECT_EQ(Run("test " + Quote(Path("fine.nvk")), &output), 0) << output;
  EXPECT_EQ(Run("list --json " + Quote(Path("fine.nvk")), &output), 0);
  EXPECT_TRUE(JsonChecker::IsValid(output));
  for (const char* command : {"list", "list --json", "test", "test --json"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Run(std::string(command) + " " + Quote(Path("deep.nvk")), &output), 1);
    EXPECT_NE(Errors().find("more than 256 levels deep"), std::string::npos) << Errors();
    if (std::strstr(command, "json") != nullptr) {
      EXPECT_TRUE(JsonChecker::IsValid(output)) << output;
    }
  }
  EXPECT_EQ(Run("extract " + Quote(Path("deep.nvk")) + " -o " + Quote(Path("out"))), 1);
  EXPECT_NE(Errors().find("more than 256 levels deep"), std::string::npos) << Errors();
  EXPECT_EQ(Run("apply " + Quote(Path("deep.nvk")) + " --target " + Quote(Path("game"))), 1);
  EXPECT_NE(Errors().find("more than 256 levels deep"), std::string::npos) << Errors();
}

// list --json and test --json print one JSON value whatever happens: a sound tree, a directory
// that cannot be entered, a root list that cannot be read, damaged entries.
TEST_F(NavikToolTest, JsonOutputIsValidInEveryOutcome) {
  // "sub" points past the end of the archive.
  Bytes unentered =
      ByteBuilder()
          .Raw(ContainerHeader())
          .Raw(ByteBuilder()
                   .Record("DirEntry", DirEntryData({{"sub", 0, 5000, 0x01000000 | entryDirectory}, {"z.txt", 0, 0}}))
                   .Get())
          .Get();
  Put(Path("unentered.nvk"), std::string(unentered.begin(), unentered.end()));
  Bytes unlisted = unentered;
  unlisted[unlisted.size() - 20] ^= 0xFF;  // the root list's entry count or a name length
  Put(Path("unlisted.nvk"), std::string(unlisted.begin(), unlisted.end()));
  Put(Path("junk.nvk"), "no archive at all, and far too short to be one ..........................");
  MakeNestedTree(Path("in"));
  ASSERT_EQ(Run("pack " + Quote(Path("in")) + " -o " + Quote(Path("c.nvk")) + " --encode crypt32+navik-n -p pw"), 0);
  Bytes damaged = ReadFileBytes(Path("c.nvk"));
  damaged[damaged.size() - 300] ^= 0x10;
  Put(Path("damaged.nvk"), std::string(damaged.begin(), damaged.end()));
  for (const char* archive : {"c.nvk", "unentered.nvk", "unlisted.nvk", "damaged.nvk", "junk.nvk"}) {
    for (const char* command : {"list --json", "test --json -p pw", "test --json -p wrong"}) {
      SCOPED_TRACE(std::string(command) + " " + archive);
      std::string output;
      int code = Run(std::string(command) + " " + Quote(Path(archive)), &output);
      EXPECT_TRUE(code == 0 || code == 1 || code == 3) << code << Errors();
      EXPECT_TRUE(JsonChecker::IsValid(output)) << output;
    }
  }
  std::string output;
  EXPECT_EQ(Run("list --json " + Quote(Path("unentered.nvk")), &output), 1);
  EXPECT_NE(output.find("\"entries\":null}"), std::string::npos) << output;
  EXPECT_NE(output.find("\"error\":"), std::string::npos) << output;
  EXPECT_FALSE(JsonChecker::IsValid("{\"entries\":}"));
  EXPECT_FALSE(JsonChecker::IsValid("{\"entries\":[]"));
}

// A wrong password is exit code 3 for extract and apply as for test; apply takes the password
// options and applies an enciphered patch with the right one.
TEST_F(NavikToolTest, AWrongPasswordIsExitCodeThreeForEveryCommand) {
  ASSERT_TRUE(platform::MakeDirectory(Path("in").c_str()));
  Put(Path("in/a.txt"), std::string(3000, 'a') + "end");
  Put(Path("in/b.bin"), "bytes of b");
  Put(Path("pw.txt"), "right\n");
  ASSERT_TRUE(platform::MakeDirectory(Path("game").c_str()));
  for (const char* type : {"bshf+navik-n", "crypt32"}) {
    SCOPED_TRACE(type);
    std::string archive = Quote(Path(std::string(type) + ".nvk"));
    ASSERT_EQ(Run("pack " + Quote(Path("in")) + " -o " + archive + " --encode " + type + " -p right"), 0);
    EXPECT_EQ(Run("test " + archive + " -p wrong"), 3);
    EXPECT_EQ(Run("extract " + archive + " -o " + Quote(Path("out")) + " -p wrong"), 3);
    EXPECT_NE(Errors().find("password"), std::string::npos) << Errors();
    EXPECT_EQ(Run("apply " + archive + " --target " + Quote(Path("game")) + " -p wrong"), 3);
    EXPECT_EQ(platform::GetEntryKind(Path("game/a.txt").c_str()), platform::EntryKind::other);
    EXPECT_EQ(
        Run("apply " + archive + " --target " + Quote(Path("game")) + " --password-file " + Quote(Path("pw.txt"))), 0)
        << Errors();
    EXPECT_EQ(Text(Path("game/b.bin")), "bytes of b");
    std::filesystem::remove(Path("game/a.txt"));
    std::filesystem::remove(Path("game/b.bin"));
  }
  // Damage is not a password problem: one enciphered file of two damaged.
  Bytes stored = ReadFileBytes(Path("crypt32.nvk"));
  stored[stored.size() - 8] ^= 0x01;
  Put(Path("bad.nvk"), std::string(stored.begin(), stored.end()));
  EXPECT_EQ(Run("extract " + Quote(Path("bad.nvk")) + " -o " + Quote(Path("bad")) + " -p right"), 1);
  EXPECT_EQ(Run("apply " + Quote(Path("bad.nvk")) + " --target " + Quote(Path("game")) + " -p right"), 1);
  EXPECT_EQ(Run("apply " + Quote(Path("bad.nvk")) + " --target " + Quote(Path("game")) + " -p a --ask-password"), 2);
}

#ifndef _WIN32
// A few kilobytes whose directories share their levels name 2^40 paths. Every command refuses
// the archive as damaged, naming the entry, within a small address space (the sanitizers'
// shadow memory takes more than any bound), and writes nothing.
TEST_F(NavikToolTest, AnArchiveOfSharedLevelsIsRefusedByEveryCommand) {
  std::vector<std::string> limiter = {"/usr/bin/prlimit", "--as=" + std::to_string(256 << 20)};
#if defined(__SANITIZE_ADDRESS__)
  limiter.clear();
#endif
  if (!limiter.empty() && platform::GetEntryKind(limiter.front().c_str()) != platform::EntryKind::file)
    GTEST_SKIP() << "no " << limiter.front();
  WriteFileBytes(Path("shared.nvk"), SharedLevels(40));
  ASSERT_TRUE(platform::MakeDirectory(Path("game").c_str()));
  ASSERT_TRUE(platform::MakeDirectory(Path("out").c_str()));
  const std::string archive = Quote(Path("shared.nvk"));
  const std::string commands[] = {
      "list " + archive,
      "list --json " + archive,
      "test " + archive,
      "extract " + archive + " -o " + Quote(Path("out/tree")),
      "apply " + archive + " --target " + Quote(Path("game")),
      "installer " + archive + " -o " + Quote(Path("out/patch.exe")) + " --stub " +
          Quote(qartest::DataPath("pe/resources.exe")),
  };
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Run(command, nullptr, limiter), 1);
    EXPECT_NE(Errors().find("\"a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/b\" shares"),
              std::string::npos)
        << Errors();
  }
  EXPECT_TRUE(Tree(Path("game")).empty());
  EXPECT_TRUE(Tree(Path("out")).empty());
}
#endif

// navik installer, with the MinGW-built fixture image standing in for the stub.
class NavikInstallerTest : public NavikToolTest {
 protected:
  void SetUp() override {
    NavikToolTest::SetUp();
    if (IsSkipped()) return;
    stub_ = qartest::DataPath("pe/resources.exe");
    ASSERT_TRUE(platform::MakeDirectory(Path("in").c_str()));
    ASSERT_TRUE(platform::MakeDirectory(Path("in/data").c_str()));
    Put(Path("in/readme.txt"), "The content of the readme file, long enough to be found again.");
    std::string text;
    for (int i = 0; i < 400; ++i) text += "scenario line " + std::to_string(i % 17) + "\n";
    Put(Path("in/data/scenario.dat"), text);
    ASSERT_TRUE(platform::MakeDirectory(Path("out").c_str()));
  }

  int MakeInstaller(const std::string& source, const std::string& options = "") {
    return Run("installer " + Quote(source) + " -o " + Quote(Path("out/patch.exe")) + " --stub " + Quote(stub_) +
               options);
  }

  // Every file name in the output directory: nothing may be left half-written.
  std::vector<std::string> OutputFiles() {
    std::vector<platform::DirectoryEntry> listed;
    EXPECT_TRUE(platform::ListDirectory(Path("out").c_str(), listed));
    std::vector<std::string> names;
    for (const platform::DirectoryEntry& entry : listed) names.push_back(entry.name);
    return names;
  }

  std::string stub_;
};

TEST_F(NavikInstallerTest, WritesTheArchiveAndTheIdentityThatTheInstallerReadsBack) {
  // This program reads the identity in its own system code page, which on Windows is not
  // UTF-8 (the installer's and navik's manifests make theirs UTF-8; the Wine tests cover them).
  if (std::string(EString(u"テスト").GetText()) != "テスト") GTEST_SKIP() << "the system code page is not UTF-8";
  ASSERT_EQ(MakeInstaller(Path("in"), " --title テスト版 --version 2.10 --year 2003 --maker 制作所"), 0) << Errors();
  EXPECT_EQ(OutputFiles(), std::vector<std::string>{"patch.exe"});
  {
    PatchEvents unheard;
    PatchProcedure run(unheard);
    ASSERT_TRUE(run.OpenPatchArchive(Path("out/patch.exe").c_str()).IsOk());
    const PatchIdentity& identity = run.GetIdentity();
    EXPECT_EQ(identity.title, "テスト版");
    EXPECT_EQ(identity.version, "2.10");
    EXPECT_EQ(identity.key, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\テスト版");
    EXPECT_EQ(identity.year, "2003");
    EXPECT_EQ(identity.maker, "制作所");
    ASSERT_TRUE(identity.digest.has_value());
    // The stub's own resources are still there, and the version resource is replaced.
    ERawFile file;
    EXEImageFileObject image;
    ASSERT_EQ(file.Open(Path("out/patch.exe").c_str(), openRead | openShareRead), resultSuccess);
    ASSERT_EQ(image.OpenPEImageFile(&file), resultSuccess);
    EXPECT_EQ(image.OpenResource("RT_RCDATA", "OTHER", 0), resultSuccess);
    ASSERT_EQ(image.OpenResource(PEResourceId(16), PEResourceId(1), 0x0411), resultSuccess);
    std::vector<char> version(image.GetLength());
    ASSERT_EQ(image.Read(version.data(), image.GetLength()), version.size());
    std::u16string strings(reinterpret_cast<const char16_t*>(version.data()), version.size() / 2);
    EXPECT_NE(strings.find(u"テスト版 修正プログラム 2.10"), std::u16string::npos);
  }  // the installer is closed again, so that it can be replaced

  // The installer applies like the archive, and a bare key name lies under the uninstall keys.
  ASSERT_TRUE(platform::MakeDirectory(Path("game").c_str()));
  ASSERT_TRUE(platform::MakeDirectory(Path("game/data").c_str()));
  ASSERT_EQ(Run("apply " + Quote(Path("out/patch.exe")) + " --target " + Quote(Path("game"))), 0) << Errors();
  auto applied = Tree(Path("game"));
  EXPECT_EQ(applied.size(), Tree(Path("in")).size());
  ASSERT_EQ(MakeInstaller(Path("in"), " --key SomeGame"), 0) << Errors();
  PatchEvents unheard;
  PatchProcedure run(unheard);
  ASSERT_TRUE(run.OpenPatchArchive(Path("out/patch.exe").c_str()).IsOk());
  EXPECT_EQ(run.GetIdentity().title, "ネムリカ");
  EXPECT_EQ(run.GetIdentity().key, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SomeGame");
}

TEST_F(NavikInstallerTest, OneFlippedByteAnywhereInThePayloadIsFoundBeforeAnyWrite) {
  ASSERT_EQ(Run("pack " + Quote(Path("in")) + " -o " + Quote(Path("raw.nvk")) + " --encode raw"), 0);
  ASSERT_EQ(MakeInstaller(Path("raw.nvk")), 0) << Errors();
  Bytes archive = ReadFileBytes(Path("raw.nvk"));
  Bytes installer = ReadFileBytes(Path("out/patch.exe"));
  auto find = [](const Bytes& in, const Bytes& what) {
    auto at = std::search(in.begin(), in.end(), what.begin(), what.end());
    return at == in.end() ? std::string::npos : static_cast<std::size_t>(at - in.begin());
  };
  auto text = [](const std::string& what) { return Bytes(what.begin(), what.end()); };
  std::size_t start = find(installer, archive);
  ASSERT_NE(start, std::string::npos);
  struct Case {
    const char* where;
    std::size_t at;
  };
  // Raw content and names carry no check value of their own: only the digest sees these.
  for (const Case& c :
       {Case{"head", 0}, Case{"name", find(archive, text("readme.txt")) + 2},
        Case{"raw content", find(archive, text("content of the readme")) + 3}, Case{"last byte", archive.size() - 1}}) {
    SCOPED_TRACE(c.where);
    ASSERT_LT(c.at, archive.size());
    Bytes damaged = installer;
    damaged[start + c.at] ^= 0x01;
    WriteFileBytes(Path("damaged.exe"), damaged);
    std::filesystem::remove_all(Path("game"));
    ASSERT_TRUE(platform::MakeDirectory(Path("game").c_str()));
    ASSERT_TRUE(platform::MakeDirectory(Path("game/data").c_str()));
    EXPECT_EQ(Run("apply " + Quote(Path("damaged.exe")) + " --target " + Quote(Path("game"))), 1);
    EXPECT_NE(Errors().find("the patch data is damaged"), std::string::npos) << Errors();
    EXPECT_EQ(Tree(Path("game")).size(), 1u) << "only data/ may be there";
  }
}

TEST_F(NavikInstallerTest, BadInputIsRefusedAndLeavesNoOutput) {
  Bytes image = ReadFileBytes(stub_);
  Put(Path("not-an-image.exe"), "MZ but nothing else of an image");
  WriteFileBytes(Path("truncated.exe"), Bytes(image.begin(), image.begin() + 1024));
  // A certificate table (data directory 4) at the image's end: a signed image.
  Bytes signedImage = image;
  std::uint32_t pe = signedImage[0x3C] | signedImage[0x3D] << 8 | signedImage[0x3E] << 16 | signedImage[0x3F] << 24;
  std::uint32_t table = static_cast<std::uint32_t>(signedImage.size());
  signedImage.resize(signedImage.size() + 16, 0);
  for (int i = 0; i < 4; ++i) {
    signedImage[pe + 24 + 144 + i] = static_cast<std::uint8_t>(table >> (8 * i));
    signedImage[pe + 24 + 148 + i] = static_cast<std::uint8_t>(16 >> (8 * i));
  }
  WriteFileBytes(Path("signed.exe"), signedImage);
  ASSERT_EQ(Run("pack " + Quote(Path("in")) + " -o " + Quote(Path("good.nvk"))), 0);
  Bytes damaged = ReadFileBytes(Path("good.nvk"));
  damaged.resize(damaged.size() / 2);
  WriteFileBytes(Path("damaged.nvk"), damaged);
  Put(Path("out/patch.exe"), "the old installer");

  struct Case {
    const char* what;
    std::string stub, source, output;
  };
  for (const Case& c : {Case{"not an image", Path("not-an-image.exe"), Path("in"), Path("out/patch.exe")},
                        Case{"truncated", Path("truncated.exe"), Path("in"), Path("out/patch.exe")},
                        Case{"signed", Path("signed.exe"), Path("in"), Path("out/patch.exe")},
                        Case{"damaged archive", stub_, Path("damaged.nvk"), Path("out/patch.exe")},
                        Case{"no such source", stub_, Path("missing"), Path("out/patch.exe")},
                        Case{"unwritable output", stub_, Path("in"), Path("out/none/patch.exe")}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run("installer " + Quote(c.source) + " -o " + Quote(c.output) + " --stub " + Quote(c.stub)), 1);
    EXPECT_FALSE(Errors().empty());
    EXPECT_EQ(OutputFiles(), std::vector<std::string>{"patch.exe"});
    EXPECT_EQ(Text(Path("out/patch.exe")), "the old installer");
  }
  // Asked for, the signed stub is written unsigned.
  EXPECT_EQ(Run("installer " + Quote(Path("in")) + " -o " + Quote(Path("out/patch.exe")) + " --stub " +
                Quote(Path("signed.exe")) + " --drop-signature"),
            0)
      << Errors();
}

// navik diff: what a patch made from two or more trees holds, in its archive and its manifest.
class NavikDiffTest : public NavikInstallerTest {
 protected:
  // A tree from its files (path = content); a content of "/" makes a directory.
  using TreeListing = std::vector<std::pair<std::string, std::string>>;
  void MakeListedTree(const std::string& root, const TreeListing& listing) {
    std::filesystem::create_directories(Path(root));
    for (const auto& [path, content] : listing) {
      if (content == "/") {
        std::filesystem::create_directories(Path(root + "/" + path));
        continue;
      }
      std::filesystem::create_directories(std::filesystem::path(Path(root + "/" + path)).parent_path());
      Put(Path(root + "/" + path), content);
    }
  }

  // The manifest one line per item, each content shown as the text of `contents` it is.
  static std::vector<std::string> Describe(const PatchManifest& manifest, const std::vector<std::string>& contents) {
    auto show = [&](const ContentCheck& check) {
      for (const std::string& content : contents)
        if (check == ContentCheck{content.size(), MorvinCL::CRC32Context::Compute(content.data(), content.size())})
          return "'" + content + "'";
      return std::string("?");
    };
    std::vector<std::string> lines;
    for (const std::string& path : manifest.createDirectories) lines.push_back("mkdir " + path);
    for (const ManifestFile& file : manifest.files) {
      std::string line = "file " + file.path + " " + show(file.result) + (file.mayBeAbsent ? " absent" : "");
      for (const ContentCheck& old : file.accepted) line += " <- " + show(old);
      lines.push_back(line);
    }
    for (const ManifestRemoval& removal : manifest.removeFiles) {
      std::string line = "remove " + removal.path;
      for (const ContentCheck& old : removal.accepted) line += " <- " + show(old);
      lines.push_back(line);
    }
    for (const std::string& path : manifest.removeDirectories) lines.push_back("rmdir " + path);
    return lines;
  }

  static PatchManifest ReadManifest(const std::string& path) {
    std::string text = Text(path);
    PatchManifest manifest;
    EXPECT_TRUE(ParsePatchManifest(text.data(), static_cast<std::uint32_t>(text.size()), manifest).IsOk()) << text;
    return manifest;
  }

  // Every file (path=content) and directory (path/) below `root`, sorted.
  static std::vector<std::string> Contents(const std::string& root) {
    std::vector<std::string> items;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      std::string relative = std::filesystem::relative(entry.path(), root).generic_string();
      items.push_back(entry.is_directory() ? relative + "/" : relative + "=" + Text(entry.path().string()));
    }
    std::sort(items.begin(), items.end());
    return items;
  }
};

TEST_F(NavikDiffTest, APatchHoldsWhatChangedAndItsManifestWhatItReplacesAndRemoves) {
  struct Case {
    const char* what;
    TreeListing before, after;
    std::vector<std::string> manifest;  // as Describe shows it
    std::vector<std::string> archive;   // as Contents shows the extracted archive
  };
  const Case cases[] = {
      {"changed (of the same size too), added, unchanged",
       {{"a.txt", "one"}, {"b.txt", "same"}, {"c.txt", "abc"}},
       {{"a.txt", "two"}, {"b.txt", "same"}, {"c.txt", "abcd"}, {"d.txt", "new"}},
       {"file a.txt 'two' <- 'one'", "file c.txt 'abcd' <- 'abc'", "file d.txt 'new' absent"},
       {"a.txt=two", "c.txt=abcd", "d.txt=new"}},
      {"removed files and directories, children first",
       {{"keep", "k"}, {"gone/x", "x"}, {"gone/deep/y", "y"}, {"old.txt", "o"}},
       {{"keep", "k"}},
       {"remove gone\\deep\\y <- 'y'", "remove gone\\x <- 'x'", "remove old.txt <- 'o'", "rmdir gone\\deep",
        "rmdir gone"},
       {}},
      {"moved between directories; new directories, parents first, empty ones too",
       {{"a/m.dat", "moved"}, {"b", "/"}},
       {{"a", "/"}, {"b/m.dat", "moved"}, {"c/d", "/"}},
       {"mkdir c", "mkdir c\\d", "file b\\m.dat 'moved' absent", "remove a\\m.dat <- 'moved'"},
       {"b/", "b/m.dat=moved", "c/", "c/d/"}},
      {"a file turned into a directory",
       {{"flip", "file"}},
       {{"flip/in", "inside"}},
       {"mkdir flip", "file flip\\in 'inside' absent", "remove flip <- 'file'"},
       {"flip/", "flip/in=inside"}},
      {"and back",
       {{"flip/in", "inside"}},
       {{"flip", "file"}},
       {"file flip 'file' absent", "remove flip\\in <- 'inside'", "rmdir flip"},
       {"flip=file"}},
      {"names that differ in case only name one file; the run's own names are skipped",
       {{"Data/Readme.TXT", "r"}, {"uninst.log", "<setup/>"}},
       {{"DATA/README.txt", "r"}, {"uninst.log", "<setup><directory/></setup>"}},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Path("old"));
    std::filesystem::remove_all(Path("new"));
    std::filesystem::remove_all(Path("x"));
    MakeListedTree("old", c.before);
    MakeListedTree("new", c.after);
    ASSERT_EQ(Run("diff " + Quote(Path("old")) + " " + Quote(Path("new")) + " -o " + Quote(Path("p.nvk"))), 0)
        << Errors();
    std::vector<std::string> contents;
    for (const TreeListing* listing : {&c.before, &c.after})
      for (const auto& item : *listing) contents.push_back(item.second);
    PatchManifest manifest = ReadManifest(Path("p.nvk.manifest"));
    EXPECT_EQ(Describe(manifest, contents), c.manifest);
    EXPECT_TRUE(manifest.fromVersions.empty());
    ASSERT_EQ(Run("extract " + Quote(Path("p.nvk")) + " -o " + Quote(Path("x"))), 0) << Errors();
    EXPECT_EQ(Contents(Path("x")), c.archive);
  }
}

TEST_F(NavikDiffTest, ACumulativePatchAcceptsWhatEveryOldVersionHolds) {
  MakeListedTree("v100", {{"same", "s"}, {"a", "a0"}, {"b", "b0"}, {"only100", "x"}, {"d/e", "e"}});
  MakeListedTree("v101", {{"same", "s"}, {"a", "a1"}, {"b", "b1"}, {"c", "c1"}, {"d", "/"}});
  MakeListedTree("v102", {{"same", "s"}, {"a", "a1"}, {"b", "b2"}, {"c", "c2"}, {"d", "/"}});
  // OLD-DIR with the first --from-version, then a --from with its own.
  ASSERT_EQ(Run("diff " + Quote(Path("v100")) + " " + Quote(Path("v102")) + " --from-version 1.00 --from " +
                Quote(Path("v101")) + " --from-version 1.01 --version 1.02 -o " + Quote(Path("p.nvk"))),
            0)
      << Errors();
  PatchManifest manifest = ReadManifest(Path("p.nvk.manifest"));
  EXPECT_EQ(manifest.fromVersions, (std::vector<std::string>{"1.00", "1.01"}));
  EXPECT_EQ(manifest.toVersion, "1.02");
  EXPECT_EQ(Describe(manifest, {"s", "a0", "a1", "b0", "b1", "b2", "c1", "c2", "x", "e"}),
            (std::vector<std::string>{"file a 'a1' <- 'a0'", "file b 'b2' <- 'b0' <- 'b1'", "file c 'c2' absent <- 'c1'",
                                      "remove d\\e <- 'e'", "remove only100 <- 'x'"}));

  // --list tells the same and writes nothing.
  std::string listed;
  ASSERT_EQ(Run("diff --from " + Quote(Path("v100")) + " --from " + Quote(Path("v101")) + " " + Quote(Path("v102")) +
                    " --list -o " + Quote(Path("listed.nvk")),
                &listed),
            0)
      << Errors();
  EXPECT_EQ(listed,
            "changed                   2  a\n"
            "changed                   2  b\n"
            "changed                   2  c\n"
            "removed                   1  d\\e\n"
            "removed                   1  only100\n"
            "patch: 3 files to write (6 bytes before compression), 2 files and 0 directories to remove, 0 "
            "directories to create\n");
  EXPECT_FALSE(platform::FileExists(Path("listed.nvk")));
  EXPECT_FALSE(platform::FileExists(Path("listed.nvk.manifest")));
}

TEST_F(NavikDiffTest, AnInstallerCarriesTheManifestInItsIdentity) {
  MakeListedTree("old", {{"a.txt", "one"}, {"gone.txt", "g"}});
  MakeListedTree("new", {{"a.txt", "two"}, {"voice/v.ogg", "v"}});
  ASSERT_EQ(Run("diff --from " + Quote(Path("old")) + " --from-version 1.00 " + Quote(Path("new")) +
                " --version 1.01 --key SomeGame -o " + Quote(Path("out/patch.exe")) + " --stub " + Quote(stub_)),
            0)
      << Errors();
  EXPECT_EQ(OutputFiles(), std::vector<std::string>{"patch.exe"});
  PatchEvents unheard;
  PatchProcedure run(unheard);
  ASSERT_TRUE(run.OpenPatchArchive(Path("out/patch.exe").c_str()).IsOk());
  const PatchIdentity& identity = run.GetIdentity();
  EXPECT_EQ(identity.version, "1.01");
  EXPECT_EQ(identity.key, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\SomeGame");
  ASSERT_TRUE(identity.manifest.has_value());
  EXPECT_EQ(identity.manifest->fromVersions, std::vector<std::string>{"1.00"});
  EXPECT_EQ(identity.manifest->toVersion, "1.01");
  EXPECT_EQ(Describe(*identity.manifest, {"one", "two", "g", "v"}),
            (std::vector<std::string>{"mkdir voice", "file a.txt 'two' <- 'one'", "file voice\\v.ogg 'v' absent",
                                      "remove gone.txt <- 'g'"}));
}

// The log a game's setup leaves: every file of the tree below `directory`, each sub-directory by
// a nested "directory" element.
std::string SetupLogOf(const std::filesystem::path& directory) {
  std::string elements;
  std::vector<std::filesystem::directory_entry> entries(std::filesystem::directory_iterator(directory), {});
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    if (entry.is_directory()) elements += "<directory path=\"" + name + "\">\n" + SetupLogOf(entry.path()) + "</directory>\n";
    else if (name != "uninst.log") elements += "<file path=\"" + name + "\"/>\n";
  }
  return elements;
}

// The files a log lists, by their paths below its top "directory" element, sorted.
std::vector<std::string> LoggedFiles(const std::string& log) {
  static const std::regex element("<directory\\s+path=\"([^\"]*)\"\\s*(/?)>|</directory>|<file\\s+path=\"([^\"]*)\"");
  std::vector<std::string> levels, files;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), element); it != std::sregex_iterator(); ++it) {
    const std::smatch& match = *it;
    if (match[3].matched) {
      std::string path;
      for (std::size_t i = 1; i < levels.size(); ++i) path += levels[i] + "/";
      files.push_back(path + match[3].str());
    } else if (match[1].matched) {
      if (match[2].length() == 0) levels.push_back(match[1].str());
    } else if (!levels.empty()) {
      levels.pop_back();
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Game data that does not compress (as images, sound and other archives do not), and the same
// changed a little inside at `at`: a few bytes replaced, some inserted, some removed.
std::string GameData(std::uint32_t seed, std::size_t size) {
  std::string data(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& c : data) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return data;
}
std::string EditedData(const std::string& data, std::size_t at) {
  return data.substr(0, at) + "a few new bytes" + data.substr(at + 5, 40000) + "inserted" + data.substr(at + 40105);
}

// Patches made by navik diff, applied by navik apply to each old version (a game whose setup
// logged every file): the game becomes exactly the new version, its log lists exactly the new
// version's files, and a second run changes nothing. A game at another version is refused (exit
// 4), and a file the player changed where the patch writes stops the run (exit 1, also for a file
// that would become a directory); both leave the game as it was.
TEST_F(NavikDiffTest, APatchMadeByDiffTurnsEachOldVersionIntoTheNewOne) {
  struct Case {
    const char* what;
    std::vector<TreeListing> olds;
    TreeListing after;
    const char* changed;  // a file of every old version that the patch replaces, if any
    std::size_t deltas = 0;  // the deltas of `changed`, which then goes as deltas alone
  };
  const std::string big = GameData(1, 200000);
  const Case cases[] = {
      {"changed, added, removed",
       {{{"a.txt", "one"}, {"b.txt", "same"}, {"gone.txt", "g"}}},
       {{"a.txt", "two"}, {"b.txt", "same"}, {"new.txt", "n"}},
       "a.txt"},
      {"moved between directories",
       {{{"a/m.dat", "moved"}, {"b", "/"}, {"k", "k"}}},
       {{"a", "/"}, {"b/m.dat", "moved"}, {"k", "k"}},
       nullptr},
      {"new and removed directories",
       {{{"keep", "k"}, {"old/x", "x"}, {"old/deep/y", "y"}}},
       {{"keep", "k"}, {"fresh/deeper/z", "z"}, {"empty", "/"}},
       nullptr},
      {"a file turned into a directory",
       {{{"flip", "file"}, {"o", "o"}}},
       {{"flip/in", "inside"}, {"flip/deep/z", "z"}, {"o", "o"}},
       "flip"},
      {"a directory turned into a file",
       {{{"flip/in", "inside"}, {"flip/deep/z", "z"}, {"o", "o"}}},
       {{"flip", "file"}, {"o", "o"}},
       nullptr},
      {"cumulative, from each of its old versions",
       {{{"a", "a0"}, {"d/e", "e"}, {"only100", "x"}, {"s", "s"}}, {{"a", "a1"}, {"c", "c1"}, {"d", "/"}, {"s", "s"}}},
       {{"a", "a2"}, {"c", "c2"}, {"d", "file"}, {"s", "s"}},
       "a"},
      {"changed a little inside: rebuilt from a delta",
       {{{"data/big.bin", big}, {"data/k", "k"}}},
       {{"data/big.bin", EditedData(big, 1000)}, {"data/k", "k"}},
       "data/big.bin",
       1},
      {"cumulative: each old version rebuilt from a delta of its own",
       {{{"big.bin", big}, {"s", "s"}}, {{"big.bin", EditedData(big, 90000)}, {"s", "s"}}},
       {{"big.bin", EditedData(EditedData(big, 90000), 150000)}, {"s", "s"}},
       "big.bin",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* tree : {"new", "old0", "old1", "game"}) std::filesystem::remove_all(Path(tree));
    MakeListedTree("new", c.after);
    std::string diff = "diff " + Quote(Path("old0")) + " --from-version 1.00";
    for (std::size_t i = 0; i < c.olds.size(); ++i) {
      MakeListedTree("old" + std::to_string(i), c.olds[i]);
      if (i > 0) diff += " --from " + Quote(Path("old" + std::to_string(i))) + " --from-version 1.0" + std::to_string(i);
    }
    ASSERT_EQ(Run(diff + " " + Quote(Path("new")) + " --version 2.00 -o " + Quote(Path("p.nvk"))), 0) << Errors();
    if (c.deltas != 0) {
      // The file goes as its deltas alone, and the patch is far smaller than with whole files.
      std::string path = c.changed;
      std::replace(path.begin(), path.end(), '/', '\\');
      PatchManifest manifest = ReadManifest(Path("p.nvk.manifest"));
      auto file = std::find_if(manifest.files.begin(), manifest.files.end(),
                               [&](const ManifestFile& f) { return f.path == path; });
      ASSERT_NE(file, manifest.files.end());
      EXPECT_EQ(file->deltas.size(), c.deltas);
      ASSERT_EQ(Run(diff + " " + Quote(Path("new")) + " --delta off -o " + Quote(Path("whole.nvk"))), 0) << Errors();
      EXPECT_TRUE(ReadManifest(Path("whole.nvk.manifest")).files[0].deltas.empty());
      EXPECT_LT(ReadFileBytes(Path("p.nvk")).size() * 20, ReadFileBytes(Path("whole.nvk")).size());
      std::string listed;
      ASSERT_EQ(Run(diff + " " + Quote(Path("new")) + " --list", &listed), 0) << Errors();
      EXPECT_NE(listed.find("delta  "), std::string::npos) << listed;
      EXPECT_NE(listed.find("  " + path + "\n"), std::string::npos) << listed;
      EXPECT_NE(listed.find(", of which 1 rebuilt from deltas ("), std::string::npos) << listed;
      // The archive says what it holds: each delta is an entry of the delta type, of the new
      // file's size, and navik test proves each without the game.
      std::string entries;
      ASSERT_EQ(Run("list " + Quote(Path("p.nvk")), &entries), 0) << Errors();
      const std::regex deltaEntry(std::to_string(Text(Path("new/" + std::string(c.changed))).size()) +
                                  " +delta .*~patch-delta-[0-9A-F]{8}-big\\.bin");
      EXPECT_EQ(static_cast<std::size_t>(std::distance(std::sregex_iterator(entries.begin(), entries.end(), deltaEntry),
                                                       std::sregex_iterator())),
                c.deltas)
          << entries;
      std::string tested;
      ASSERT_EQ(Run("test " + Quote(Path("p.nvk")), &tested), 0) << tested;
      EXPECT_NE(tested.find(std::to_string(c.deltas) + " delta entries"), std::string::npos) << tested;
    }
    const std::string apply = "apply " + Quote(Path("p.nvk")) + " --target " + Quote(Path("game"));
    std::vector<std::string> newFiles;
    for (const std::string& item : Contents(Path("new")))
      if (item.back() != '/') newFiles.push_back(item.substr(0, item.find('=')));
    for (std::size_t i = 0; i < c.olds.size(); ++i) {
      SCOPED_TRACE("from old version " + std::to_string(i));
      std::filesystem::remove_all(Path("game"));
      MakeListedTree("game", c.olds[i]);
      Put(Path("game/uninst.log"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<setup>\n<directory path=\"" + Path("game") +
                                       "\">\n" + SetupLogOf(Path("game")) + "</directory>\n</setup>\n");
      const std::vector<std::string> old = Contents(Path("game"));

      EXPECT_EQ(Run(apply + " --installed-version 0.99"), 4) << Errors();
      EXPECT_EQ(Contents(Path("game")), old);
      if (c.changed != nullptr) {
        const std::string player = Path(std::string("game/") + c.changed);
        const std::string was = Text(player);
        Put(player, "the player's");
        const std::vector<std::string> modified = Contents(Path("game"));
        EXPECT_EQ(Run(apply), 1);
        EXPECT_NE(Errors().find("modified or damaged"), std::string::npos) << Errors();
        EXPECT_EQ(Contents(Path("game")), modified);
        Put(player, was);
      }

      ASSERT_EQ(Run(apply + " --installed-version 1.0" + std::to_string(i)), 0) << Errors();
      std::vector<std::string> patched = Contents(Path("game"));
      std::string log = Text(Path("game/uninst.log"));
      std::erase_if(patched, [](const std::string& item) { return item.rfind("uninst.log=", 0) == 0; });
      EXPECT_EQ(patched, Contents(Path("new")));
      EXPECT_EQ(LoggedFiles(log), newFiles) << log;
      const std::vector<std::string> once = Contents(Path("game"));
      ASSERT_EQ(Run(apply), 0) << Errors();
      EXPECT_EQ(Contents(Path("game")), once);
    }
  }
}

// A delta damaged in the archive is damaged patch data: navik apply stops before anything is
// written, and the game stays as it was.
TEST_F(NavikDiffTest, ADamagedDeltaStopsTheRunBeforeAnythingIsWritten) {
  const std::string big = GameData(2, 100000);
  MakeListedTree("old", {{"big.bin", big}});
  MakeListedTree("new", {{"big.bin", EditedData(big, 5000)}});
  ASSERT_EQ(Run("diff " + Quote(Path("old")) + " " + Quote(Path("new")) + " --encode raw -o " + Quote(Path("p.nvk"))), 0)
      << Errors();
  Bytes archive = ReadFileBytes(Path("p.nvk"));
  const std::string magic = "NVKD";
  auto delta = std::search(archive.begin(), archive.end(), magic.begin(), magic.end());
  ASSERT_LT(delta + 64, archive.end());
  delta[60] ^= 0x10;
  WriteFileBytes(Path("p.nvk"), archive);
  MakeListedTree("game", {{"big.bin", big}});
  const std::vector<std::string> old = Contents(Path("game"));
  EXPECT_EQ(Run("apply " + Quote(Path("p.nvk")) + " --target " + Quote(Path("game"))), 1);
  EXPECT_NE(Errors().find("the patch data is damaged"), std::string::npos) << Errors();
  EXPECT_EQ(Contents(Path("game")), old);
}

TEST_F(NavikDiffTest, WrongCommandLinesAreUsageErrors) {
  MakeListedTree("old", {{"a", "1"}});
  MakeListedTree("new", {{"a", "2"}});
  const std::string trees = Quote(Path("old")) + " " + Quote(Path("new"));
  for (const std::string& line :
       {"diff " + trees, "diff " + Quote(Path("new")) + " -o " + Quote(Path("p.nvk")),
        "diff --from-version 1.00 --from " + Quote(Path("old")) + " " + Quote(Path("new")) + " -o " + Quote(Path("p.nvk")),
        "diff " + trees + " --from " + Quote(Path("old")) + " --from-version 1.00 -o " + Quote(Path("p.nvk")),
        "diff " + trees + " --title T -o " + Quote(Path("p.nvk")),
        "diff " + trees + " --delta some -o " + Quote(Path("p.nvk"))}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(Run(line), 2);
    EXPECT_FALSE(platform::FileExists(Path("p.nvk")));
  }
  EXPECT_EQ(Run("diff " + trees + " " + Quote(Path("new")) + " -o " + Quote(Path("p.nvk"))), 2);
  EXPECT_EQ(Run("diff " + Quote(Path("missing")) + " " + Quote(Path("new")) + " -o " + Quote(Path("p.nvk"))), 1);
  EXPECT_FALSE(platform::FileExists(Path("p.nvk")));
}

// An archive too large for an image goes beside the installer, which finds it there; without it,
// or with it damaged, the patch data is not found.
TEST_F(NavikInstallerTest, ABigArchiveGoesBesideTheInstaller) {
  const std::vector<std::string> lowered = {"NAVIK_TEST_LARGEST_EMBEDDED=100"};
  ASSERT_EQ(Run("installer " + Quote(Path("in")) + " -o " + Quote(Path("out/patch.exe")) + " --stub " + Quote(stub_),
                nullptr, {}, lowered),
            0)
      << Errors();
  std::vector<std::string> written = OutputFiles();
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"patch.exe", "patch.nvk"}));
  {
    PatchEvents unheard;
    PatchProcedure run(unheard);
    ASSERT_TRUE(run.OpenPatchArchive(Path("out/patch.exe").c_str()).IsOk());
    ASSERT_TRUE(run.GetIdentity().side.has_value());
    EXPECT_EQ(run.GetIdentity().side->name, "patch.nvk");
    EXPECT_EQ(run.GetIdentity().side->size, ReadFileBytes(Path("out/patch.nvk")).size());
  }
  // Nothing of the archive is inside the installer: no name of it is found there.
  Bytes image = ReadFileBytes(Path("out/patch.exe"));
  const std::string name = "scenario.dat";
  EXPECT_EQ(std::search(image.begin(), image.end(), name.begin(), name.end()), image.end());
  ASSERT_TRUE(platform::MakeDirectory(Path("game").c_str()));
  ASSERT_TRUE(platform::MakeDirectory(Path("game/data").c_str()));
  ASSERT_EQ(Run("apply " + Quote(Path("out/patch.exe")) + " --target " + Quote(Path("game"))), 0) << Errors();
  EXPECT_EQ(Text(Path("game/data/scenario.dat")), Text(Path("in/data/scenario.dat")));

  Bytes side = ReadFileBytes(Path("out/patch.nvk"));
  Bytes flipped = side;
  flipped[flipped.size() / 2] ^= 0x20;
  struct Case {
    const char* what;
    std::function<void()> spoil;
    const char* message;
  };
  for (const Case& c : {Case{"missing", [&] { std::filesystem::remove(Path("out/patch.nvk")); }, "is not found"},
                        Case{"one byte changed", [&] { WriteFileBytes(Path("out/patch.nvk"), flipped); }, "is damaged"},
                        Case{"cut short",
                             [&] { WriteFileBytes(Path("out/patch.nvk"), Bytes(side.begin(), side.end() - 1)); },
                             "is damaged"}}) {
    SCOPED_TRACE(c.what);
    c.spoil();
    PatchEvents unheard;
    PatchProcedure run(unheard);
    Status opened = run.OpenPatchArchive(Path("out/patch.exe").c_str());
    EXPECT_TRUE(opened.Failed());
    EXPECT_NE(opened.GetMessage().find(c.message), std::string::npos) << opened.GetMessage();
    EXPECT_EQ(Run("apply " + Quote(Path("out/patch.exe")) + " --target " + Quote(Path("game"))), 1);
  }
}

// A delta entry: list names its type and the new size; test proves the delta without the game
// and says so, and finds a damaged one.
TEST_F(NavikToolTest, ListAndTestShowAndProveDeltaEntries) {
  Bytes oldBytes(30000);
  for (std::size_t i = 0; i < oldBytes.size(); ++i) oldBytes[i] = static_cast<std::uint8_t>(i * 7 % 251);
  Bytes newBytes = oldBytes;
  newBytes.insert(newBytes.begin() + 1000, 77, 'x');
  delta::MemoryPositionalFile oldFile(oldBytes), newFile(newBytes);
  delta::MemoryDeltaSink sink;
  ASSERT_EQ(delta::EncodeDelta(oldFile, newFile, sink), delta::EncodeStatus::ok);
  EMemoryFile file;
  file.Create(0);
  NAVIKArchive::EDirectory root;
  FILE_INFO listed;
  listed.SetName("game.dat", 8);
  listed.encodeType = encDelta;
  root.SetEntry(listed);
  NAVIKArchive archive;
  ASSERT_EQ(archive.Open(&file, &root), resultSuccess);
  FILE_INFO coded;
  ASSERT_TRUE(DescribeDeltaEntry(coded, newBytes.size(), MorvinCL::CRC32Context::Compute(newBytes.data(), newBytes.size())));
  ASSERT_EQ(archive.OpenCodedEntry("game.dat", coded), resultSuccess);
  const auto deltaSize = static_cast<std::uint32_t>(sink.Bytes().size());
  ASSERT_EQ(archive.Write(sink.Bytes().data(), deltaSize), deltaSize);
  ASSERT_EQ(archive.CloseEntry(), resultSuccess);
  ASSERT_EQ(archive.Close(), resultSuccess);
  const Bytes stored = Contents(file);
  auto save = [&](const std::string& name, const Bytes& bytes) {
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  save("d.nvk", stored);

  std::string listing;
  ASSERT_EQ(Run("list " + Path("d.nvk"), &listing), 0);
  EXPECT_TRUE(std::regex_search(listing, std::regex("30077 +delta .*game\\.dat"))) << listing;
  std::string tested;
  EXPECT_EQ(Run("test " + Path("d.nvk"), &tested), 0) << tested;
  EXPECT_NE(tested.find("1 delta entries: their own bytes were proved; what they make needs the installed files"),
            std::string::npos)
      << tested;

  Bytes damaged = stored;
  damaged[damaged.size() - 1] ^= 1;  // the last byte of the delta, the last record of the root
  save("bad.nvk", damaged);
  EXPECT_EQ(Run("test " + Path("bad.nvk"), &tested), 1) << tested;
  EXPECT_NE(tested.find("FAILED game.dat (delta): the delta"), std::string::npos) << tested;
}

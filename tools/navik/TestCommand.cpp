// navik test: every entry of an archive decoded and its check value verified.
#include <cstdio>
#include <optional>
#include <vector>

#include "archive/EntryName.h"
#include "tools/navik/ArchiveText.h"
#include "tools/navik/Command.h"
#include "tools/navik/OpenArchive.h"
#include "tools/navik/Password.h"
#include "tools/navik/Progress.h"

namespace navik {

extern const Command testCommand;

namespace {

constexpr std::uint32_t kChunk = 65536;

// Entries whose check depends on the password: enciphered content, not empty (the check value
// of no content passes under any password).
bool TellsThePassword(const FILE_INFO& info) {
  std::uint32_t type = info.encodeType;
  bool enciphered = type == encBshf || type == encBshfNavikN || type == encCrypt32 || type == encCrypt32NavikN;
  return enciphered && !info.IsDirectory() && info.size != 0;
}

struct Failure {
  std::string path;
  std::string encoding;  // empty for a directory
  std::string problem;
};

class Tester {
 public:
  Tester(NAVIKArchive& archive, const char* password) : archive_(archive), buffer_(kChunk), password_(password) {}

  // The content bytes of the current level and everything below it that can be entered.
  std::uint64_t Total() {
    NAVIKArchive::EDirectory list;
    std::uint64_t total = 0;
    if (archive_.ListEntries(&list) != resultSuccess) return 0;
    for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
      const FILE_INFO* info = list.GetEntry(i);
      if (!info->IsDirectory()) {
        total += info->size;
      } else if (archive_.EnterDirectory(info->name) == resultSuccess) {
        total += Total();
        archive_.LeaveDirectory();
      }
    }
    return total;
  }

  // Tests the current level and everything below it, going on after every failure.
  void Level(const std::string& path, Progress& progress) {
    NAVIKArchive::EDirectory list;
    if (archive_.ListEntries(&list) != resultSuccess) return;
    for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
      const FILE_INFO* info = list.GetEntry(i);
      const char* name = info->name != nullptr ? info->name : "";
      std::string where = JoinPath(path, name);
      if (!IsSafeEntryName(info->name)) Fail(where, *info, "the name would leave the target directory");
      if (!info->IsDirectory()) {
        File(*info, where, progress);
      } else if (archive_.EnterDirectory(info->name) != resultSuccess) {
        Fail(where, *info, "the directory is damaged");
      } else {
        Level(where, progress);
        archive_.LeaveDirectory();
      }
    }
  }

  const std::vector<Failure>& GetFailures() const { return failures_; }
  std::uint32_t GetTested() const { return tested_; }
  // Whether the password alone explains the failures: every entry whose check depends on it
  // failed, and nothing else did.
  bool PasswordIsWrong() const {
    return enciphered_ > 0 && encipheredFailed_ == enciphered_ && failures_.size() == encipheredFailed_;
  }

 private:
  void File(const FILE_INFO& info, const std::string& where, Progress& progress) {
    ++tested_;
    if (TellsThePassword(info)) ++enciphered_;
    if (archive_.OpenEntry(info.name, password_, 1) != resultSuccess) {
      FailDecoding(where, info, "the entry cannot be opened (damaged, or of an unknown encode type)");
      return;
    }
    std::uint64_t size = archive_.GetLength64();
    std::uint64_t done = 0;
    while (done < size) {
      std::uint32_t chunk = size - done < kChunk ? static_cast<std::uint32_t>(size - done) : kChunk;
      std::uint32_t got = archive_.Read(buffer_.data(), chunk);
      if (got == 0) break;
      done += got;
      progress.Advance(got);
    }
    bool checked = archive_.CloseEntry() == resultSuccess;
    if (done < size) FailDecoding(where, info, "the content is cut short");
    else if (!checked) FailDecoding(where, info, "the check value does not match");
  }

  void Fail(const std::string& where, const FILE_INFO& info, const std::string& problem) {
    bool directory = info.IsDirectory();
    failures_.push_back({where, directory ? std::string() : EncodeTypeName(info.encodeType), problem});
  }

  // A failure to decode a file's content, which a wrong password may explain.
  void FailDecoding(const std::string& where, const FILE_INFO& info, const std::string& problem) {
    if (TellsThePassword(info)) ++encipheredFailed_;
    Fail(where, info, problem);
  }

  NAVIKArchive& archive_;
  std::vector<std::uint8_t> buffer_;
  const char* password_;
  std::vector<Failure> failures_;
  std::uint32_t tested_ = 0;
  std::size_t enciphered_ = 0;
  std::size_t encipheredFailed_ = 0;
};

int RunTest(const Arguments& arguments) {
  std::optional<std::string> password;
  if (int code = ObtainPassword(testCommand, arguments, false, password); code != exitOk) return code;
  const std::string& path = arguments.positional[0];
  ArchiveReader reader;
  if (!reader.Open(path)) return exitFailed;
  Tester tester(reader.archive, password ? password->c_str() : nullptr);
  {
    Progress progress("test", tester.Total());
    tester.Level("", progress);
  }
  const std::vector<Failure>& failures = tester.GetFailures();
  int code = failures.empty() ? exitOk : tester.PasswordIsWrong() ? exitPassword : exitFailed;
  const char* verdict = code == exitOk ? "ok" : code == exitPassword ? "wrong password" : "damaged";
  if (arguments.Has("--json")) {
    std::printf("{\"archive\":%s,\"tested\":%u,\"result\":\"%s\",\"failures\":[", JsonString(ToUTF8(path.c_str())).c_str(),
                tester.GetTested(), verdict);
    for (std::size_t i = 0; i < failures.size(); ++i)
      std::printf("%s{\"name\":%s,\"encoding\":%s,\"problem\":%s}", i != 0 ? "," : "",
                  JsonString(ToUTF8(failures[i].path.c_str())).c_str(), JsonString(failures[i].encoding).c_str(),
                  JsonString(failures[i].problem).c_str());
    std::puts("]}");
  } else {
    for (const Failure& failure : failures)
      std::printf("FAILED %s%s: %s\n", failure.path.c_str(),
                  failure.encoding.empty() ? "" : (" (" + failure.encoding + ")").c_str(), failure.problem.c_str());
    std::printf("%u files tested, %zu failures: %s\n", tester.GetTested(), failures.size(), verdict);
  }
  return code;
}

}  // namespace

extern const Command testCommand = {
    "test",
    "test ARCHIVE [--json] [PASSWORD OPTIONS]",
    "decode every entry of an archive and verify its check value",
    "Every file entry is decoded to its end and its check value (XOR check sum or CRC-32) is\n"
    "compared; every failure is reported and the test goes on. The exit code is 0 when all\n"
    "entries pass, 3 when exactly the enciphered entries fail (a wrong password), else 1.\n"
    "With --json the result is one JSON object {\"archive\",\"tested\",\"result\",\"failures\"}.",
    {{nullptr, "--json", nullptr, "print JSON instead of text"},
     passwordOption,
     passwordFileOption,
     askPasswordOption,
     defaultPasswordOption},
    1,
    1,
    RunTest,
};

}  // namespace navik

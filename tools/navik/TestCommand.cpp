// navik test: every entry of an archive decoded and its check value verified.
#include <cstdio>
#include <optional>
#include <vector>

#include "tools/navik/ArchiveReader.h"
#include "tools/navik/ArchiveText.h"
#include "tools/navik/Command.h"
#include "tools/navik/EntryCheck.h"
#include "tools/navik/EntryJobs.h"
#include "tools/navik/Password.h"
#include "tools/navik/Progress.h"
#include "tools/navik/TestCommand.h"

namespace navik {

// Declared ahead because RunTest passes it to the option readers before its definition below.
// Without `extern` a namespace-scope const would be local to this source.
extern const Command testCommand;

namespace {

struct Failure {
  std::string path;
  std::string encoding;  // empty for a directory
  std::string problem;
};

// The failures of the tree itself, each placed before the file job that follows it in tree
// order, so that the report keeps that order once the files are tested.
class TestProblems : public TreeProblems {
 public:
  explicit TestProblems(const JobList& list) : list_(list) {}

  // Returning success after noting the problem lets the collection go on, so one bad name does not
  // hide the rest of the archive.
  Status OnUnsafeName(const FILE_INFO& info, const std::string&, const std::string& where) override {
    Add(info, where, "the name would leave the target directory");
    return {};
  }
  Status OnDamagedDirectory(const FILE_INFO& info, const std::string& where) override {
    Add(info, where, "the directory is damaged");
    return {};
  }

  struct Placed {
    // The number of jobs collected when the failure was met: with 3 jobs in the list it is 3,
    // which puts the failure before the job of index 3.
    std::size_t beforeJob;
    Failure failure;
  };
  const std::vector<Placed>& GetFailures() const { return failures_; }

 private:
  void Add(const FILE_INFO& info, const std::string& where, const char* problem) {
    bool directory = info.IsDirectory();
    failures_.push_back(
        {list_.jobs.size(), {where, directory ? std::string() : EncodeTypeName(info.encodeType), problem}});
  }

  // A reference, because CollectEntries fills the list while it reports problems, and Add needs
  // the size of that moment.
  const JobList& list_;
  std::vector<Placed> failures_;
};

int RunTest(const Arguments& arguments) {
  unsigned threads = 0;
  if (int code = ReadThreadsOption(testCommand, arguments, threads); code != exitOk) return code;
  std::optional<std::string> password;
  if (int code = ObtainPassword(testCommand, arguments, false, password); code != exitOk) return code;
  // An unset password passes as null and an empty one as "", so the two stay distinct.
  return TestArchive(arguments.positional[0], password ? password->c_str() : nullptr, threads,
                     arguments.Has("--json"));
}

}  // namespace

// Collects the jobs, checks them on several threads, then merges their results with the tree's own
// failures into one report. Failures of single entries are gathered, while a failure to open or
// walk the archive or to run the jobs ends the test at once.
int TestArchive(const std::string& path, const char* secret, unsigned threads, bool json) {
  // A tree that cannot be read to its end is damage: told on standard error, and in JSON too.
  auto unreadable = [&](const Status& failure) {
    if (json)
      std::printf("{\"archive\":%s,\"tested\":0,\"result\":\"damaged\",\"failures\":[],\"error\":%s}\n",
                  JsonString(ToUTF8(path.c_str())).c_str(), JsonString(ToUTF8(failure.GetMessage().c_str())).c_str());
    return ReportFailure(failure);
  };
  ArchiveReader reader;
  if (Status opened = reader.Open(path); opened.Failed()) return unreadable(opened);
  JobList list;
  TestProblems problems(list);
  if (Status collected = CollectEntries(reader.archive, problems, list); collected.Failed())
    return unreadable(collected);
  // Each job writes only its own result; they are reported in tree order at the end.
  std::vector<Status> problemOfJob(list.jobs.size());
  {
    // The inner block destroys the bar, and so ends its line, before the report is printed.
    Progress progress("test", list.total);
    // A failed check goes into the entry's slot and the job still returns success, so that it does
    // not count as a failure of the run. The slots were all made beforehand, so no thread moves
    // another's.
    JobWork work = [&](NAVIKArchive& archive, std::uint8_t* buffer, const EntryJob& job, std::size_t index) {
      problemOfJob[index] = CheckEntry(archive, buffer, job, secret, progress);
      return Status();
    };
    if (Status tested = RunJobs(path, reader, list, WorkerCount(threads, list.jobs.size()), work); tested.Failed())
      return unreadable(tested);
  }
  // Whether the password alone explains the failures: every entry whose check depends on it
  // failed, and nothing else did.
  std::vector<Failure> failures;
  PasswordVerdict explained;
  const std::vector<TestProblems::Placed>& treeFailures = problems.GetFailures();
  std::size_t placed = 0;
  // Runs one step past the last job to pick up tree failures found after it. With 2 jobs, a
  // failure placed at 2 is added in the round i == 2, which then breaks before indexing the jobs.
  for (std::size_t i = 0; i <= list.jobs.size(); ++i) {
    for (; placed < treeFailures.size() && treeFailures[placed].beforeJob == i; ++placed)
      failures.push_back(treeFailures[placed].failure);
    if (i == list.jobs.size()) break;
    const EntryJob& job = list.jobs[i];
    // Passed entries are counted too, since one enciphered entry that passes speaks against a
    // wrong password.
    explained.Count(job, problemOfJob[i].Failed());
    if (problemOfJob[i].IsOk()) continue;
    failures.push_back({job.where, EncodeTypeName(job.encodeType), problemOfJob[i].GetMessage()});
  }
  // The tree's own failures are damage too.
  bool passwordIsWrong = explained.PasswordIsWrong() && failures.size() == explained.encipheredFailed;
  // The password is blamed only if the enciphered failures make up the entire list: 2 of them plus
  // one damaged directory give 3 against 2, hence exitFailed.
  int code = failures.empty() ? exitOk : passwordIsWrong ? exitPassword : exitFailed;
  const char* verdict = code == exitOk ? "ok" : code == exitPassword ? "wrong password" : "damaged";
  auto tested = static_cast<unsigned>(list.jobs.size());
  unsigned deltas = 0;
  for (const EntryJob& job : list.jobs) deltas += job.encodeType == encDelta ? 1 : 0;
  if (json) {
    std::printf("{\"archive\":%s,\"tested\":%u,\"deltas\":%u,\"result\":\"%s\",\"failures\":[",
                JsonString(ToUTF8(path.c_str())).c_str(), tested, deltas, verdict);
    // The comma goes before every element but the first, so an empty list prints as [].
    for (std::size_t i = 0; i < failures.size(); ++i)
      std::printf("%s{\"name\":%s,\"encoding\":%s,\"problem\":%s}", i != 0 ? "," : "",
                  JsonString(ToUTF8(failures[i].path.c_str())).c_str(), JsonString(failures[i].encoding).c_str(),
                  JsonString(failures[i].problem).c_str());
    std::puts("]}");
  } else {
    // The string built for the encoding is a temporary that lives until printf returns, so its
    // c_str() may be passed directly.
    for (const Failure& failure : failures)
      std::printf("FAILED %s%s: %s\n", failure.path.c_str(),
                  failure.encoding.empty() ? "" : (" (" + failure.encoding + ")").c_str(), failure.problem.c_str());
    std::printf("%u files tested, %zu failures: %s\n", tested, failures.size(), verdict);
    // A delta entry holds only the delta's bytes, so passing the check here says nothing about the
    // file rebuilt from it.
    if (deltas != 0)
      std::printf("%u delta entries: their own bytes were proved; what they make needs the installed files\n", deltas);
  }
  return code;
}

extern const Command testCommand = {
    "test",
    "test ARCHIVE [--json] [--threads N] [PASSWORD OPTIONS]",
    "decode every entry of an archive and verify its check value",
    "Every file entry is decoded to its end and its check value (XOR check sum or CRC-32) is\n"
    "compared; every failure is reported and the test goes on. The exit code is 0 when all\n"
    "entries pass, 3 when exactly the enciphered entries fail (a wrong password), else 1.\n"
    "Several workers decode at once; the report keeps the order of the tree.\n"
    "With --json the result is one JSON object {\"archive\",\"tested\",\"result\",\"failures\"}, with\n"
    "\"error\" as well when the tree itself cannot be read.",
    {{nullptr, "--json", nullptr, "print JSON instead of text"},
     threadsOption,
     passwordOption,
     passwordFileOption,
     askPasswordOption,
     defaultPasswordOption},
    1,
    1,
    RunTest,
};

}  // namespace navik

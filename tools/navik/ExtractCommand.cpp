// navik extract: every entry of an archive into a directory.
#include <optional>

#include "archive/EntryDrain.h"
#include "platform/File.h"
#include "system/TemporaryFile.h"
#include "tools/navik/ArchiveReader.h"
#include "tools/navik/ArchiveText.h"
#include "tools/navik/Command.h"
#include "tools/navik/EntryCheck.h"
#include "tools/navik/EntryJobs.h"
#include "tools/navik/Password.h"
#include "tools/navik/Progress.h"

namespace navik {

extern const Command extractCommand;

namespace {

// An unsafe name or a damaged directory stops the run before anything is written.
class ExtractProblems : public TreeProblems {
 public:
  Status OnUnsafeName(const FILE_INFO& info, const std::string& path, const std::string&) override {
    return Status::Failure("refusing the entry name \"" + std::string(info.name != nullptr ? info.name : "") +
                           "\" in " + (path.empty() ? std::string("the root directory") : path));
  }
  Status OnDamagedDirectory(const FILE_INFO&, const std::string& where) override {
    return Status::Failure("the directory " + where + " is damaged");
  }
};

// Writes one file entry to `destination` in `directory` (which ends in a separator). The
// content goes into a file beside it that replaces it only once the entry's check passed, so
// a failure, or a crash, never leaves a partial file under the entry's name, nor takes the
// place of a good copy that was there.
Status ExtractFile(NAVIKArchive& archive, std::uint8_t* buffer, const EntryJob& job, const char* password,
                   const std::string& directory, const std::string& destination, Progress& progress) {
  if (archive.OpenEntry(job.name.c_str(), password, NAVIKArchive::decodeWhileReading) != resultSuccess)
    return Status::Failure("cannot open the entry " + job.where + " (damaged, or stored as " +
                           EncodeTypeName(job.encodeType) + ")");
  TemporaryFile output(directory.c_str());
  if (Status opened = output.Open(); opened.Failed()) return opened;
  ProgressSink sink(&output.File(), progress);
  switch (DrainEntry(archive, archive.GetLength64(), buffer, entryChunk, sink)) {
    case DrainEnd::cutShort: return Status::Failure("the entry " + job.where + " is cut short");
    case DrainEnd::sinkFailed: return Status::Failure("writing " + destination + " failed");
    case DrainEnd::complete: break;
  }
  if (archive.CloseEntry() != resultSuccess) return Status::Failure("the check value of " + job.where + " is wrong");
  if (Status moved = output.MoveOver(destination.c_str()); moved.Failed()) return moved;
  if (job.modified) platform::SetModifiedTime(destination.c_str(), *job.modified);
  return {};
}

int RunExtract(const Arguments& arguments) {
  const std::string* target = arguments.Value("--output");
  if (target == nullptr) return UsageError(extractCommand, "-o DIR is required");
  unsigned threads = 0;
  if (int code = ReadThreadsOption(extractCommand, arguments, threads); code != exitOk) return code;
  std::optional<std::string> password;
  if (int code = ObtainPassword(extractCommand, arguments, false, password); code != exitOk) return code;
  const std::string& path = arguments.positional[0];
  ArchiveReader reader;
  if (Status opened = reader.Open(path); opened.Failed()) return ReportFailure(opened);
  // The whole tree is checked and counted before anything is written.
  JobList list;
  ExtractProblems problems;
  if (Status collected = CollectEntries(reader.archive, problems, list); collected.Failed())
    return ReportFailure(collected);
  if (!platform::MakeDirectory(target->c_str())) {
    Report("cannot create the directory " + *target);
    return exitFailed;
  }
  // An absolute target spares the file layer resolving every file's path on its own.
  std::string absolute = platform::FullPathName(target->c_str());
  const std::string& root = absolute.empty() ? *target : absolute;
  for (const std::string& directory : list.directories) {
    std::string destination = JoinPath(root, directory);
    if (!platform::MakeDirectory(destination.c_str())) {
      Report("cannot create the directory " + destination);
      return exitFailed;
    }
  }
  Progress progress("extract", list.total);
  const char* secret = password ? password->c_str() : nullptr;
  JobWork work = [&](NAVIKArchive& archive, std::uint8_t* buffer, const EntryJob& job, std::size_t) {
    return ExtractFile(archive, buffer, job, secret, JoinPath(JoinPath(root, JoinPath(job.levels)), ""),
                       JoinPath(root, job.where), progress);
  };
  Status extracted = RunJobs(path, reader, list, WorkerCount(threads, list.jobs.size()), work);
  if (extracted.IsOk()) return exitOk;
  ReportFailure(extracted);
  return WrongPasswordExplainsFailure(reader.archive, secret) ? ReportWrongPassword() : exitFailed;
}

}  // namespace

extern const Command extractCommand = {
    "extract",
    "extract ARCHIVE -o DIR [--threads N] [PASSWORD OPTIONS]",
    "write every entry of an archive below DIR",
    "DIR is created when missing; existing files of the same names are replaced, and each file\n"
    "gets its entry's time. Before anything is written the whole tree is checked: an entry name\n"
    "that would leave DIR (empty, \".\", \"..\", \"\\\", \"/\", \":\", control characters, device\n"
    "names such as CON or NUL) stops the run. Several workers write the files at once; a failure\n"
    "stops them. Each file is written beside its target and replaces it only once its check\n"
    "value passed, so a failed run leaves no partial file.",
    {{"-o", "--output", "DIR", "the directory to write into"},
     threadsOption,
     passwordOption,
     passwordFileOption,
     askPasswordOption,
     defaultPasswordOption},
    1,
    1,
    RunExtract,
};

}  // namespace navik

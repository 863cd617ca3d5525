// navik extract: every entry of an archive into a directory.
#include <optional>

#include "platform/File.h"
#include "tools/navik/ArchiveText.h"
#include "tools/navik/Command.h"
#include "tools/navik/EntryJobs.h"
#include "tools/navik/OpenArchive.h"
#include "tools/navik/Password.h"
#include "tools/navik/Progress.h"

namespace navik {

extern const Command extractCommand;

namespace {

// An unsafe name or a damaged directory stops the run before anything is written.
class ExtractProblems : public TreeProblems {
 public:
  bool OnUnsafeName(const FILE_INFO& info, const std::string& path, const std::string&) override {
    Report("refusing the entry name \"" + std::string(info.name != nullptr ? info.name : "") + "\" in " +
           (path.empty() ? std::string("the root directory") : path));
    return false;
  }
  bool OnDamagedDirectory(const FILE_INFO&, const std::string& where) override {
    Report("the directory " + where + " is damaged");
    return false;
  }
};

// Writes one file entry to `destination`; the failure, if any. A failed file is not left
// behind half-written.
std::string ExtractFile(NAVIKArchive& archive, std::uint8_t* buffer, const EntryJob& job, const char* password,
                        const std::string& destination, Progress& progress) {
  if (archive.OpenEntry(job.name.c_str(), password, 1) != resultSuccess)
    return "cannot open the entry " + job.where + " (damaged, or stored as " + EncodeTypeName(job.encodeType) + ")";
  ERawFile output;
  // Nothing needs the new file kept from others while it is written.
  if (output.Open(destination.c_str(), openCreate | openRead | openWrite | openShareRead | openShareWrite) !=
      resultSuccess)
    return "cannot create " + destination;
  std::uint64_t size = archive.GetLength64();
  std::string failure;
  for (std::uint64_t done = 0; done < size && failure.empty();) {
    std::uint32_t chunk = size - done < kEntryChunk ? static_cast<std::uint32_t>(size - done) : kEntryChunk;
    std::uint32_t got = archive.Read(buffer, chunk);
    if (got == 0) failure = "the entry " + job.where + " is cut short";
    else if (output.Write(buffer, got) != got) failure = "writing " + destination + " failed";
    done += got;
    progress.Advance(got);
  }
  if (failure.empty() && archive.CloseEntry() != resultSuccess)
    failure = "the check value of " + job.where + " is wrong";
  output.Close();
  if (!failure.empty()) {
    platform::RemoveFile(destination.c_str());
    return failure;
  }
  platform::FileTime time;
  if (FromArchiveTime(job.fileTime, time)) platform::SetModifiedTime(destination.c_str(), time);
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
  if (!reader.Open(path)) return exitFailed;
  // The whole tree is checked and counted before anything is written.
  EntryList list;
  ExtractProblems problems;
  if (!CollectEntries(reader.archive, problems, list)) return exitFailed;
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
    return ExtractFile(archive, buffer, job, secret, JoinPath(root, job.where), progress);
  };
  return RunJobs(path, reader, list, WorkerCount(threads, list.jobs.size()), work) ? exitOk : exitFailed;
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
    "stops them, and the file that failed is removed.",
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

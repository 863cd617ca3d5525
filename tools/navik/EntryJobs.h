#pragma once
// The file entries of an archive as a list of jobs that several workers share. The tree is
// walked once, in tree order, before any job runs; each worker then has a reader of its own
// (a NAVIKArchive is never used by two threads) and takes the next job until none is left.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/NAVIKArchive.h"
#include "platform/Directory.h"
#include "runtime/Status.h"
#include "tools/navik/ArchiveReader.h"
#include "tools/navik/Command.h"

namespace navik {

// The size of the pieces in which entries are read and written.
inline constexpr std::uint32_t entryChunk = 65536;

inline constexpr OptionSpec threadsOption{nullptr, "--threads", "N",
                                          "decode on N threads (default: one per processor, at most 8)"};

// The worker count that --threads asks for, 0 when it is not given. exitOk, or the exit code
// of the reported usage error.
int ReadThreadsOption(const Command& command, const Arguments& arguments, unsigned& threads);

// One file entry: where it lies in the archive and what its record says of it.
struct EntryJob {
  std::vector<std::string> levels;  // the directory names from the root down to the entry's level
  std::string name;
  std::string where;  // the entry's path inside the archive
  std::uint64_t size = 0;
  std::uint32_t encodeType = 0;
  std::optional<platform::FileTime> modified;  // none when the entry's time is no calendar time
};

// The file entries and directories of a tree, both in tree order.
struct JobList {
  std::vector<EntryJob> jobs;
  std::vector<std::string> directories;  // paths inside the archive, every parent before its children
  std::uint64_t total = 0;               // content bytes of all jobs
};

// What a walk does where the tree holds a problem: success goes on past it, a failure ends
// the walk.
class TreeProblems {
 public:
  virtual ~TreeProblems() = default;
  // An entry name that would leave the target directory; `path` is its level's path. An entry
  // that the walk goes on past is still listed.
  virtual Status OnUnsafeName(const FILE_INFO& info, const std::string& path, const std::string& where) = 0;
  // A directory that cannot be entered.
  virtual Status OnDamagedDirectory(const FILE_INFO& info, const std::string& where) = 0;
};

// Lists the current level of `archive` and everything below it into `list`, and leaves the
// archive where it found it. Fails when `problems` ended the walk or a level could not be
// listed.
Status CollectEntries(NAVIKArchive& archive, TreeProblems& problems, JobList& list);

// The number of workers for `files` jobs: `requested` when not 0, else the hardware threads
// but at most 8; never more than the jobs, never less than 1.
unsigned WorkerCount(unsigned requested, std::size_t files);

// Does one job on `archive`, which stands in the job's directory; `buffer` holds entryChunk
// bytes and belongs to the worker. A failure stops the run.
using JobWork =
    std::function<Status(NAVIKArchive& archive, std::uint8_t* buffer, const EntryJob& job, std::size_t index)>;

// Runs `work` on every job of `list` with `workers` workers: the calling thread with `first`,
// which stands at the root, and the others on readers of their own over `path`. The others
// take no further job after a failure; of the failures the one earliest in tree order is
// returned, so that the message does not depend on the number of workers. Fails after a
// failure or when a reader could not be opened.
Status RunJobs(const std::string& path, ArchiveReader& first, const JobList& list, unsigned workers,
               const JobWork& work);
// Runs `work` on every job of `list` on this thread alone, with `archive`, which stands where
// the list was collected.
Status RunJobsHere(NAVIKArchive& archive, const JobList& list, const JobWork& work);

}  // namespace navik

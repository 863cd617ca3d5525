#include "tools/navik/EntryJobs.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "archive/ArchiveWalk.h"
#include "archive/EntryName.h"
#include "tools/navik/ArchiveText.h"

namespace navik {

namespace {

constexpr unsigned defaultWorkers = 8;
// Every worker holds a reader window and decoder tables of several megabytes.
constexpr unsigned mostWorkers = 64;

// Lists the file entries and directories of the tree as the walk meets them.
class Collector : public ArchiveVisitor {
 public:
  Collector(TreeProblems& problems, JobList& list) : problems_(problems), list_(list) {}

  Status OnLevel(const ArchiveWalk& walk) override {
    if (walk.Depth() != 0) list_.directories.push_back(JoinPath(walk.Levels()));
    return {};
  }
  Status OnEntry(const ArchiveWalk& walk, const FILE_INFO& info) override {
    std::string path = JoinPath(walk.Levels());
    std::string name = info.name != nullptr ? info.name : "";
    std::string where = JoinPath(path, name);
    if (!IsSafeEntryName(info.name))
      if (Status passed = problems_.OnUnsafeName(info, path, where); passed.Failed()) return passed;
    if (info.IsDirectory()) return {};
    EntryJob& job = list_.jobs.emplace_back();
    job.levels = walk.Levels();
    job.name = std::move(name);
    job.where = std::move(where);
    job.size = info.size;
    job.encodeType = info.encodeType;
    if (platform::FileTime time; FromArchiveTime(info.fileTime, time)) job.modified = time;
    list_.total += info.size;
    return {};
  }
  Status OnUnlistedLevel(const ArchiveWalk& walk) override {
    std::string path = JoinPath(walk.Levels());
    return Status::Failure("cannot list the entries of " + (path.empty() ? std::string("the root directory") : path));
  }
  Status OnUnenteredDirectory(const ArchiveWalk& walk, const FILE_INFO& info) override {
    return problems_.OnDamagedDirectory(info, JoinPath(JoinPath(walk.Levels()), info.name != nullptr ? info.name : ""));
  }

 private:
  TreeProblems& problems_;
  JobList& list_;
};

// One worker's archive and the levels it has entered.
struct Worker {
  explicit Worker(NAVIKArchive& own) : archive(&own), buffer(entryChunk) {}

  NAVIKArchive* archive;
  std::vector<std::string> levels;
  std::vector<std::uint8_t> buffer;

  // Leaves and enters only the levels in which the job's directory differs from the current one.
  Status MoveTo(const std::vector<std::string>& target) {
    std::size_t common = 0;
    while (common < levels.size() && common < target.size() && levels[common] == target[common]) ++common;
    while (levels.size() > common) {
      // The archive leaves the level even when it reports a failure.
      std::string path = JoinPath(levels);
      bool left = archive->LeaveDirectory() == resultSuccess;
      levels.pop_back();
      if (!left) return Status::Failure("cannot leave the directory " + path);
    }
    while (levels.size() < target.size()) {
      const std::string& name = target[levels.size()];
      if (archive->EnterDirectory(name.c_str()) != resultSuccess) {
        std::vector<std::string> entered(target.begin(),
                                         target.begin() + static_cast<std::ptrdiff_t>(levels.size()) + 1);
        return Status::Failure("the directory " + JoinPath(entered) + " is damaged");
      }
      levels.push_back(name);
    }
    return {};
  }
};

// The shared state of one run.
class JobQueue {
 public:
  JobQueue(const JobList& list, const JobWork& work) : list_(list), work_(work) {}

  void Serve(Worker& worker) {
    while (!stop_.load(std::memory_order_relaxed)) {
      std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
      if (index >= list_.jobs.size()) break;
      const EntryJob& job = list_.jobs[index];
      Status done = worker.MoveTo(job.levels);
      if (done.IsOk()) done = work_(*worker.archive, worker.buffer.data(), job, index);
      if (done.Failed()) Fail(index, std::move(done));
    }
    // The archive goes back to where the list was collected; one that cannot fails the run
    // after every job.
    if (Status back = worker.MoveTo({}); back.Failed()) Fail(list_.jobs.size(), std::move(back));
  }

  // The failure earliest in tree order, else success.
  const Status& Finish() const { return failure_; }

 private:
  void Fail(std::size_t index, Status failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every job before the first failed one was taken before it and runs to its end, so the
    // earliest failure is known once all workers are done.
    if (index < failed_) {
      failed_ = index;
      failure_ = std::move(failure);
    }
    stop_.store(true, std::memory_order_relaxed);
  }

  const JobList& list_;
  const JobWork& work_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::size_t failed_ = std::numeric_limits<std::size_t>::max();
  Status failure_;
};

}  // namespace

int ReadThreadsOption(const Command& command, const Arguments& arguments, unsigned& threads) {
  threads = 0;
  const std::string* text = arguments.Value(threadsOption.longName);
  if (text == nullptr) return exitOk;
  const char* end = text->data() + text->size();
  auto [stop, error] = std::from_chars(text->data(), end, threads);
  if (error != std::errc() || stop != end || threads < 1 || threads > mostWorkers)
    return UsageError(command, "--threads takes a number from 1 to " + std::to_string(mostWorkers));
  return exitOk;
}

Status CollectEntries(NAVIKArchive& archive, TreeProblems& problems, JobList& list) {
  Collector collector(problems, list);
  return ArchiveWalk(archive).Run(collector);
}

unsigned WorkerCount(unsigned requested, std::size_t files) {
  unsigned count = requested;
  if (count == 0) count = std::min(std::thread::hardware_concurrency(), defaultWorkers);
  if (count > files) count = static_cast<unsigned>(files);
  return std::max(count, 1u);
}

Status RunJobs(const std::string& path, ArchiveReader& first, const JobList& list, unsigned workers,
               const JobWork& work) {
  std::vector<std::unique_ptr<ArchiveReader>> readers;
  for (unsigned i = 1; i < workers; ++i) {
    readers.push_back(std::make_unique<ArchiveReader>());
    if (Status opened = readers.back()->Open(path); opened.Failed()) return opened;
  }
  JobQueue queue(list, work);
  std::vector<Worker> helpers;
  helpers.reserve(readers.size());
  for (auto& reader : readers) helpers.emplace_back(reader->archive);
  std::vector<std::thread> threads;
  for (Worker& helper : helpers) {
    // Without another thread the workers that run take over its share of the jobs.
    try {
      threads.emplace_back(&JobQueue::Serve, &queue, std::ref(helper));
    } catch (const std::system_error&) {
      break;
    }
  }
  Worker self(first.archive);
  queue.Serve(self);
  for (std::thread& thread : threads) thread.join();
  return queue.Finish();
}

Status RunJobsHere(NAVIKArchive& archive, const JobList& list, const JobWork& work) {
  JobQueue queue(list, work);
  Worker self(archive);
  queue.Serve(self);
  return queue.Finish();
}

}  // namespace navik

#include "tools/navik/EntryJobs.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "archive/EntryName.h"
#include "tools/navik/ArchiveText.h"

namespace navik {

namespace {

constexpr unsigned kDefaultWorkers = 8;
// Every worker holds a reader window and decoder tables of several megabytes.
constexpr unsigned kMostWorkers = 64;

class Walk {
 public:
  Walk(NAVIKArchive& archive, TreeProblems& problems, EntryList& list)
      : archive_(archive), problems_(problems), list_(list) {}

  bool Level(const std::string& path) {
    NAVIKArchive::EDirectory entries;
    if (archive_.ListEntries(&entries) != resultSuccess) {
      Report("cannot list the entries of " + (path.empty() ? std::string("the root directory") : path));
      return false;
    }
    for (std::uint32_t i = 0; i < entries.GetCount(); ++i) {
      const FILE_INFO* info = entries.GetEntry(i);
      std::string name = info->name != nullptr ? info->name : "";
      std::string where = JoinPath(path, name);
      if (!IsSafeEntryName(info->name) && !problems_.OnUnsafeName(*info, path, where)) return false;
      if (!info->IsDirectory()) {
        EntryJob& job = list_.jobs.emplace_back();
        job.levels = levels_;
        job.name = std::move(name);
        job.where = std::move(where);
        job.size = info->size;
        job.encodeType = info->encodeType;
        std::copy(std::begin(info->fileTime), std::end(info->fileTime), job.fileTime);
        list_.total += info->size;
        continue;
      }
      if (archive_.EnterDirectory(info->name) != resultSuccess) {
        if (!problems_.OnDamagedDirectory(*info, where)) return false;
        continue;
      }
      list_.directories.push_back(where);
      levels_.push_back(std::move(name));
      bool ok = Level(where);
      levels_.pop_back();
      archive_.LeaveDirectory();
      if (!ok) return false;
    }
    return true;
  }

 private:
  NAVIKArchive& archive_;
  TreeProblems& problems_;
  EntryList& list_;
  std::vector<std::string> levels_;
};

// One worker's reader and the levels its archive has entered.
struct Worker {
  explicit Worker(ArchiveReader& own) : reader(&own), buffer(kEntryChunk) {}

  ArchiveReader* reader;
  std::vector<std::string> levels;
  std::vector<std::uint8_t> buffer;

  // Leaves and enters only the levels in which the job's directory differs from the current one.
  std::string MoveTo(const std::vector<std::string>& target) {
    std::size_t common = 0;
    while (common < levels.size() && common < target.size() && levels[common] == target[common]) ++common;
    while (levels.size() > common) {
      reader->archive.LeaveDirectory();
      levels.pop_back();
    }
    while (levels.size() < target.size()) {
      const std::string& name = target[levels.size()];
      if (reader->archive.EnterDirectory(name.c_str()) != resultSuccess) {
        std::string where;
        for (std::size_t i = 0; i <= levels.size(); ++i) where = JoinPath(where, target[i]);
        return "the directory " + where + " is damaged";
      }
      levels.push_back(name);
    }
    return {};
  }
};

// The shared state of one run.
class JobQueue {
 public:
  JobQueue(const EntryList& list, const JobWork& work) : list_(list), work_(work) {}

  void Serve(Worker& worker) {
    while (!stop_.load(std::memory_order_relaxed)) {
      std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
      if (index >= list_.jobs.size()) break;
      const EntryJob& job = list_.jobs[index];
      std::string failure = worker.MoveTo(job.levels);
      if (failure.empty()) failure = work_(worker.reader->archive, worker.buffer.data(), job, index);
      if (!failure.empty()) Fail(index, std::move(failure));
    }
    worker.MoveTo({});
  }

  // Reports the failure earliest in tree order; false when there was one.
  bool Finish() {
    if (failed_ == std::numeric_limits<std::size_t>::max()) return true;
    Report(failure_);
    return false;
  }

 private:
  void Fail(std::size_t index, std::string failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every job before the first failed one was taken before it and runs to its end, so the
    // earliest failure is known once all workers are done.
    if (index < failed_) {
      failed_ = index;
      failure_ = std::move(failure);
    }
    stop_.store(true, std::memory_order_relaxed);
  }

  const EntryList& list_;
  const JobWork& work_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::size_t failed_ = std::numeric_limits<std::size_t>::max();
  std::string failure_;
};

}  // namespace

int ReadThreadsOption(const Command& command, const Arguments& arguments, unsigned& threads) {
  threads = 0;
  const std::string* text = arguments.Value(threadsOption.longName);
  if (text == nullptr) return exitOk;
  const char* end = text->data() + text->size();
  auto [stop, error] = std::from_chars(text->data(), end, threads);
  if (error != std::errc() || stop != end || threads < 1 || threads > kMostWorkers)
    return UsageError(command, "--threads takes a number from 1 to " + std::to_string(kMostWorkers));
  return exitOk;
}

bool CollectEntries(NAVIKArchive& archive, TreeProblems& problems, EntryList& list) {
  return Walk(archive, problems, list).Level("");
}

unsigned WorkerCount(unsigned requested, std::size_t files) {
  unsigned count = requested;
  if (count == 0) count = std::min(std::thread::hardware_concurrency(), kDefaultWorkers);
  if (count > files) count = static_cast<unsigned>(files);
  return std::max(count, 1u);
}

bool RunJobs(const std::string& path, ArchiveReader& first, const EntryList& list, unsigned workers,
             const JobWork& work) {
  std::vector<std::unique_ptr<ArchiveReader>> readers;
  for (unsigned i = 1; i < workers; ++i) {
    readers.push_back(std::make_unique<ArchiveReader>());
    if (!readers.back()->Open(path)) return false;
  }
  JobQueue queue(list, work);
  std::vector<Worker> helpers;
  helpers.reserve(readers.size());
  for (auto& reader : readers) helpers.emplace_back(*reader);
  std::vector<std::thread> threads;
  for (Worker& helper : helpers) {
    // Without another thread the workers that run take over its share of the jobs.
    try {
      threads.emplace_back(&JobQueue::Serve, &queue, std::ref(helper));
    } catch (const std::system_error&) {
      break;
    }
  }
  Worker self(first);
  queue.Serve(self);
  for (std::thread& thread : threads) thread.join();
  return queue.Finish();
}

}  // namespace navik

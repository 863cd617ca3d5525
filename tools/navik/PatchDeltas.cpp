/*
 * Decides for each changed file whether its deltas or the whole file cost less. MakeDeltas runs
 * DeltaMaker::Serve on several threads, which take candidates off a shared counter, encode a delta
 * per old content and weigh their sum against the file coded whole. Once the threads are joined, a
 * single thread walks the outcomes in candidate order and changes the manifest, the carried tree
 * and the change list, so these need no lock. The delta files belong to DeltaScratch, which must
 * therefore live until the patch is packed.
 */
#include "tools/navik/PatchDeltas.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "app/ReservedNames.h"
#include "archive/EntryName.h"
#include "archive/EntryStages.h"
#include "codec/delta/DeltaFiles.h"
#include "system/EMemoryFile.h"
#include "system/ERawFile.h"
#include "text/EWideString.h"
#include "tools/navik/EntryJobs.h"
#include "tools/navik/Progress.h"

namespace navik {

namespace {

constexpr std::uint32_t chunkSize = 65536;

// Counts a delta's bytes and keeps none: --list only tells the sizes.
class CountingSink : public delta::DeltaSink {
 public:
  bool Write(const void*, std::uint32_t) override { return true; }
  bool WriteAt(std::uint64_t, const void*, std::uint32_t) override { return true; }
};

// Whether the file `path` stored whole as `encodeType` takes no more than `limit` bytes. The
// coding stops as soon as it passes the limit: where deltas are small, a file's head tells.
Status WholeFits(const std::string& path, std::uint32_t encodeType, std::uint64_t limit, bool& fits) {
  ERawFile input;
  if (input.Open(path.c_str(), openRead | openShareRead | openShareWrite) != resultSuccess)
    return Status::Failure("cannot open " + path);
  std::uint64_t size = input.GetLength64();
  FILE_INFO coded;
  coded.encodeType = encodeType;
  EntryWriter writer;
  EMemoryFile stored;
  // A type without coding stores the file as it is.
  if (stored.Create(chunkSize) != resultSuccess || !writer.Open(&stored, coded, nullptr)) {
    fits = size <= limit;
    return {};
  }
  std::vector<std::uint8_t> buffer(chunkSize);
  fits = true;
  // A read shorter than a chunk ends the loop, so a file of exactly 65536 bytes takes a second
  // round that reads nothing. Starting `got` at chunkSize only lets the first round begin.
  for (std::uint32_t got = chunkSize; got == chunkSize && fits;) {
    got = input.Read(buffer.data(), chunkSize);
    if (writer.Write(buffer.data(), got) != got) {
      writer.Discard();
      return Status::Failure("cannot code " + path);
    }
    fits = stored.GetLength() <= limit;
  }
  if (!fits) {
    writer.Discard();
    return {};
  }
  if (!writer.Close()) return Status::Failure("cannot code " + path);
  // The stored form is complete only after Close, so its final length is held against the limit
  // once more.
  fits = stored.GetLength() <= limit;
  return {};
}

// What became of one candidate.
struct Outcome {
  Status status;
  bool asDeltas = false;
  // Owned by the DeltaScratch. When measuring, a null is still added for each old content, which
  // keeps the indexes in step with `sizes`.
  std::vector<TemporaryFile*> files;  // one per old content (none when measuring)
  std::vector<std::uint64_t> sizes;
};

// One instance serves all workers: next_ hands each candidate index to one thread only, and that
// thread alone writes the outcome at this index. After a failure, failed_ keeps the workers from
// starting further candidates; those under way run to their end.
class DeltaMaker {
 public:
  DeltaMaker(const TreeDifference& difference, const DeltaOptions& options, DeltaScratch& scratch, Progress& progress,
             unsigned workers, unsigned threadsPerFile)
      : difference_(difference),
        options_(options),
        scratch_(scratch),
        progress_(progress),
        workers_(workers),
        threadsPerFile_(threadsPerFile) {}

  void Serve(std::vector<Outcome>& outcomes) {
    for (std::size_t index; (index = next_++) < difference_.candidates.size() && !failed_.load();) {
      outcomes[index] = Decide(difference_.candidates[index]);
      if (outcomes[index].status.Failed()) failed_ = true;
    }
  }

 private:
  Outcome Decide(const DeltaCandidate& candidate) {
    Outcome outcome;
    ERawFile now;
    if (now.Open(candidate.now.c_str(), openRead | openShareRead | openShareWrite) != resultSuccess) {
      outcome.status = Status::Failure("cannot open " + candidate.now);
      return outcome;
    }
    delta::FilePositionalFile newFile(&now);
    delta::EncodeSettings settings;
    // Each worker encodes one file at a time, so an equal share per worker keeps them together
    // within the budget: 800 MB among 4 workers gives 200 MB each.
    settings.memoryBudget = options_.memoryBudget / workers_;
    settings.threads = threadsPerFile_;
    std::uint64_t told = 0;
    // The encoder tells a running total, while the bar wants increments; `told` holds what was
    // already passed on and restarts at 0 for each delta.
    settings.progress = [&](std::uint64_t done, std::uint64_t) {
      progress_.Advance(done - told);
      told = done;
      return true;
    };
    std::uint64_t total = 0;
    for (const std::string& path : candidate.olds) {
      // Deltas as large as the file itself never win.
      if (total >= newFile.Size()) break;
      ERawFile old;
      if (old.Open(path.c_str(), openRead | openShareRead | openShareWrite) != resultSuccess) {
        outcome.status = Status::Failure("cannot open " + path);
        return outcome;
      }
      delta::FilePositionalFile oldFile(&old);
      CountingSink counted;
      TemporaryFile* file = nullptr;
      std::unique_ptr<delta::FileDeltaSink> written;
      if (!scratch_.Measuring()) {
        file = NewFile();
        if (file == nullptr) {
          outcome.status = Status::Failure("cannot write a delta beside the output");
          return outcome;
        }
        written = std::make_unique<delta::FileDeltaSink>(&file->File());
      }
      told = 0;
      std::uint64_t size = 0;
      delta::EncodeStatus encoded = delta::EncodeDelta(oldFile, newFile, written ? static_cast<delta::DeltaSink&>(*written) : counted,
                                                       settings, &size);
      // Makes up what the callback left untold, so that every delta counts as the new file's full
      // size: after 900 of 1000 bytes were told, 100 are added.
      progress_.Advance(newFile.Size() - told);
      if (file != nullptr) file->File().Close();
      if (encoded != delta::EncodeStatus::ok) {
        outcome.status = Status::Failure("cannot make the delta of " + candidate.now + " from " + path +
                                         (encoded == delta::EncodeStatus::writeFailed ? " (cannot write it)" : " (a read failed)"));
        return outcome;
      }
      outcome.files.push_back(file);
      outcome.sizes.push_back(size);
      total += size;
    }
    // Leaving the loop early gives fewer sizes than old contents. The deltas have lost by then, so
    // the file goes whole and the cost of coding it is saved.
    if (outcome.sizes.size() != candidate.olds.size()) return outcome;
    bool wholeFits = false;
    outcome.status = WholeFits(candidate.now, options_.encodeType, total, wholeFits);
    // A tie goes to the whole file: deltas of 500 bytes together win only if the stored file takes
    // 501 or more.
    outcome.asDeltas = outcome.status.IsOk() && !wholeFits;
    return outcome;
  }

  TemporaryFile* NewFile() {
    // Only the creation is serialised, because it grows the scratch's shared vector; the encoding
    // itself runs outside the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    return scratch_.NewFile();
  }

  const TreeDifference& difference_;
  const DeltaOptions& options_;
  DeltaScratch& scratch_;
  Progress& progress_;
  const unsigned workers_;
  const unsigned threadsPerFile_;
  std::mutex mutex_;  // guards the scratch
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
};

// The name of the delta of the file `name` from the old content `old`, beside the file.
std::string DeltaName(const std::string& name, const ContentCheck& old) {
  return deltaNamePrefix + std::string(EString(EWideString::HexString(old.crc32)).GetText()) + "-" + name;
}

}  // namespace

// A file joins the vector only once it is open, so a failed one is destroyed on return. The
// pointer handed out stays valid while the vector grows, since the vector holds owning pointers
// and not the files themselves.
TemporaryFile* DeltaScratch::NewFile() {
  auto file = std::make_unique<TemporaryFile>(EString(directory_.c_str()));
  if (file->Path().empty() || file->Open().Failed()) return nullptr;
  files_.push_back(std::move(file));
  return files_.back().get();
}

Status MakeDeltas(TreeDifference& difference, const DeltaOptions& options, DeltaScratch& scratch,
                  std::vector<DeltaChoice>& chosen) {
  std::uint64_t total = 0;
  // Each old content costs one pass over the new file, so 10 MB with three old contents count as
  // 30 MB.
  for (const DeltaCandidate& candidate : difference.candidates)
    total += difference.manifest.files[candidate.file].result.size * candidate.olds.size();
  std::vector<Outcome> outcomes(difference.candidates.size());
  // Files are made side by side; with fewer files than threads, each file's windows are matched
  // on the threads that have no file of their own.
  const unsigned cores = WorkerCount(options.threads, SIZE_MAX);
  // If this gives 3 workers where `cores` is 8, each file gets 8 / 3 = 2 threads. The division
  // needs at least one worker.
  const unsigned workers = WorkerCount(options.threads, difference.candidates.size());
  {
    Progress progress("delta", total);
    DeltaMaker maker(difference, options, scratch, progress, workers, cores / workers);
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread serves as a worker too. If a thread cannot be
    // started, the ones already running and this one share out all the candidates.
    for (unsigned i = 1; i < workers; ++i) {
      try {
        threads.emplace_back(&DeltaMaker::Serve, &maker, std::ref(outcomes));
      } catch (const std::system_error&) {
        break;
      }
    }
    maker.Serve(outcomes);
    for (std::thread& thread : threads) thread.join();
  }
  // The first failure in tree order, whatever the threads' timing.
  for (const Outcome& outcome : outcomes)
    if (outcome.status.Failed()) return outcome.status;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const Outcome& outcome = outcomes[i];
    if (!outcome.asDeltas) continue;
    ManifestFile& file = difference.manifest.files[difference.candidates[i].file];
    // For a file at the root rfind finds nothing, and npos + 1 wraps to 0, which keeps the whole
    // path as the name.
    std::string name = file.path.substr(file.path.rfind('\\') + 1);
    std::vector<std::string> names;
    std::vector<DiskEntry> entries;
    std::uint64_t bytes = 0;
    // accepted[k], sizes[k] and files[k] speak of the same old content, because CompareLevel adds
    // a path to the candidate's `olds` exactly when it adds a new check to `accepted`. Breaking
    // that pairing would name deltas after the wrong content.
    for (std::size_t k = 0; k < file.accepted.size(); ++k) {
      names.push_back(DeltaName(name, file.accepted[k]));
      DiskEntry entry;
      entry.info.kind = platform::EntryKind::file;
      entry.info.size = outcome.sizes[k];
      entry.name = names.back();
      entry.info.name = entry.name;
      if (outcome.files[k] != nullptr) entry.source = outcome.files[k]->Path();
      entry.rebuilds = DiskEntry::Rebuilt{file.result.size, file.result.crc32};
      entries.push_back(std::move(entry));
      bytes += outcome.sizes[k];
    }
    // A name too long for Windows, or two old contents of one CRC-32: the file goes whole.
    std::vector<const char*> held;
    bool usable = true;
    for (const std::string& delta : names) {
      usable = usable && IsSafeEntryName(delta.c_str());
      held.push_back(delta.c_str());
    }
    // Nothing of the difference has been changed up to here, so skipping leaves the file carried
    // whole.
    if (std::size_t a = 0, b = 0; !usable || FindNamesHeldAsOne(held, a, b)) continue;
    file.deltas = names;
    CarryAsDeltas(difference.carried, file.path, std::move(entries));
    for (PatchChange& change : difference.changes)
      if (change.path == file.path && change.kind == PatchChange::changed) {
        change.kind = PatchChange::delta;
        change.size = bytes;
      }
    // carriedBytes already holds the file's full size from the comparison, so the subtraction
    // cannot wrap: 5000 carried with a 1000-byte file and 120 bytes of deltas becomes 4120.
    difference.carriedBytes = difference.carriedBytes - file.result.size + bytes;
    chosen.push_back({file.path, bytes});
  }
  return {};
}

}  // namespace navik

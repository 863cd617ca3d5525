// navik pack: a directory tree into a new archive.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/DeltaEntry.h"
#include "archive/EntryList.h"
#include "archive/EntryStages.h"
#include "archive/NAVIKArchive.h"
#include "codec/navikn/NAVIKEncodeContext.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "system/EBufferedFile.h"
#include "system/EMemoryFile.h"
#include "system/ERawFile.h"
#include "text/CodeConv.h"
#include "tools/navik/ArchiveText.h"
#include "tools/navik/Command.h"
#include "tools/navik/EntryJobs.h"
#include "tools/navik/PackCommand.h"
#include "tools/navik/Password.h"
#include "tools/navik/Progress.h"
#include "tools/navik/TreeScan.h"

namespace navik {

extern const Command packCommand;

namespace {

constexpr std::uint32_t chunkSize = 65536;

// The type that stores a file as `type` does, without the compression.
std::uint32_t WithoutCompression(std::uint32_t type) {
  const EncodeType* row = FindEncodeType(type);
  return row != nullptr ? row->uncompressed : type;
}

// Codes the head of a file and counts what comes out. Data that is already compressed (images,
// sound, other archives) only grows, and costs decoding time at every extraction for nothing,
// so such files are stored without the compression.
class CompressionTrial : public NAVIKEncodeContext {
 public:
  static constexpr std::uint32_t sampleBytes = 16384;

  // Whether NAVIK-N makes `bytes` bytes at least 1/32 smaller (its check value counted). True
  // when it cannot tell: the tables cannot be had.
  bool Pays(const std::uint8_t* data, std::uint32_t bytes) {
    produced_ = 0;
    if (SetupNAVIKNEncode() != resultSuccess) return true;
    EncodeNAVIKN(data, bytes);
    FinishNAVIKN();
    return Pays(produced_ + 4, bytes);
  }
  // Whether a record of `stored` bytes (the coded stream and its check value) for `bytes`
  // bytes of content pays.
  static bool Pays(std::uint64_t stored, std::uint32_t bytes) { return stored <= bytes - bytes / 32; }

 private:
  std::uint32_t WriteToSink(const void*, std::uint32_t bytes) override {
    produced_ += bytes;
    return bytes;
  }

  std::uint64_t produced_ = 0;
};

// One file to store, in tree order.
struct FileJob {
  std::string path;
  std::uint64_t size = 0;
  std::optional<DiskEntry::Rebuilt> rebuilds;  // a delta, stored as it is as a delta entry
};

// Codes files as the run's encode type into stored bytes. Each thread that codes has one: the
// coders it parks keep tables of several megabytes for the next file.
class FileCoder {
 public:
  // Unless `compressAll`, a file whose head does not compress is stored without compression.
  FileCoder(std::uint32_t encodeType, const char* password, bool compressAll)
      : buffer_(chunkSize),
        encodeType_(encodeType),
        password_(password),
        withoutCompression_(compressAll ? encodeType : WithoutCompression(encodeType)) {}

  // Codes the file `job` into `stored`, which takes the bytes of the entry's record; `coded`
  // receives the encode type, size and extra information of the entry.
  Status Code(const FileJob& job, FILE_INFO& coded, QARFileObject& stored) {
    ERawFile input;
    // Others may go on using the file; it is taken as it is at each read.
    if (input.Open(job.path.c_str(), openRead | openShareRead | openShareWrite) != resultSuccess)
      return Status::Failure("cannot open " + job.path);
    if (job.rebuilds) return StoreDelta(job, input, coded, stored);
    static_assert(CompressionTrial::sampleBytes <= chunkSize, "the trial codes the head of the first chunk");
    std::uint32_t got = input.Read(buffer_.data(), chunkSize);
    coded.encodeType = encodeType_;
    if (withoutCompression_ != encodeType_ && got != 0) {
      // A file no longer than the trial's head, stored as NAVIK-N alone: its coding is the
      // trial (the record is the trial's stream and the 4-byte check sum), so it is coded once.
      if (encodeType_ == encNavikN && got <= CompressionTrial::sampleBytes) return CodeSmall(job, got, coded, stored);
      // A head that does not compress: the file is stored without the compression.
      if (!trial_.Pays(buffer_.data(), std::min(got, CompressionTrial::sampleBytes)))
        coded.encodeType = withoutCompression_;
    }
    bool raw = coded.encodeType == encRaw;
    if (!raw && !writer_.Open(&stored, coded, password_))
      return Status::Failure("cannot set up the coder for " + job.path);
    std::uint64_t total = 0;
    bool written = true;
    // A short read is the end of a regular file, so no further read is needed to find it.
    for (;;) {
      total += got;
      if ((raw ? stored.Write(buffer_.data(), got) : writer_.Write(buffer_.data(), got)) != got) written = false;
      if (got != chunkSize || !written) break;
      got = input.Read(buffer_.data(), chunkSize);
    }
    if (raw) coded.size = total;
    else if (!writer_.Close()) written = false;
    if (!written) return Status::Failure("cannot store " + job.path);
    // Less than the listing showed: a read failed, or the file was cut while it was packed.
    if (total < job.size)
      return Status::Failure("cannot read " + job.path + ": it gave " + std::to_string(total) + " of its " +
                             std::to_string(job.size) + " bytes");
    return {};
  }

 private:
  // A delta's bytes are its entry's record as they are (they are coded already); the entry
  // takes the size and check value of the content the delta rebuilds.
  Status StoreDelta(const FileJob& job, ERawFile& input, FILE_INFO& coded, QARFileObject& stored) {
    if (!DescribeDeltaEntry(coded, job.rebuilds->size, job.rebuilds->crc32))
      return Status::Failure("no memory for storing " + job.path);
    std::uint64_t total = 0;
    for (std::uint32_t got = chunkSize; got == chunkSize;) {
      got = input.Read(buffer_.data(), chunkSize);
      if (stored.Write(buffer_.data(), got) != got) return Status::Failure("cannot store " + job.path);
      total += got;
    }
    if (total != job.size)
      return Status::Failure("cannot read " + job.path + ": it gave " + std::to_string(total) + " of its " +
                             std::to_string(job.size) + " bytes");
    return {};
  }

  // Codes the whole file, `got` bytes in the buffer, as NAVIK-N into the scratch file, and
  // stores it so unless the trial would have found that it does not pay.
  Status CodeSmall(const FileJob& job, std::uint32_t got, FILE_INFO& coded, QARFileObject& stored) {
    if (small_.GetCapacity() == 0 && small_.Create(chunkSize) != resultSuccess)
      return Status::Failure("no memory for coding " + job.path);
    small_.Seek(0, FromBegin);
    small_.SetEndOfFile();
    if (!writer_.Open(&small_, coded, password_)) return Status::Failure("cannot set up the coder for " + job.path);
    if (writer_.Write(buffer_.data(), got) != got || !writer_.Close()) return Status::Failure("cannot store " + job.path);
    const std::uint32_t length = small_.GetLength();
    if (CompressionTrial::Pays(length, got)) {
      if (stored.Write(small_.GetBuffer(), length) != length) return Status::Failure("cannot store " + job.path);
    } else {
      coded.encodeType = withoutCompression_;
      coded.size = got;
      if (stored.Write(buffer_.data(), got) != got) return Status::Failure("cannot store " + job.path);
    }
    if (got < job.size)
      return Status::Failure("cannot read " + job.path + ": it gave " + std::to_string(got) + " of its " +
                             std::to_string(job.size) + " bytes");
    return {};
  }

  EntryWriter writer_;
  CompressionTrial trial_;
  EMemoryFile small_;  // a small file's coding, until it is known to pay
  std::vector<std::uint8_t> buffer_;
  std::uint32_t encodeType_;
  const char* password_;
  std::uint32_t withoutCompression_;  // the type of a file whose head does not compress
};

// A file coded ahead of the writer.
struct CodedFile {
  FILE_INFO entry;     // what the file's entry becomes
  EMemoryFile stored;  // the bytes of its record
  Status status;
};

// The files of a run shared between the workers, who code them ahead in tree order, and the
// writer, who takes their results in the same order. Coded bytes wait in memory, bounded: a
// worker takes a file only while the files coded and not yet written hold less than
// `aheadBudget` bytes (each counted at its size, which its coded form exceeds by a few bytes at
// most), and a file larger than `largestAhead` is left to the writer, who codes it straight
// into the archive when its turn comes. The writer codes a file itself too when no worker has
// taken it yet, so a run without workers is a run on the writer alone.
class CodingQueue {
 public:
  static constexpr std::uint64_t largestAhead = 8u << 20;
  static constexpr std::uint64_t aheadBudget = 48u << 20;
  // Every waiting result holds some memory of its own, however small its file.
  static constexpr std::uint64_t resultCost = 4096;

  explicit CodingQueue(const std::vector<FileJob>& jobs)
      : jobs_(jobs), results_(jobs.size()), ready_(jobs.size(), false) {}

  // A worker's loop: codes the next file while there is one and the budget allows.
  void Serve(FileCoder& coder) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] {
        return stopped_ || next_ == jobs_.size() || reserved_ == 0 || reserved_ + Cost(next_) <= aheadBudget;
      });
      if (stopped_ || next_ == jobs_.size()) return;
      std::size_t index = next_++;
      if (Cost(index) != 0) {
        reserved_ += Cost(index);
        lock.unlock();
        auto coded = std::make_unique<CodedFile>();
        coded->status = coded->stored.Create(static_cast<std::uint32_t>(jobs_[index].size) + 64) == resultSuccess
                            ? coder.Code(jobs_[index], coded->entry, coded->stored)
                            : Status::Failure("no memory for coding " + jobs_[index].path);
        lock.lock();
        results_[index] = std::move(coded);
      }
      ready_[index] = true;
      changed_.notify_all();
    }
  }

  // The result of the file `index`, the next in tree order, waiting for it as needed; null
  // when the writer codes the file itself.
  std::unique_ptr<CodedFile> Take(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return next_ == index || ready_[index]; });
    if (next_ == index) {
      ++next_;
      return nullptr;
    }
    std::unique_ptr<CodedFile> coded = std::move(results_[index]);
    reserved_ -= Cost(index);
    changed_.notify_all();
    return coded;
  }

  // Workers take no further file.
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  std::uint64_t Cost(std::size_t index) const {
    return jobs_[index].size > largestAhead ? 0 : jobs_[index].size + resultCost;
  }

  const std::vector<FileJob>& jobs_;
  std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  std::vector<std::unique_ptr<CodedFile>> results_;
  std::vector<bool> ready_;
  std::size_t next_ = 0;        // the first file that nobody has taken
  std::uint64_t reserved_ = 0;  // the cost of the files taken by workers and not yet written
  bool stopped_ = false;
};

class Packer {
 public:
  // Files are stored as `encodeType`, enciphered entries with `password` (none: the default).
  // Unless `compressAll`, a file whose head does not compress is stored without compression.
  Packer(std::uint32_t encodeType, const char* password, bool compressAll)
      : encodeType_(encodeType), password_(password), compressAll_(compressAll), coder_(encodeType, password, compressAll) {}

  // Writes the scanned tree into the new archive `target`, coding files on `workers` threads
  // beside this one (none: this thread codes every file). The archive is the same for any
  // number of workers.
  Status Write(const std::string& source, const std::vector<DiskEntry>& tree, const std::string& target,
               unsigned workers) {
    jobs_.clear();
    ListFiles(source, tree);
    total_ = CountFiles(tree).bytes;
    CodingQueue queue(jobs_);
    std::vector<std::unique_ptr<FileCoder>> coders;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i) {
      coders.push_back(std::make_unique<FileCoder>(encodeType_, password_, compressAll_));
      // Without a worker thread the writer codes its share.
      try {
        threads.emplace_back(&CodingQueue::Serve, &queue, std::ref(*coders.back()));
      } catch (const std::system_error&) {
        break;
      }
    }
    queue_ = &queue;
    Status written = WriteArchive(tree, target);
    queue_ = nullptr;
    queue.Stop();
    for (std::thread& thread : threads) thread.join();
    return written;
  }

 private:
  // The files below `path` in tree order.
  void ListFiles(const std::string& path, const std::vector<DiskEntry>& entries) {
    for (const DiskEntry& entry : entries) {
      std::string where = JoinPath(path, entry.info.name);
      if (entry.info.kind == platform::EntryKind::directory) ListFiles(where, entry.children);
      else jobs_.push_back({entry.source.empty() ? std::move(where) : entry.source, entry.info.size, entry.rebuilds});
    }
  }

  Status WriteArchive(const std::vector<DiskEntry>& tree, const std::string& target) {
    if (output_.Open(target.c_str(), openCreate | openWrite) != resultSuccess)
      return Status::Failure("cannot create " + target);
    Status written;
    {
      // The record heads are patched while they are still in the window, mostly.
      EBufferedFile window(output_, 1 << 20);
      NAVIKArchive::EDirectory list;
      if (!FillList(tree, list) || archive_.Open(&window, &list) != resultSuccess) {
        written = Status::Failure("writing " + target + " failed");
      } else {
        Progress progress("pack", total_);
        progress_ = &progress;
        nextFile_ = 0;
        written = WriteLevel(tree);
        progress_ = nullptr;
      }
      if ((archive_.Close() != resultSuccess || !window.Flush()) && written.IsOk())
        written = Status::Failure("writing " + target + " failed");
    }
    output_.Close();
    if (written.Failed()) platform::RemoveFile(target.c_str());
    return written;
  }

  // The list of one level: names, kinds, times and the encode type asked for (a delta's own).
  // A file whose head does not compress gets its final type when it is written; the list is
  // rewritten then.
  bool FillList(const std::vector<DiskEntry>& entries, NAVIKArchive::EDirectory& list) {
    for (const DiskEntry& entry : entries) {
      FILE_INFO info;
      if (!info.SetName(entry.name.data(), static_cast<std::uint32_t>(entry.name.size()))) return false;
      bool directory = entry.info.kind == platform::EntryKind::directory;
      info.attribute = directory ? entryDirectory : 0;
      info.encodeType = directory ? encRaw : entry.rebuilds ? encDelta : encodeType_;
      ToArchiveTime(entry.info.modified, info.fileTime);
      if (!list.SetEntry(info)) return false;
    }
    return true;
  }

  Status WriteLevel(const std::vector<DiskEntry>& entries) {
    for (const DiskEntry& entry : entries) {
      const char* name = entry.name.c_str();
      if (entry.info.kind == platform::EntryKind::directory) {
        NAVIKArchive::EDirectory list;
        if (!FillList(entry.children, list) || archive_.EnterDirectory(name, &list) != resultSuccess)
          return Status::Failure("cannot write the directory " + entry.info.name);
        if (Status written = WriteLevel(entry.children); written.Failed()) return written;
        if (archive_.LeaveDirectory() != resultSuccess)
          return Status::Failure("cannot write the directory " + entry.info.name);
      } else if (Status written = WriteFile(name); written.Failed()) {
        return written;
      }
    }
    return {};
  }

  // Stores the next file of the tree as the entry `name`: its bytes as a worker coded them, or
  // coded here straight into the archive.
  Status WriteFile(const char* name) {
    const FileJob& job = jobs_[nextFile_];
    std::unique_ptr<CodedFile> coded = queue_->Take(nextFile_++);
    if (coded != nullptr) {
      if (coded->status.Failed()) return coded->status;
      const auto length = coded->stored.GetLength();
      if (archive_.OpenCodedEntry(name, coded->entry) != resultSuccess ||
          archive_.Write(coded->stored.GetBuffer(), length) != length || archive_.CloseEntry() != resultSuccess)
        return Status::Failure("cannot store " + job.path);
    } else {
      FILE_INFO entry;
      if (archive_.OpenCodedEntry(name, entry) != resultSuccess) return Status::Failure("cannot store " + job.path);
      Status stored = coder_.Code(job, entry, archive_);
      if (archive_.CloseEntry() != resultSuccess && stored.IsOk()) stored = Status::Failure("cannot store " + job.path);
      if (stored.Failed()) return stored;
    }
    progress_->Advance(job.size);
    return {};
  }

  NAVIKArchive archive_;
  ERawFile output_;
  std::uint64_t total_ = 0;
  Progress* progress_ = nullptr;
  std::uint32_t encodeType_;
  const char* password_;
  bool compressAll_;
  FileCoder coder_;  // for the files that this thread codes
  std::vector<FileJob> jobs_;
  std::size_t nextFile_ = 0;
  CodingQueue* queue_ = nullptr;
};

int RunPack(const Arguments& arguments) {
  const std::string& source = arguments.positional[0];
  const std::string* target = arguments.Value("--output");
  if (target == nullptr) return UsageError(packCommand, "-o ARCHIVE is required");
  PackOptions options;
  if (int code = ReadEncodeOption(packCommand, arguments, options.encodeType); code != exitOk) return code;
  if (const std::string* names = arguments.Value("--name-encoding")) {
    options.nameEncoding = FindEncoding(names->c_str());
    // Names are bytes; UTF-16 cannot be one.
    if (options.nameEncoding < 0 || options.nameEncoding == encodingUTF16)
      return UsageError(packCommand, "unknown name encoding " + *names);
  }
  if (int code = ReadThreadsOption(packCommand, arguments, options.threads); code != exitOk) return code;
  std::optional<std::string> password;
  if (int code = ObtainPassword(packCommand, arguments, true, password); code != exitOk) return code;
  options.password = password ? password->c_str() : nullptr;
  options.compressAll = arguments.Has("--compress-all");
  if (Status packed = PackDirectory(source, *target, options); packed.Failed()) return ReportFailure(packed);
  return exitOk;
}

}  // namespace

int ReadEncodeOption(const Command& command, const Arguments& arguments, std::uint32_t& encodeType) {
  const std::string* encode = arguments.Value("--encode");
  if (encode == nullptr) return exitOk;
  const EncodeType* type = FindEncodeType(*encode);
  if (type == nullptr) return UsageError(command, "unknown encode type " + *encode);
  if (type->needsOldFile) return UsageError(command, "a " + *encode + " entry is made by navik diff from an old file");
  encodeType = type->value;
  return exitOk;
}

Status PackDirectory(const std::string& source, const std::string& target, const PackOptions& options) {
  if (platform::GetEntryKind(source.c_str()) != platform::EntryKind::directory)
    return Status::Failure(source + " is not a directory");
  // An absolute source spares the file layer resolving every file's path on its own.
  std::string absolute = platform::FullPathName(source.c_str());
  const std::string& root = absolute.empty() ? source : absolute;
  std::vector<DiskEntry> tree;
  ScanOptions scanning;
  scanning.nameEncoding = options.nameEncoding;
  if (Status scanned = ScanTree(root, scanning, tree); scanned.Failed()) return scanned;
  return PackTree(root, tree, target, options);
}

Status PackTree(const std::string& source, const std::vector<DiskEntry>& tree, const std::string& target,
                const PackOptions& options) {
  Packer packer(options.encodeType, options.password, options.compressAll);
  // One thread codes and writes alone; more code beside the one that writes.
  unsigned workers = WorkerCount(options.threads, CountFiles(tree).files);
  return packer.Write(source, tree, target, workers == 1 ? 0 : workers);
}

extern const Command packCommand = {
    "pack",
    "pack DIR -o ARCHIVE [--encode TYPE] [--threads N] [--name-encoding ENC] [PASSWORD OPTIONS]",
    "store the tree below DIR in a new archive",
    "Every file and directory below DIR becomes an entry of ARCHIVE (which is replaced), with its\n"
    "modification time (UTC). Files are stored as TYPE: navik-n (the default), raw, bshf,\n"
    "bshf+navik-n, crypt32 or crypt32+navik-n (navik-n compresses; bshf and crypt32 encipher\n"
    "with the password, bshf with the default password when none is given). Names that an\n"
    "archive cannot carry (\"\\\", \":\", control characters, device names, names differing only\n"
    "in case) stop the run.\n"
    "\n"
    "The compressing types first code the head of each file (its first 16 KiB): a file that\n"
    "does not become at least 1/32 smaller is stored without the compression (raw, bshf or\n"
    "crypt32 in place of navik-n, bshf+navik-n or crypt32+navik-n), so that already compressed\n"
    "data such as images, sound or other archives extracts as fast as it is stored.\n"
    "--compress-all compresses every file.\n"
    "\n"
    "Files are coded on several threads (--threads N; default: one per processor, at most 8)\n"
    "and written in tree order, so the archive is the same for any number of threads.\n"
    "\n"
    "Names are taken in the system code page, or with --name-encoding ENC (sjis, euc-jp,\n"
    "utf-8) as bytes in that encoding, converted with the library's own tables. A name that\n"
    "does not convert and come back unchanged stops the run, its bytes shown in hexadecimal.",
    {{"-o", "--output", "ARCHIVE", "the archive to write"},
     {"-e", "--encode", "TYPE", "how files are stored (see above)"},
     {nullptr, "--compress-all", nullptr, "compress every file, even where it does not pay"},
     {nullptr, "--threads", "N", "code files on N threads (default: one per processor, at most 8)"},
     {nullptr, "--name-encoding", "ENC", "the encoding of the names on disk (sjis, euc-jp, utf-8)"},
     passwordOption,
     passwordFileOption,
     askPasswordOption,
     defaultPasswordOption},
    1,
    1,
    RunPack,
};

}  // namespace navik

// navik pack: a directory tree into a new archive.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "archive/ArchiveWalk.h"
#include "archive/EntryName.h"
#include "archive/NAVIKArchive.h"
#include "codec/navikn/NAVIKEncodeContext.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "system/EBufferedFile.h"
#include "system/ERawFile.h"
#include "tools/navik/ArchiveText.h"
#include "tools/navik/Command.h"
#include "tools/navik/PackCommand.h"
#include "tools/navik/Password.h"
#include "tools/navik/Progress.h"

namespace navik {

extern const Command packCommand;

namespace {

constexpr std::uint32_t chunkSize = 65536;

struct EncodeChoice {
  const char* name;
  std::uint32_t type;
};

constexpr EncodeChoice encodeChoices[] = {
    {"raw", encRaw},         {"bshf", encBshf},
    {"navikn", encNavikN},   {"bshf-navikn", encBshfNavikN},
    {"crypt32", encCrypt32}, {"crypt32-navikn", encCrypt32NavikN},
};

// The type that stores a file as `type` does, without the compression.
std::uint32_t WithoutCompression(std::uint32_t type) {
  switch (type) {
    case encNavikN: return encRaw;
    case encBshfNavikN: return encBshf;
    case encCrypt32NavikN: return encCrypt32;
    default: return type;
  }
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
    return produced_ + 4 <= bytes - bytes / 32;
  }

 private:
  std::uint32_t WriteToSink(const void*, std::uint32_t bytes) override {
    produced_ += bytes;
    return bytes;
  }

  std::uint64_t produced_ = 0;
};

struct DiskEntry {
  platform::DirectoryEntry info;
  std::vector<DiskEntry> children;
};

class Packer {
 public:
  // Files are stored as `encodeType`, enciphered entries with `password` (none: the default).
  // Unless `compressAll`, a file whose head does not compress is stored without compression.
  Packer(std::uint32_t encodeType, const char* password, bool compressAll)
      : buffer_(chunkSize),
        encodeType_(encodeType),
        password_(password),
        tryCompression_(!compressAll && WithoutCompression(encodeType) != encodeType) {}

  // Reads the tree below `path`, which lies `depth` levels below the source, in the archive's
  // name order; fails when it cannot be read, holds a name that an archive cannot carry, or
  // nests deeper than an archive's readers accept (which also bounds this recursion).
  Status Scan(const std::string& path, std::vector<DiskEntry>& out, std::size_t depth = 0) {
    std::vector<platform::DirectoryEntry> found;
    if (!platform::ListDirectory(path.c_str(), found)) return Status::Failure("cannot read the directory " + path);
    for (platform::DirectoryEntry& info : found) {
      std::string where = JoinPath(path, info.name);
      if (info.kind == platform::EntryKind::other) {
        Report("skipping " + where + " (neither a file nor a directory)");
        continue;
      }
      if (!IsSafeEntryName(info.name.c_str()))
        return Status::Failure("the name of " + where + " cannot be stored in an archive");
      out.push_back({std::move(info), {}});
    }
    std::sort(out.begin(), out.end(), [](const DiskEntry& a, const DiskEntry& b) {
      return CompareNoCase(a.info.name.c_str(), b.info.name.c_str()) < 0;
    });
    // Entry names are found without regard to ASCII case, so such twins would replace each other.
    for (std::size_t i = 1; i < out.size(); ++i)
      if (CompareNoCase(out[i - 1].info.name.c_str(), out[i].info.name.c_str()) == 0)
        return Status::Failure("the names " + JoinPath(path, out[i - 1].info.name) + " and " + out[i].info.name +
                               " differ only in case");
    for (DiskEntry& entry : out) {
      if (entry.info.kind == platform::EntryKind::directory) {
        std::string where = JoinPath(path, entry.info.name);
        if (depth == ArchiveWalk::maximumDepth)
          return Status::Failure("the directory " + where + " lies more than " +
                                 std::to_string(ArchiveWalk::maximumDepth) + " levels deep");
        if (Status scanned = Scan(where, entry.children, depth + 1); scanned.Failed()) return scanned;
      } else {
        total_ += entry.info.size;
      }
    }
    return {};
  }

  Status Write(const std::string& source, const std::vector<DiskEntry>& tree, const std::string& target) {
    if (output_.Open(target.c_str(), openCreate | openWrite) != resultSuccess)
      return Status::Failure("cannot create " + target);
    // The record heads are patched while they are still in the window, mostly.
    EBufferedFile window(output_, 1 << 20);
    NAVIKArchive::EDirectory list;
    bool written = FillList(source, tree, list) && archive_.Open(&window, &list) == resultSuccess;
    if (written) {
      Progress progress("pack", total_);
      progress_ = &progress;
      written = WriteLevel(source, tree);
      progress_ = nullptr;
    }
    if (archive_.Close() != resultSuccess || !window.Flush()) written = false;
    output_.Close();
    if (written) return {};
    platform::RemoveFile(target.c_str());
    return Status::Failure("writing " + target + " failed");
  }

 private:
  // The list of one level: names, kinds, times and the encode type of every file.
  bool FillList(const std::string& path, const std::vector<DiskEntry>& entries, NAVIKArchive::EDirectory& list) {
    for (const DiskEntry& entry : entries) {
      FILE_INFO info;
      if (!info.SetName(entry.info.name.data(), static_cast<std::uint32_t>(entry.info.name.size()))) return false;
      bool directory = entry.info.kind == platform::EntryKind::directory;
      info.attribute = directory ? entryDirectory : 0;
      info.encodeType = directory ? encRaw : EncodeTypeOf(JoinPath(path, entry.info.name), entry.info.size);
      ToArchiveTime(entry.info.modified, info.fileTime);
      if (!list.SetEntry(info)) return false;
    }
    return true;
  }

  bool WriteLevel(const std::string& path, const std::vector<DiskEntry>& entries) {
    for (const DiskEntry& entry : entries) {
      const char* name = entry.info.name.c_str();
      std::string where = JoinPath(path, entry.info.name);
      if (entry.info.kind == platform::EntryKind::directory) {
        NAVIKArchive::EDirectory list;
        if (!FillList(where, entry.children, list) || archive_.EnterDirectory(name, &list) != resultSuccess ||
            !WriteLevel(where, entry.children) || archive_.LeaveDirectory() != resultSuccess)
          return false;
      } else if (!WriteFile(where, name)) {
        return false;
      }
    }
    return true;
  }

  // The type chosen for the run, or the same without compression when a trial on the file's
  // head shows that it does not pay. A file that cannot be read keeps the chosen type: writing
  // it reports the failure.
  std::uint32_t EncodeTypeOf(const std::string& path, std::uint64_t size) {
    if (!tryCompression_ || size == 0) return encodeType_;
    ERawFile input;
    if (input.Open(path.c_str(), openRead | openShareRead | openShareWrite) != resultSuccess) return encodeType_;
    static_assert(CompressionTrial::sampleBytes <= chunkSize, "the sample is read into the copy buffer");
    const std::uint32_t got = input.Read(buffer_.data(), CompressionTrial::sampleBytes);
    if (got == 0 || trial_.Pays(buffer_.data(), got)) return encodeType_;
    return WithoutCompression(encodeType_);
  }

  bool WriteFile(const std::string& path, const char* name) {
    ERawFile input;
    // Others may go on using the file; it is taken as it is at each read.
    if (input.Open(path.c_str(), openRead | openShareRead | openShareWrite) != resultSuccess) {
      Report("cannot open " + path);
      return false;
    }
    if (archive_.OpenEntry(name, password_, 1) != resultSuccess) return false;
    // A short read is the end of a regular file, so no further read is needed to find it.
    for (std::uint32_t got = chunkSize; got == chunkSize;) {
      got = input.Read(buffer_.data(), chunkSize);
      if (archive_.Write(buffer_.data(), got) != got) return false;
      progress_->Advance(got);
    }
    return archive_.CloseEntry() == resultSuccess;
  }

  NAVIKArchive archive_;
  ERawFile output_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t total_ = 0;
  Progress* progress_ = nullptr;
  std::uint32_t encodeType_;
  const char* password_;
  bool tryCompression_;
  CompressionTrial trial_;
};

int RunPack(const Arguments& arguments) {
  const std::string& source = arguments.positional[0];
  const std::string* target = arguments.Value("--output");
  if (target == nullptr) return UsageError(packCommand, "-o ARCHIVE is required");
  PackOptions options;
  if (int code = ReadEncodeOption(packCommand, arguments, options.encodeType); code != exitOk) return code;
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
  const auto* choice = std::find_if(std::begin(encodeChoices), std::end(encodeChoices),
                                    [&](const EncodeChoice& c) { return *encode == c.name; });
  if (choice == std::end(encodeChoices)) return UsageError(command, "unknown encode type " + *encode);
  encodeType = choice->type;
  return exitOk;
}

Status PackDirectory(const std::string& source, const std::string& target, const PackOptions& options) {
  if (platform::GetEntryKind(source.c_str()) != platform::EntryKind::directory)
    return Status::Failure(source + " is not a directory");
  // An absolute source spares the file layer resolving every file's path on its own.
  std::string absolute = platform::FullPathName(source.c_str());
  Packer packer(options.encodeType, options.password, options.compressAll);
  std::vector<DiskEntry> tree;
  if (Status scanned = packer.Scan(absolute.empty() ? source : absolute, tree); scanned.Failed()) return scanned;
  return packer.Write(absolute.empty() ? source : absolute, tree, target);
}

extern const Command packCommand = {
    "pack",
    "pack DIR -o ARCHIVE [--encode TYPE] [PASSWORD OPTIONS]",
    "store the tree below DIR in a new archive",
    "Every file and directory below DIR becomes an entry of ARCHIVE (which is replaced), with its\n"
    "modification time (UTC). Files are stored as TYPE: navikn (the default), raw, bshf,\n"
    "bshf-navikn, crypt32 or crypt32-navikn (navikn compresses; bshf and crypt32 encipher with\n"
    "the password, bshf with the default password when none is given). Names that an archive\n"
    "cannot carry (\"\\\", \":\", control characters, device names, names differing only in\n"
    "case) stop the run.\n"
    "\n"
    "The compressing types first code the head of each file (its first 16 KiB): a file that\n"
    "does not become at least 1/32 smaller is stored without the compression (raw, bshf or\n"
    "crypt32 in place of navikn, bshf-navikn or crypt32-navikn), so that already compressed\n"
    "data such as images, sound or other archives extracts as fast as it is stored.\n"
    "--compress-all compresses every file.",
    {{"-o", "--output", "ARCHIVE", "the archive to write"},
     {"-e", "--encode", "TYPE", "how files are stored (see above)"},
     {nullptr, "--compress-all", nullptr, "compress every file, even where it does not pay"},
     passwordOption,
     passwordFileOption,
     askPasswordOption,
     defaultPasswordOption},
    1,
    1,
    RunPack,
};

}  // namespace navik

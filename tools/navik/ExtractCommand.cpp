// navik extract: every entry of an archive into a directory.
#include <optional>
#include <vector>

#include "archive/EntryName.h"
#include "platform/File.h"
#include "tools/navik/ArchiveText.h"
#include "tools/navik/Command.h"
#include "tools/navik/OpenArchive.h"
#include "tools/navik/Password.h"
#include "tools/navik/Progress.h"

namespace navik {

extern const Command extractCommand;

namespace {

constexpr std::uint32_t kChunk = 65536;

class Extractor {
 public:
  Extractor(NAVIKArchive& archive, const char* password) : archive_(archive), buffer_(kChunk), password_(password) {}

  // Walks the whole tree before anything is written: every name is checked and the total is
  // counted. False (reported) for a refused name or a damaged directory.
  bool Survey(const std::string& path) {
    NAVIKArchive::EDirectory list;
    if (archive_.ListEntries(&list) != resultSuccess) return false;
    for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
      const FILE_INFO* info = list.GetEntry(i);
      if (!IsSafeEntryName(info->name)) {
        Report("refusing the entry name \"" + std::string(info->name != nullptr ? info->name : "") + "\" in " +
               (path.empty() ? std::string("the root directory") : path));
        return false;
      }
      std::string where = JoinPath(path, info->name);
      if (!info->IsDirectory()) {
        total_ += info->size;
        continue;
      }
      if (archive_.EnterDirectory(info->name) != resultSuccess) {
        Report("the directory " + where + " is damaged");
        return false;
      }
      bool ok = Survey(where);
      archive_.LeaveDirectory();
      if (!ok) return false;
    }
    return true;
  }

  bool Extract(const std::string& target) {
    Progress progress("extract", total_);
    progress_ = &progress;
    return Level(target, "");
  }

 private:
  bool Level(const std::string& target, const std::string& path) {
    NAVIKArchive::EDirectory list;
    if (archive_.ListEntries(&list) != resultSuccess) return false;
    for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
      const FILE_INFO* info = list.GetEntry(i);
      std::string destination = JoinPath(target, info->name);
      std::string where = JoinPath(path, info->name);
      if (!info->IsDirectory()) {
        if (!File(*info, destination, where)) return false;
        continue;
      }
      if (!platform::MakeDirectory(destination.c_str())) {
        Report("cannot create the directory " + destination);
        return false;
      }
      if (archive_.EnterDirectory(info->name) != resultSuccess) {
        Report("the directory " + where + " is damaged");
        return false;
      }
      bool ok = Level(destination, where);
      archive_.LeaveDirectory();
      if (!ok) return false;
    }
    return true;
  }

  bool File(const FILE_INFO& info, const std::string& destination, const std::string& where) {
    if (archive_.OpenEntry(info.name, password_, 1) != resultSuccess) {
      Report("cannot open the entry " + where + " (damaged, or stored as " + EncodeTypeName(info.encodeType) + ")");
      return false;
    }
    ERawFile output;
    // Nothing needs the new file kept from others while it is written.
    if (output.Open(destination.c_str(), openCreate | openRead | openWrite | openShareRead | openShareWrite) !=
        resultSuccess) {
      Report("cannot create " + destination);
      return false;
    }
    std::uint64_t size = archive_.GetLength64();
    std::string failure;
    for (std::uint64_t done = 0; done < size && failure.empty();) {
      std::uint32_t chunk = size - done < kChunk ? static_cast<std::uint32_t>(size - done) : kChunk;
      std::uint32_t got = archive_.Read(buffer_.data(), chunk);
      if (got == 0) failure = "the entry " + where + " is cut short";
      else if (output.Write(buffer_.data(), got) != got) failure = "writing " + destination + " failed";
      done += got;
      progress_->Advance(got);
    }
    if (failure.empty() && archive_.CloseEntry() != resultSuccess) failure = "the check value of " + where + " is wrong";
    output.Close();
    // A failed file is not left behind half-written.
    if (!failure.empty()) {
      Report(failure);
      platform::RemoveFile(destination.c_str());
      return false;
    }
    platform::FileTime time;
    if (FromArchiveTime(info.fileTime, time)) platform::SetModifiedTime(destination.c_str(), time);
    return true;
  }

  NAVIKArchive& archive_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t total_ = 0;
  Progress* progress_ = nullptr;
  const char* password_;
};

int RunExtract(const Arguments& arguments) {
  const std::string* target = arguments.Value("--output");
  if (target == nullptr) return UsageError(extractCommand, "-o DIR is required");
  std::optional<std::string> password;
  if (int code = ObtainPassword(extractCommand, arguments, false, password); code != exitOk) return code;
  ArchiveReader reader;
  if (!reader.Open(arguments.positional[0])) return exitFailed;
  Extractor extractor(reader.archive, password ? password->c_str() : nullptr);
  if (!extractor.Survey("")) return exitFailed;
  if (!platform::MakeDirectory(target->c_str())) {
    Report("cannot create the directory " + *target);
    return exitFailed;
  }
  // An absolute target spares the file layer resolving every file's path on its own.
  std::string absolute = platform::FullPathName(target->c_str());
  return extractor.Extract(absolute.empty() ? *target : absolute) ? exitOk : exitFailed;
}

}  // namespace

extern const Command extractCommand = {
    "extract",
    "extract ARCHIVE -o DIR [PASSWORD OPTIONS]",
    "write every entry of an archive below DIR",
    "DIR is created when missing; existing files of the same names are replaced, and each file\n"
    "gets its entry's time. Before anything is written the whole tree is checked: an entry name\n"
    "that would leave DIR (empty, \".\", \"..\", \"\\\", \"/\", \":\", control characters, device\n"
    "names such as CON or NUL) stops the run.",
    {{"-o", "--output", "DIR", "the directory to write into"},
     passwordOption,
     passwordFileOption,
     askPasswordOption,
     defaultPasswordOption},
    1,
    1,
    RunExtract,
};

}  // namespace navik

#include "app/PatchProcedure.h"

#include <string>

#include "app/EInstallLog.h"
#include "archive/EntryName.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "runtime/QARHeap.h"
#include "system/ERegistryKey.h"
#include "text/EWideString.h"

namespace {

constexpr std::uint32_t copyChunk = 65536;
constexpr const char* installLogName = "uninst.log";

EString WithSeparator(const char* name) {
  EString path(name);
  path += platform::PathSeparator();
  return path;
}

// A temporary file in a target directory that is removed again unless it was moved into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const EString& directory) : path_(platform::CreateTemporaryFile(directory.GetText())) {}
  ~TemporaryFile() {
    file_.Close();
    if (!path_.empty()) platform::RemoveFile(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Opens the reserved file for writing; false when it could not be made or opened. It is
  // opened for reading too: one descriptor then carries both the data and the share locks.
  bool Open() {
    return !path_.empty() && file_.Open(path_.c_str(), openCreate | openRead | openWrite) == resultSuccess;
  }
  ERawFile& File() { return file_; }
  // Closes the file and moves it over `target`; false (the file removed) when the OS refuses.
  bool MoveOver(const EString& target) {
    file_.Close();
    if (!platform::MoveFileOver(path_.c_str(), target.GetText())) return false;
    path_.clear();
    return true;
  }

 private:
  std::string path_;
  ERawFile file_;
};

// The uninstall-log bookkeeping of one directory level: the level's "uninst.log", held open
// and unshared from the level's start to its end, and the log's node for the level.
class LevelLog {
 public:
  // Log point 1: opens and reads the log when the directory has one.
  explicit LevelLog(const EString& directory) : directory_(directory), path_(directory + installLogName) {
    if (file_.Open(path_.GetText(), openRead | openWrite) != resultSuccess) return;
    log_.ReadLog(file_);
    // The log names directories without a final separator.
    EWideString key(directory_.Left(directory_.GetLength() - 1));
    node_ = log_.FindDirectoryNode(key.GetText());
  }

  // Log point 2: records a copied file by its bare name.
  void Record(const char* name) {
    if (node_ != nullptr) log_.AddFileEntry(*node_, EWideString(name).GetText());
  }

  // Log point 3: writes the tree back. The new text goes to a temporary file first and replaces
  // the log only once it is whole; a log that cannot be rewritten is left as it was.
  void Rewrite() {
    if (!file_.IsOpen()) return;
    TemporaryFile text(directory_);
    if (!text.Open() || log_.WriteLog(text.File()) != 0) return;
    file_.Close();
    text.MoveOver(path_);
  }

 private:
  EString directory_;
  EString path_;
  ERawFile file_;
  EInstallLog log_;
  EDescription* node_ = nullptr;
};

}  // namespace

const char* PatchOutcomeMessage(PatchOutcome outcome) {
  switch (outcome) {
    case PatchOutcome::applied:
      return "パッチを適用しました。";
    case PatchOutcome::notInstalled:
      return "ネムリカはインストールされていません。";
    case PatchOutcome::dataNotFound:
      return "パッチデータが見つかりません。";
    case PatchOutcome::failed:
      break;
  }
  return "パッチ適用中にエラーが発生しました。";
}

std::uint32_t PatchOutcomeIcon(PatchOutcome outcome) { return outcome == PatchOutcome::applied ? 0x40 : 0x10; }

PatchProcedure::~PatchProcedure() {
  archive_.Close();
  window_.reset();
  resourceView_.Close();
  exeFile_.Close();
  if (buffer_ != nullptr) qarHeapFree(nullptr, buffer_, 0);
}

EString PatchProcedure::GetInstallLocation() {
  // Reading needs no more than the right to query values.
  ERegistryKey key;
  if (key.Open(platform::registryLocalMachine, patchUninstallKey, platform::keyQueryValue) != resultSuccess)
    return EString();
  EString location = key.ReadString("InstallLocation", "");
  key.Close();
  if (location.GetLength() == 0) return EString();
  // The last byte alone decides, so a double-byte character ending in that byte counts too.
  char separator = platform::PathSeparator();
  if (location.GetText()[location.GetLength() - 1] != separator) location += separator;
  return location;
}

int PatchProcedure::OpenPatchArchive() {
  std::string self = platform::ModulePath();
  return OpenArchiveIn(self.c_str(), false);
}

int PatchProcedure::OpenPatchArchive(const char* path) { return OpenArchiveIn(path, true); }

int PatchProcedure::OpenArchiveIn(const char* path, bool bareArchiveAllowed) {
  if (archiveOpen_) {
    archive_.Close();
    window_.reset();
    resourceView_.Close();
    exeFile_.Close();
    archiveOpen_ = false;
  }
  if (path == nullptr || exeFile_.Open(path, openRead | openShareRead) != resultSuccess) return 1;
  QARFileObject* source = &resourceView_;
  if (resourceView_.OpenPEImageFile(&exeFile_) != resultSuccess) {
    // Not an image: for the tool, the file may be the archive itself.
    if (!bareArchiveAllowed) return 1;
    exeFile_.Seek64(0, FromBegin);
    source = &exeFile_;
  } else if (resourceView_.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0) != resultSuccess) {
    return 1;
  }
  window_.emplace(*source, 1 << 20);
  if (archive_.Open(&*window_) != resultSuccess) return 1;
  archiveOpen_ = true;
  return 0;
}

int PatchProcedure::Fail(const EString& what) {
  OnProblem(what);
  return 1;
}

bool PatchProcedure::HaveBuffer() {
  if (buffer_ == nullptr) buffer_ = static_cast<std::uint8_t*>(qarHeapAllocate(nullptr, copyChunk, 0));
  return buffer_ != nullptr;
}

int PatchProcedure::VerifyArchive() {
  if (!HaveBuffer()) return Fail(EString("no memory for the copy buffer"));
  return VerifyLevel(EString());
}

int PatchProcedure::VerifyLevel(const EString& where) {
  NAVIKArchive::EDirectory list;
  if (archive_.ListEntries(&list) != resultSuccess) return Fail("the directory list of \"" + where + "\" is damaged");
  for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
    const FILE_INFO* info = list.GetEntry(i);
    if (info == nullptr) continue;
    if (!IsSafeEntryName(info->name))
      return Fail("refusing the entry name \"" + EString(info->name != nullptr ? info->name : "") + "\" in \"" + where +
                  "\"");
    EString path = where + info->name;
    if (info->IsDirectory()) {
      if (archive_.EnterDirectory(info->name) != resultSuccess) return Fail("cannot enter the directory " + path);
      int result = VerifyLevel(path + "/");
      archive_.LeaveDirectory();
      if (result != 0) return result;
      continue;
    }
    if (archive_.OpenEntry(info->name, nullptr, 1) != resultSuccess) return Fail("cannot open the entry " + path);
    if (DrainEntry(*info, nullptr, path) != 0) return 1;
  }
  return 0;
}

int PatchProcedure::DrainEntry(const FILE_INFO& info, ERawFile* target, const EString& where) {
  for (std::uint64_t done = 0; done < info.size;) {
    std::uint32_t chunk = info.size - done < copyChunk ? static_cast<std::uint32_t>(info.size - done) : copyChunk;
    std::uint32_t got = archive_.Read(buffer_, chunk);
    std::uint32_t written = target != nullptr ? target->Write(buffer_, got) : got;
    if (written < chunk) {
      archive_.CloseEntry();
      return Fail((got < chunk ? "the entry is cut short: " : "writing failed: ") + where);
    }
    done += written;
  }
  if (archive_.CloseEntry() != resultSuccess) return Fail("the check value is wrong: " + where);
  return 0;
}

int PatchProcedure::CopyEntry(const FILE_INFO& info, const EString& directory) {
  EString target = directory + info.name;
  if (archive_.OpenEntry(info.name, nullptr, 1) != resultSuccess) return Fail("cannot open the entry " + target);
  // A target that could not be written in place (read-only, or held by another program) is
  // refused, as replacing it under its owner's feet would not be a faithful copy either.
  if (platform::GetEntryKind(target.GetText()) != platform::EntryKind::other) {
    ERawFile existing;
    if (existing.Open(target.GetText(), openWrite) != resultSuccess) {
      archive_.CloseEntry();
      return Fail("cannot replace " + target);
    }
  }
  TemporaryFile temporary(directory);
  if (!temporary.Open()) {
    archive_.CloseEntry();
    return Fail("cannot create a file in " + directory);
  }
  if (DrainEntry(info, &temporary.File(), target) != 0) return 1;
  if (!temporary.MoveOver(target)) return Fail("cannot replace " + target);
  return 0;
}

int PatchProcedure::ApplyDirectory(EString directory) {
  if (!HaveBuffer()) return Fail(EString("no memory for the copy buffer"));
  LevelLog log(directory);
  NAVIKArchive::EDirectory list;
  if (archive_.ListEntries(&list) != resultSuccess) return Fail("the directory list for " + directory + " is damaged");
  for (std::uint32_t i = 0; i < list.GetCount(); ++i) {
    const FILE_INFO* info = list.GetEntry(i);
    if (info == nullptr) continue;
    // Names decide paths: nothing may land outside the install directory.
    if (!IsSafeEntryName(info->name))
      return Fail("refusing the entry name \"" + EString(info->name != nullptr ? info->name : "") + "\"");
    if (info->IsDirectory()) {
      if (archive_.EnterDirectory(info->name) != resultSuccess)
        return Fail("cannot enter the directory " + directory + info->name);
      int result = ApplyDirectory(directory + WithSeparator(info->name));
      archive_.LeaveDirectory();
      if (result != 0) return result;
      continue;
    }
    if (CopyEntry(*info, directory) != 0) return 1;
    log.Record(info->name);
    OnFileCopied(directory + info->name);
  }
  log.Rewrite();
  return 0;
}

void PatchProcedure::SetDisplayVersion(const char* version) {
  ERegistryKey key;
  if (key.Open(platform::registryLocalMachine, patchUninstallKey, platform::keySetValue) == resultSuccess)
    key.WriteString("DisplayVersion", version);
  key.Close();
}

PatchOutcome PatchProcedure::ApplyTo(const EString& location) {
  if (!archiveOpen_ && OpenPatchArchive() != 0) return PatchOutcome::dataNotFound;
  // Nothing is written before the whole archive has been read once and found sound.
  if (VerifyArchive() != 0) return PatchOutcome::failed;
  return ApplyDirectory(location) == 0 ? PatchOutcome::applied : PatchOutcome::failed;
}

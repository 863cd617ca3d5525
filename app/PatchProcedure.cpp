#include "app/PatchProcedure.h"

#include <memory>
#include <string>
#include <vector>

#include "app/EInstallLog.h"
#include "archive/ArchiveWalk.h"
#include "archive/EntryDrain.h"
#include "archive/EntryName.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "runtime/QARHeap.h"
#include "system/ERegistryKey.h"
#include "system/TemporaryFile.h"
#include "text/EWideString.h"

namespace {

constexpr std::uint32_t copyChunk = 65536;
constexpr const char* installLogName = "uninst.log";

// The sub-directory `name` of `directory`, ending in a separator like every target directory.
EString SubDirectory(const EString& directory, const char* name) {
  EString path = EString::CombinePath(directory, name);
  path += platform::PathSeparator();
  return path;
}

// The uninstall-log bookkeeping of one directory level: the level's "uninst.log", held open
// and unshared from the level's start to its end, and the log's node for the level.
class LevelLog {
 public:
  const EString& Directory() const { return directory_; }

  // Log point 1: opens and reads the log when the directory has one.
  explicit LevelLog(const EString& directory)
      : directory_(directory), path_(EString::CombinePath(directory, installLogName)) {
    if (file_.Open(path_.GetText(), openRead | openWrite) != resultSuccess) return;
    // A log the reader did not fully understand is still searched, but never rewritten.
    readWhole_ = log_.ReadLog(file_) == 0;
    // The log names directories without a final separator.
    EWideString key(directory_.Left(directory_.GetLength() - 1));
    node_ = log_.FindDirectoryNode(key.GetText());
  }

  // Log point 2: records a copied file by its bare name.
  void Record(const char* name) {
    if (node_ != nullptr) log_.AddFileEntry(*node_, EWideString(name).GetText());
  }

  // Log point 3: writes the tree back. The new text goes to a temporary file first and replaces
  // the log only once it is whole; a log that cannot be rewritten (not fully read, or holding
  // what the writer refuses) is left as it was.
  void Rewrite() {
    if (!file_.IsOpen() || !readWhole_) return;
    TemporaryFile text(directory_);
    if (text.Open().Failed() || log_.WriteLog(text.File()) != 0) return;
    file_.Close();
    text.MoveOver(path_);
  }

 private:
  EString directory_;
  EString path_;
  ERawFile file_;
  EInstallLog log_;
  EDescription* node_ = nullptr;
  bool readWhole_ = false;
};

}  // namespace

const char* PatchOutcomeMessage(PatchOutcome outcome) {
  switch (outcome) {
    case PatchOutcome::applied: return "パッチを適用しました。";
    case PatchOutcome::notInstalled: return "ネムリカはインストールされていません。";
    case PatchOutcome::dataNotFound: return "パッチデータが見つかりません。";
    case PatchOutcome::failed: break;
  }
  return "パッチ適用中にエラーが発生しました。";
}

std::uint32_t PatchOutcomeIcon(PatchOutcome outcome) { return outcome == PatchOutcome::applied ? 0x40 : 0x10; }

std::string PatchProcedure::OutcomeMessage(PatchOutcome outcome) const {
  if (outcome == PatchOutcome::notInstalled) return identity_.title + "はインストールされていません。";
  return PatchOutcomeMessage(outcome);
}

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
  if (key.Open(platform::registryLocalMachine, identity_.key.c_str(), platform::keyQueryValue) != resultSuccess)
    return EString();
  EString location = key.ReadString("InstallLocation", "");
  key.Close();
  if (location.GetLength() == 0) return EString();
  // The last byte alone decides, so a double-byte character ending in that byte counts too.
  char separator = platform::PathSeparator();
  if (location.GetText()[location.GetLength() - 1] != separator) location += separator;
  return location;
}

// The checking pass: every name, every entry read to its end, nothing written.
class PatchProcedure::VerifyVisitor : public ArchiveVisitor {
 public:
  explicit VerifyVisitor(PatchProcedure& run) : run_(run) {}

  Status OnEntry(const ArchiveWalk& walk, const FILE_INFO& info) override {
    if (!IsSafeEntryName(info.name))
      return run_.Fail("refusing the entry name \"" + EString(info.name != nullptr ? info.name : "") + "\" in \"" +
                       Where(walk) + "\"");
    if (info.IsDirectory()) return {};
    EString path = Where(walk) + info.name;
    if (run_.archive_.OpenEntry(info.name, run_.password_, 1) != resultSuccess)
      return run_.Fail("cannot open the entry " + path);
    return run_.ReadEntryTo(info, nullptr, path);
  }
  Status OnUnlistedLevel(const ArchiveWalk& walk) override {
    return run_.Fail("the directory list of \"" + Where(walk) + "\" is damaged");
  }
  Status OnUnenteredDirectory(const ArchiveWalk& walk, const FILE_INFO& info) override {
    return run_.Fail("cannot enter the directory " + Where(walk) + info.name);
  }

 private:
  // The current level inside the archive, "" or ending in "/".
  static EString Where(const ArchiveWalk& walk) {
    EString where;
    for (const std::string& level : walk.Levels()) where += EString(level.c_str()) + "/";
    return where;
  }

  PatchProcedure& run_;
};

// The copying pass: each level's files into the matching directory, with the level's log.
class PatchProcedure::ApplyVisitor : public ArchiveVisitor {
 public:
  ApplyVisitor(PatchProcedure& run, const EString& directory) : run_(run), top_(directory) {}
  ~ApplyVisitor() override {
    // A walk that failed leaves its logs as they were, the innermost closed first.
    while (!logs_.empty()) logs_.pop_back();
  }
  ApplyVisitor(const ApplyVisitor&) = delete;
  ApplyVisitor& operator=(const ApplyVisitor&) = delete;

  Status OnLevel(const ArchiveWalk& walk) override {
    logs_.push_back(std::make_unique<LevelLog>(Entered(walk)));
    return {};
  }
  Status OnEntry(const ArchiveWalk&, const FILE_INFO& info) override {
    // Names decide paths: nothing may land outside the install directory.
    if (!IsSafeEntryName(info.name))
      return run_.Fail("refusing the entry name \"" + EString(info.name != nullptr ? info.name : "") + "\"");
    if (info.IsDirectory()) return {};
    LevelLog& log = *logs_.back();
    if (Status copied = run_.CopyEntry(info, log.Directory()); copied.Failed()) return copied;
    log.Record(info.name);
    run_.OnFileCopied(EString::CombinePath(log.Directory(), info.name));
    return {};
  }
  void OnLevelEnd(const ArchiveWalk&) override {
    logs_.back()->Rewrite();
    logs_.pop_back();
  }
  Status OnUnlistedLevel(const ArchiveWalk& walk) override {
    return run_.Fail("the directory list for " + Entered(walk) + " is damaged");
  }
  Status OnUnenteredDirectory(const ArchiveWalk&, const FILE_INFO& info) override {
    return run_.Fail("cannot enter the directory " + EString::CombinePath(logs_.back()->Directory(), info.name));
  }

 private:
  // The target directory of the level the walk just entered.
  EString Entered(const ArchiveWalk& walk) const {
    if (walk.Depth() == 0) return top_;
    return SubDirectory(logs_.back()->Directory(), walk.Levels().back().c_str());
  }

  PatchProcedure& run_;
  EString top_;
  std::vector<std::unique_ptr<LevelLog>> logs_;  // one per entered level, the current one last
};

Status PatchProcedure::OpenPatchArchive() {
  std::string self = platform::ModulePath();
  return OpenArchiveIn(self.c_str(), false);
}

Status PatchProcedure::OpenPatchArchive(const char* path) { return OpenArchiveIn(path, true); }

Status PatchProcedure::OpenArchiveIn(const char* path, bool bareArchiveAllowed) {
  // What an earlier open left, also one that failed half-way.
  archive_.Close();
  window_.reset();
  resourceView_.Close();
  exeFile_.Close();
  archiveOpen_ = false;
  identity_ = PatchIdentity();
  Status notFound =
      Status::Failure(std::string(path != nullptr ? path : "") + ": no patch data" +
                      (bareArchiveAllowed ? " (neither an archive nor an installer that carries one)" : ""));
  if (path == nullptr || exeFile_.Open(path, openRead | openShareRead) != resultSuccess) return notFound;
  QARFileObject* source = &resourceView_;
  if (resourceView_.OpenPEImageFile(&exeFile_) != resultSuccess) {
    // Not an image: for the tool, the file may be the archive itself.
    if (!bareArchiveAllowed) return notFound;
    exeFile_.Seek64(0, FromBegin);
    source = &exeFile_;
  } else if (Status payload = CheckInstallerPayload(notFound); payload.Failed()) {
    return payload;
  }
  window_.emplace(*source, 1 << 20);
  if (archive_.Open(&*window_) != resultSuccess) return notFound;
  archiveOpen_ = true;
  return {};
}

Status PatchProcedure::CheckInstallerPayload(const Status& notFound) {
  constexpr std::uint32_t identityLimit = 65536;
  if (resourceView_.OpenResource(patchResourceType, patchInfoResource, 0) == resultSuccess) {
    std::uint32_t size = resourceView_.GetLength();
    std::vector<std::uint8_t> text(size <= identityLimit ? size : 0);
    if (size > identityLimit || resourceView_.Read(text.data(), size) != size)
      return Fail(EString("the patch data is damaged: its identity cannot be read"));
    if (Status parsed = ParsePatchIdentity(text.data(), size, identity_); parsed.Failed())
      return Fail(EString(("the patch data is damaged: " + parsed.GetMessage()).c_str()));
  }
  if (resourceView_.OpenResource(patchResourceType, patchArchiveResource, 0) != resultSuccess) return notFound;
  if (!identity_.digest) return {};
  std::uint32_t digest = 0;
  if (DigestOfFile(resourceView_, digest).Failed() || digest != *identity_.digest)
    return Fail(EString("the patch data is damaged"));
  resourceView_.Seek(0, FromBegin);
  return {};
}

Status PatchProcedure::Fail(const EString& what) {
  ++problemsTold_;
  OnProblem(what);
  return Status::Failure(what.GetText());
}

Status PatchProcedure::Walk(ArchiveVisitor& visitor) {
  const std::size_t told = problemsTold_;
  Status walked = ArchiveWalk(archive_).Run(visitor);
  // The walk's own refusal (a tree nested too deep) has not been told yet.
  if (walked.Failed() && problemsTold_ == told) return Fail(EString(walked.GetMessage().c_str()));
  return walked;
}

Status PatchProcedure::HaveBuffer() {
  if (buffer_ == nullptr) buffer_ = static_cast<std::uint8_t*>(qarHeapAllocate(nullptr, copyChunk, 0));
  return buffer_ != nullptr ? Status() : Fail(EString("no memory for the copy buffer"));
}

Status PatchProcedure::VerifyArchive() {
  if (Status buffer = HaveBuffer(); buffer.Failed()) return buffer;
  VerifyVisitor visitor(*this);
  return Walk(visitor);
}

Status PatchProcedure::ReadEntryTo(const FILE_INFO& info, ERawFile* target, const EString& where) {
  FileSink sink(target);
  DrainEnd end = DrainEntry(archive_, info.size, buffer_, copyChunk, sink);
  if (end != DrainEnd::complete) {
    archive_.CloseEntry();
    return Fail((end == DrainEnd::cutShort ? "the entry is cut short: " : "writing failed: ") + where);
  }
  if (archive_.CloseEntry() != resultSuccess) return Fail("the check value is wrong: " + where);
  return {};
}

Status PatchProcedure::CopyEntry(const FILE_INFO& info, const EString& directory) {
  EString target = EString::CombinePath(directory, info.name);
  if (archive_.OpenEntry(info.name, password_, 1) != resultSuccess) return Fail("cannot open the entry " + target);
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
  if (Status opened = temporary.Open(); opened.Failed()) {
    archive_.CloseEntry();
    return Fail(EString(opened.GetMessage().c_str()));
  }
  if (Status drained = ReadEntryTo(info, &temporary.File(), target); drained.Failed()) return drained;
  if (Status moved = temporary.MoveOver(target); moved.Failed()) return Fail(EString(moved.GetMessage().c_str()));
  return {};
}

Status PatchProcedure::ApplyDirectory(const EString& directory) {
  if (Status buffer = HaveBuffer(); buffer.Failed()) return buffer;
  ApplyVisitor visitor(*this, directory);
  return Walk(visitor);
}

void PatchProcedure::SetDisplayVersion(const char* version) {
  ERegistryKey key;
  if (key.Open(platform::registryLocalMachine, identity_.key.c_str(), platform::keySetValue) == resultSuccess)
    key.WriteString("DisplayVersion", version);
  key.Close();
}

PatchOutcome PatchProcedure::ApplyTo(const EString& location) {
  if (!archiveOpen_ && OpenPatchArchive().Failed()) return PatchOutcome::dataNotFound;
  // Nothing is written before the whole archive has been read once and found sound.
  if (VerifyArchive().Failed()) return PatchOutcome::failed;
  return ApplyDirectory(location).IsOk() ? PatchOutcome::applied : PatchOutcome::failed;
}

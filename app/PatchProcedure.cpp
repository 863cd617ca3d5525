#include "app/PatchProcedure.h"

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/EInstallLog.h"
#include "app/PatchJournal.h"
#include "app/PatchTransaction.h"
#include "app/ReservedNames.h"
#include "archive/ArchiveWalk.h"
#include "archive/DeltaEntry.h"
#include "archive/EntryDrain.h"
#include "archive/EntryName.h"
#include "codec/delta/DeltaDecoder.h"
#include "codec/stream/CRC32.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "runtime/QARHeap.h"
#include "system/EMemoryFile.h"
#include "system/ERegistryKey.h"
#include "text/EWideString.h"

namespace {

constexpr std::uint32_t copyChunk = 65536;

// The sub-directory `name` of `directory`, ending in a separator like every target directory.
EString SubDirectory(const EString& directory, const char* name) {
  EString path = EString::CombinePath(directory, name);
  path += platform::PathSeparator();
  return path;
}

}  // namespace

// The uninstall-log bookkeeping of one directory level, in three steps: the level's "uninst.log"
// read when the walk enters the level, each file staged into the level (or into a sub-directory
// without a log of its own that the log names) recorded in its tree, and
// the new text staged with the level's files when the walk leaves it. The check reads each log
// once; the staging takes that reading over while the log still holds the same bytes.
class PatchProcedure::LevelLog {
 public:
  enum class State {
    absent,      // the level has no log
    locked,      // the log cannot be opened for update (read-only, in use)
    unreadable,  // not read or parsed whole: never rewritten
    readable,
  };

  const EString& Directory() const { return directory_; }
  const EString& Path() const { return path_; }
  State GetState() const { return state_; }

  // On entering the level: reads its log, when it has one, and finds the element that stands
  // for the level.
  explicit LevelLog(const EString& directory)
      : directory_(directory), path_(EString::CombinePath(directory, installLogFileName)) {
    if (platform::GetEntryKind(path_.GetText()) == platform::EntryKind::other) return;
    ERawFile file;
    // Opened for update, unshared: what replacing it will need.
    if (file.Open(path_.GetText(), openRead | openWrite) != resultSuccess) {
      state_ = State::locked;
      return;
    }
    // The CRC-32 of the bytes read, by which the staging knows the log unchanged since.
    state_ = log_.ReadLog(file, &read_) == LogRead::whole ? State::readable : State::unreadable;
    // The log names directories without a final separator. A log whose directories name the
    // game by another path (the game was moved, or a Windows path seen from elsewhere) stands
    // for its own directory through its top "directory" element.
    EWideString key(directory_.Left(directory_.GetLength() - 1));
    node_ = log_.FindDirectoryNode(key.GetText());
    if (node_ == nullptr) node_ = log_.TopDirectoryNode();
  }

  // Whether the log that was read can still be opened for update and holds the same bytes (by
  // their CRC-32), so that its tree stands for it.
  bool StillAsRead() const {
    if (state_ != State::readable && state_ != State::unreadable) return false;
    ERawFile file;
    std::uint32_t digest = 0;
    return platform::GetEntryKind(path_.GetText()) == platform::EntryKind::file &&
           file.Open(path_.GetText(), openRead | openWrite) == resultSuccess && file.GetLength64() == read_.size &&
           DigestOfFile(file, digest).IsOk() && digest == read_.crc32;
  }

  EInstallLog& Log() { return log_; }
  // The element that stands for the level in its log; null when the log names it nowhere.
  EDescription* Node() const { return node_; }

  // On leaving the level: stages the new text of a log that was read whole, to be moved into
  // place with the level's files. A log the writer refuses is left as it was, which `leftAlone`
  // tells.
  Status StageNewText(PatchTransaction& transaction, bool& leftAlone) {
    leftAlone = state_ == State::unreadable;
    if (state_ != State::readable) return {};
    // Room for the text read and a line per recorded file at once, so that it is not moved as
    // it grows.
    EMemoryFile text;
    const std::uint32_t room = read_.size + read_.size / 16 + 4096;
    if (Status made = Status::Of(text.Create(room), std::string("no memory for ") + path_.GetText()); made.Failed())
      return made;
    if (log_.WriteLog(text) == LogWrite::refused) {
      leftAlone = true;
      return {};
    }
    if (Status begun = transaction.Begin(path_); begun.Failed()) return begun;
    if (Status written = transaction.Write(text.GetBuffer(), text.GetLength()); written.Failed()) return written;
    return transaction.Finish();
  }

 private:
  EString directory_;
  EString path_;
  EInstallLog log_;
  EDescription* node_ = nullptr;
  State state_ = State::absent;
  LogBytes read_;
};

namespace {

// Adds up the files and bytes below the archive's current level from its directory lists alone.
// A level that cannot be listed or entered is passed over: the check that follows tells it.
class PatchTotals : public ArchiveVisitor {
 public:
  explicit PatchTotals(PatchProgress& totals) : totals_(totals) {}

  Status OnEntry(const ArchiveWalk&, const FILE_INFO& info) override {
    if (!info.IsDirectory()) {
      ++totals_.filesTotal;
      totals_.bytesTotal += info.size;
    }
    return {};
  }
  Status OnUnlistedLevel(const ArchiveWalk&) override { return {}; }
  Status OnUnenteredDirectory(const ArchiveWalk&, const FILE_INFO&) override { return {}; }

 private:
  PatchProgress& totals_;
};

// The lock on the game directory, held from Take to the end of the run.
class RunLock {
 public:
  RunLock() = default;
  ~RunLock() { platform::ReleaseRunLock(handle_, path_.c_str()); }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  Status Take(const EString& game) {
    // A game directory that is not there fails the pre-check with its own message.
    if (platform::GetEntryKind(game.GetText()) != platform::EntryKind::directory) return {};
    path_ = std::string(game.GetText()) + runLockFileName;
    switch (platform::TakeRunLock(path_.c_str(), handle_)) {
      case platform::RunLockState::taken: return {};
      case platform::RunLockState::busy: return Status::Failure("another patch run is in progress: " + path_);
      case platform::RunLockState::refused: break;
    }
    return Status::Failure("cannot lock " + path_ + " (is it a link or a directory, or the directory read-only?)");
  }

 private:
  std::string path_;
  platform::FileHandle handle_ = platform::invalidFileHandle;
};

// The manifest's path of the current level of `walk` ("" at the top), or of its entry `name`.
std::string ManifestPathOf(const ArchiveWalk& walk, const char* name) {
  std::string path;
  auto add = [&path](const std::string& component) {
    if (!path.empty()) path += '\\';
    path += component;
  };
  for (const std::string& level : walk.Levels()) add(level);
  if (name != nullptr) add(name);
  return path;
}

// The directory at the manifest's `path` in `game`, ending in a separator like every target
// directory; the game itself for "".
EString ManifestDirectory(const EString& game, const std::string& path) {
  if (path.empty()) return game;
  EString directory = ManifestTarget(game, path);
  directory += platform::PathSeparator();
  return directory;
}

// The manifest's paths in one line, for messages.
std::string Listed(const std::vector<std::string>& paths) {
  std::string listed;
  for (const std::string& path : paths) listed += (listed.empty() ? "" : ", ") + path;
  return listed;
}

// The warning for a log that stays as it was.
EString LogLeftAlone(const EString& path) {
  return "warning: " + path +
         " could not be read completely and was left as it was; the files copied are not recorded in it";
}

// Why the run may not write at `path` below the game directory (a sub-directory, a target or a
// log), found to be of `kind`; empty when it may. A link, junction or other reparse point would
// lead the write elsewhere, a FIFO, device or socket is no file to replace, and an alias (an
// 8.3 short name) would replace a file the archive does not name.
EString RefusedPlace(const EString& path, platform::PathKind kind) {
  switch (kind) {
    case platform::PathKind::link:
      return path + " is a symbolic link, junction or other reparse point; the patch writes through no link";
    case platform::PathKind::special: return path + " is a FIFO, device or socket, not a file the patch can replace";
    case platform::PathKind::missing: return EString();
    case platform::PathKind::file:
    case platform::PathKind::directory: break;
  }
  std::string longName = platform::NameBehindAlias(path.GetText());
  if (longName.empty()) return EString();
  return path + " is another name for " + EString(longName.c_str()) + "; the patch replaces files only by their own names";
}

// The bytes staging a file of `size` takes on its volume: whole blocks of 4 KiB, the common
// allocation unit, so that many small files are not underestimated.
std::uint64_t StagedBytes(std::uint64_t size) { return (size + 4095) / 4096 * 4096; }

}  // namespace

std::string OutcomeMessage(PatchOutcome outcome, const std::string& title) {
  switch (outcome) {
    case PatchOutcome::applied: return "パッチを適用しました。";
    case PatchOutcome::notInstalled: return title + "はインストールされていません。";
    case PatchOutcome::dataNotFound: return "パッチデータが見つかりません。";
    case PatchOutcome::wrongVersion: return "このパッチは、インストールされている" + title + "のバージョンには適用できません。";
    case PatchOutcome::cancelled: return "";
    case PatchOutcome::failed: break;
  }
  return "パッチ適用中にエラーが発生しました。";
}

const char* PlannedChangeWord(PlannedChange::Kind kind) {
  switch (kind) {
    case PlannedChange::Kind::newFile: return "new";
    case PlannedChange::Kind::changedFile: return "changed";
    case PlannedChange::Kind::rebuiltFile: return "rebuilt";
    case PlannedChange::Kind::leftAlone: return "unchanged";
    case PlannedChange::Kind::removedFile: return "removed";
    case PlannedChange::Kind::newDirectory: return "new-dir";
    case PlannedChange::Kind::removedDirectory: break;
  }
  return "removed-dir";
}

std::uint32_t OutcomeIcon(PatchOutcome outcome) {
  return outcome == PatchOutcome::applied ? platform::mbIconInformation : platform::mbIconError;
}

PatchProcedure::PatchProcedure(PatchEvents& events) : events_(events) {}

PatchProcedure::~PatchProcedure() {
  archive_.Close();
  window_.reset();
  sideFile_.Close();
  resourceView_.Close();
  exeFile_.Close();
}

EString PatchProcedure::GetInstallLocation() {
  // Reading needs no more than the right to query values.
  ERegistryKey key;
  if (key.Open(platform::registryLocalMachine, identity_.key.c_str(), platform::keyQueryValue) != resultSuccess)
    return EString();
  EString location = key.ReadString("InstallLocation", "");
  key.Close();
  if (location.GetLength() == 0) return EString();
  // A double-byte character whose trail byte is "\\" does not end the value in a separator.
  if (!location.EndsInSeparator()) location += platform::PathSeparator();
  return location;
}

// The checking passes, nothing written: without a target directory every name and every entry
// read to its end; with one, everything the commit will need of the game.
class PatchProcedure::VerifyVisitor : public ArchiveVisitor {
 public:
  VerifyVisitor(PatchProcedure& run, const EString& directory) : run_(run), top_(directory) {}

  Status OnLevel(const ArchiveWalk& walk) override {
    if (run_.cancel_.load()) return Status::Failure("cancelled");
    if (top_.GetLength() == 0) return {};
    EString directory = walk.Depth() == 0 ? top_ : SubDirectory(directories_.back(), walk.Levels().back().c_str());
    directories_.push_back(directory);
    spaceOf_.emplace_back();
    logged_.push_back(false);
    // A directory the patch creates is not there yet: its files take room on its parent's volume.
    if (walk.Depth() != 0 && run_.manifestPlan_.IsMadeDirectory(ManifestPathOf(walk, nullptr))) {
      spaceOf_.back() = spaceOf_[spaceOf_.size() - 2];
      return {};
    }
    if (Status place = CheckLevelPlace(walk, directory); place.Failed()) return place;
    // Staging needs to create files beside the targets.
    if (!platform::CanCreateFilesIn(directory.GetText()))
      return run_.Fail("cannot create a file in " + directory + " (is it read-only?)");
    EString logPath = EString::CombinePath(directory, installLogFileName);
    if (EString refused = RefusedPlace(logPath, platform::GetPathKind(logPath.GetText())); refused.GetLength() != 0)
      return run_.Fail(refused);
    auto log = std::make_unique<LevelLog>(directory);
    if (log->GetState() == LevelLog::State::readable) CountLog(log->Path());
    if (log->GetState() == LevelLog::State::locked)
      return run_.Fail(InUseOrReadOnly(log->Path(), platform::CheckReplaceable(log->Path().GetText())));
    if (log->GetState() == LevelLog::State::unreadable) run_.Warn(LogLeftAlone(log->Path()));
    if (log->GetState() != LevelLog::State::absent) run_.checkedLogs_.push_back(std::move(log));
    return {};
  }
  void OnLevelEnd(const ArchiveWalk&) override {
    if (directories_.empty()) return;
    directories_.pop_back();
    spaceOf_.pop_back();
    logged_.pop_back();
  }

  // After the game's pass: fails when a volume has less room than the staging will take there.
  Status CheckFreeSpace() {
    constexpr std::uint64_t megabyte = 1024 * 1024;
    for (const auto& [volume, space] : volumes_) {
      if (!space.known || space.needed <= space.free) continue;
      return run_.Fail("not enough free space for " + space.directory + ": " +
                       EString(std::to_string((space.needed + megabyte - 1) / megabyte).c_str()) + " MB needed, " +
                       EString(std::to_string(space.free / megabyte).c_str()) + " MB free");
    }
    return {};
  }

  Status OnEntry(const ArchiveWalk& walk, const FILE_INFO& info) override {
    // The player may stop the check as well as the staging: nothing has changed yet.
    if (run_.cancel_.load()) return Status::Failure("cancelled");
    if (!IsSafeEntryName(info.name))
      return run_.Fail("refusing the entry name \"" + EString(info.name != nullptr ? info.name : "") + "\" in \"" +
                       Where(walk) + "\"");
    if (const ManifestDelta* delta = run_.DeltaAt(ManifestPathOf(walk, info.name)); delta != nullptr && !info.IsDirectory())
      return OnDelta(walk, info, *delta);
    // A delta rebuilds only the file its manifest names it for.
    if (!info.IsDirectory() && info.encodeType == encDelta)
      return run_.Fail("the patch data is damaged: " + Where(walk) + info.name + " is a delta that its manifest does not name");
    // The run's own bookkeeping would overwrite or remove an entry of these names.
    if (!directories_.empty() && IsReservedEntryName(info.name))
      return run_.Fail("refusing the entry \"" + Where(walk) + info.name +
                       "\": the name is kept for the patch run's own files (the uninstall log, the journal, the lock)");
    if (info.IsDirectory()) return {};
    EString path = Where(walk) + info.name;
    if (!directories_.empty()) {
      EString target = EString::CombinePath(directories_.back(), info.name);
      // A file that holds the new content already is neither staged nor replaced.
      if (run_.manifestPlan_.IsLeftAlone(ManifestPathOf(walk, info.name))) {
        run_.plan_.push_back({PlannedChange::Kind::leftAlone, target});
        return {};
      }
      platform::PathKind kind = platform::GetPathKind(target.GetText());
      if (EString refused = RefusedPlace(target, kind); refused.GetLength() != 0) return run_.Fail(refused);
      // A directory that becomes a file is gone by the time the file is placed.
      if (kind == platform::PathKind::directory && run_.manifestPlan_.IsTurnedIntoFile(ManifestPathOf(walk, info.name)))
        kind = platform::PathKind::missing;
      if (kind == platform::PathKind::directory) return run_.Fail("cannot replace the directory " + target);
      run_.plan_.push_back(
          {kind == platform::PathKind::file ? PlannedChange::Kind::changedFile : PlannedChange::Kind::newFile, target});
      run_.Plans(info.size);
      volumes_[spaceOf_.back()].needed += StagedBytes(info.size) + (logged_.back() ? logPerFile : 0);
      if (kind == platform::PathKind::file) {
        platform::Replaceability state = platform::CheckReplaceable(target.GetText());
        if (state != platform::Replaceability::replaceable) return run_.Fail(InUseOrReadOnly(target, state));
      }
    }
    // The game's pass follows the archive's, which read every entry already.
    if (top_.GetLength() != 0) {
      run_.TellChecked(CheckPhase::gameFiles);
      return {};
    }
    if (run_.archive_.OpenEntry(info.name, run_.password_, NAVIKArchive::decodeWhileReading) != resultSuccess)
      return run_.Fail("cannot open the entry " + path);
    run_.checked_.currentFile = path;
    // The content is kept for the staging where the block has room for it whole.
    std::uint8_t* keep = run_.KeepRoom(info.size);
    std::uint64_t taken = 0;
    auto into = SinkOf([&](const std::uint8_t* bytes, std::uint32_t count) -> std::uint32_t {
      if (keep != nullptr) {
        if (count > info.size - taken) return 0;
        std::memcpy(keep + taken, bytes, count);
      }
      taken += count;
      return count;
    });
    if (Status read = run_.ReadEntryTo(into, info, path); read.Failed()) return read;
    if (keep != nullptr) run_.Kept(ManifestPathOf(walk, info.name), info.size);
    run_.TellChecked(CheckPhase::patchData);
    return {};
  }
  Status OnUnlistedLevel(const ArchiveWalk& walk) override {
    return run_.Fail("the directory list of \"" + Where(walk) + "\" is damaged");
  }

  // A delta of the manifest's: read whole in the archive's pass; in the game's, the file it
  // rebuilds from the old content there is checked as a changed file is.
  Status OnDelta(const ArchiveWalk& walk, const FILE_INFO& info, const ManifestDelta& delta) {
    if (top_.GetLength() == 0) {
      run_.checked_.currentFile = Where(walk) + info.name;
      if (Status checked = run_.CheckDelta(info, delta, Where(walk) + info.name); checked.Failed()) return checked;
      run_.TellChecked(CheckPhase::patchData);
      return {};
    }
    run_.TellChecked(CheckPhase::gameFiles);
    const std::string& file = delta.file->path;
    EString target = ManifestTarget(top_, file);
    // A file new already is listed once, at its first delta.
    if (run_.manifestPlan_.IsLeftAlone(file)) {
      if (delta.index == 0) run_.plan_.push_back({PlannedChange::Kind::leftAlone, target});
      return {};
    }
    auto rebuilt = run_.manifestPlan_.rebuilt.find(file);
    if (rebuilt == run_.manifestPlan_.rebuilt.end() || rebuilt->second != ManifestPathOf(walk, info.name)) return {};
    if (EString refused = RefusedPlace(target, platform::GetPathKind(target.GetText())); refused.GetLength() != 0)
      return run_.Fail(refused);
    run_.plan_.push_back({PlannedChange::Kind::rebuiltFile, target});
    run_.Plans(delta.file->result.size);
    volumes_[spaceOf_.back()].needed += StagedBytes(delta.file->result.size) + (logged_.back() ? logPerFile : 0);
    platform::Replaceability state = platform::CheckReplaceable(target.GetText());
    if (state != platform::Replaceability::replaceable) return run_.Fail(InUseOrReadOnly(target, state));
    return {};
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
  static EString InUseOrReadOnly(const EString& path, platform::Replaceability state) {
    switch (state) {
      case platform::Replaceability::inUse:
        return path + "は他のプログラムが使用中です。ゲームを終了してから、もう一度実行してください。";
      case platform::Replaceability::readOnly: return path + "は読み取り専用のため、置き換えられません。";
      default: return "cannot replace " + path;
    }
  }

  // The game directory may be reached through a link (the player chose it); what lies below it
  // may not. Each level also starts its count of the room its files will take.
  Status CheckLevelPlace(const ArchiveWalk& walk, const EString& directory) {
    platform::PathKind kind = platform::GetPathKind(directory.GetText(), walk.Depth() == 0);
    if (walk.Depth() != 0)
      if (EString refused = RefusedPlace(directory, kind); refused.GetLength() != 0) return run_.Fail(refused);
    if (kind != platform::PathKind::directory) return run_.Fail("the directory " + directory + " does not exist");
    platform::VolumeSpace space;
    bool known = platform::GetVolumeSpace(directory.GetText(), space);
    spaceOf_.back() = known ? space.volume : std::string();
    Room& room = volumes_[spaceOf_.back()];
    if (room.directory.GetLength() == 0) room = Room{known, space.freeBytes, 0, directory};
    return {};
  }
  // A log that will be rewritten is staged whole beside itself, grown by a line per file.
  void CountLog(const EString& path) {
    platform::DirectoryEntry entry;
    if (platform::GetEntryInfo(path.GetText(), entry)) volumes_[spaceOf_.back()].needed += StagedBytes(entry.size);
    logged_.back() = true;
  }

  static constexpr std::uint64_t logPerFile = 256;
  // The room on one volume: what the staging will take there and what it has.
  struct Room {
    bool known = false;
    std::uint64_t free = 0;
    std::uint64_t needed = 0;
    EString directory;  // the first target directory on it, to name it
  };

  PatchProcedure& run_;
  EString top_;
  std::vector<EString> directories_;  // the target directory of every entered level
  std::vector<std::string> spaceOf_;  // the volume of every entered level
  std::vector<bool> logged_;          // whether every entered level's log will be rewritten
  std::map<std::string, Room> volumes_;
};

// The staging pass: each level's files staged beside their targets, with the level's log.
class PatchProcedure::ApplyVisitor : public ArchiveVisitor {
 public:
  ApplyVisitor(PatchProcedure& run, const EString& directory, PatchTransaction& transaction)
      : run_(run), top_(directory), transaction_(transaction) {}
  ApplyVisitor(const ApplyVisitor&) = delete;
  ApplyVisitor& operator=(const ApplyVisitor&) = delete;

  Status OnLevel(const ArchiveWalk& walk) override {
    if (Status failed = LevelFailure(); failed.Failed()) return failed;
    // A level found a directory in the check that has since become a link is not written into.
    EString directory = Entered(walk);
    if (walk.Depth() != 0 && platform::GetPathKind(directory.GetText()) != platform::PathKind::directory)
      return run_.Fail("the directory " + directory + " changed since the check");
    std::unique_ptr<LevelLog> log = run_.TakeCheckedLog(directory);
    if (log == nullptr || !log->StillAsRead()) log = std::make_unique<LevelLog>(directory);
    logs_.push_back(std::move(log));
    // The check found it open for update; a log that is no longer is not left unrecorded.
    if (logs_.back()->GetState() == LevelLog::State::locked) return run_.Fail("cannot update " + logs_.back()->Path());
    if (walk.Depth() == 0) FindUnloggings();
    recording_.push_back(RecordingFor(walk));
    return {};
  }
  Status OnEntry(const ArchiveWalk& walk, const FILE_INFO& info) override {
    if (Status failed = LevelFailure(); failed.Failed()) return failed;
    // Names decide paths: nothing may land outside the install directory.
    if (!IsSafeEntryName(info.name))
      return run_.Fail("refusing the entry name \"" + EString(info.name != nullptr ? info.name : "") + "\"");
    if (info.IsDirectory()) return {};
    LevelLog& log = *logs_.back();
    std::string path = ManifestPathOf(walk, info.name);
    if (const ManifestDelta* delta = run_.DeltaAt(path)) return OnDelta(path, info, *delta);
    // A file left alone is recorded all the same: the uninstaller removes it too.
    if (!run_.manifestPlan_.IsLeftAlone(path)) {
      const ManifestFile* file = run_.ManifestFileAt(path);
      if (Status staged =
              run_.StageEntry(info, path, log.Directory(), transaction_, file != nullptr ? &file->result : nullptr);
          staged.Failed())
        return staged;
    }
    if (const Recording& into = recording_.back(); into.node != nullptr)
      into.log->Log().AddFileEntry(*into.node, EWideString(info.name).GetText());
    return {};
  }
  void OnLevelEnd(const ArchiveWalk& walk) override {
    recording_.pop_back();
    if (logs_.back()->GetState() != LevelLog::State::absent) Unlog(*logs_.back(), ManifestPathOf(walk, nullptr));
    StageLog(*logs_.back());
    logs_.pop_back();
    // The logs of directories the archive does not reach, for what the patch removes there.
    if (walk.Depth() == 0)
      for (Unlogging& unlogging : unloggings_) {
        if (unlogging.done) continue;
        LevelLog extra(ManifestDirectory(top_, unlogging.nearest));
        if (extra.GetState() == LevelLog::State::locked && levelFailure_.IsOk())
          levelFailure_ = Status::Failure("cannot update " + std::string(extra.Path().GetText()));
        Unlog(extra, unlogging.nearest);
        StageLog(extra);
      }
  }
  Status OnUnlistedLevel(const ArchiveWalk& walk) override {
    return run_.Fail("the directory list for " + Entered(walk) + " is damaged");
  }
  Status OnUnenteredDirectory(const ArchiveWalk&, const FILE_INFO& info) override {
    return run_.Fail("cannot enter the directory " + EString::CombinePath(logs_.back()->Directory(), info.name));
  }
  // A delta of the manifest's: the file it rebuilds is staged when it holds the delta's old
  // content, and recorded as every file of the patch is (one new already too, at its first delta).
  Status OnDelta(const std::string& path, const FILE_INFO& info, const ManifestDelta& delta) {
    const ManifestFile& file = *delta.file;
    auto rebuilt = run_.manifestPlan_.rebuilt.find(file.path);
    bool stages = rebuilt != run_.manifestPlan_.rebuilt.end() && rebuilt->second == path;
    if (!stages && !(run_.manifestPlan_.IsLeftAlone(file.path) && delta.index == 0)) return {};
    std::string name = PatchJournal::Split(file.path.c_str()).back();
    if (stages)
      if (Status staged = run_.StageDelta(info, EString::CombinePath(logs_.back()->Directory(), name.c_str()), file,
                                          transaction_);
          staged.Failed())
        return staged;
    if (const Recording& into = recording_.back(); into.node != nullptr)
      into.log->Log().AddFileEntry(*into.node, EWideString(name.c_str()).GetText());
    return {};
  }

  // A failure at the last level's end, after the walk.
  Status LevelFailure() {
    if (levelFailure_.IsOk()) return {};
    Status failed = run_.Fail(levelFailure_);
    levelFailure_ = {};
    return failed;
  }

 private:
  // Where the files of a level are recorded: a level with a log of its own records in it; one
  // without in the nearest log above that names it by a nested "directory" element, which is
  // added for a directory the patch creates.
  struct Recording {
    LevelLog* log = nullptr;
    EDescription* node = nullptr;
  };
  Recording RecordingFor(const ArchiveWalk& walk) {
    LevelLog& own = *logs_.back();
    if (walk.Depth() == 0 || own.GetState() != LevelLog::State::absent) return {&own, own.Node()};
    const Recording& above = recording_.back();
    if (above.node == nullptr) return {};
    EWideString name(walk.Levels().back().c_str());
    EDescription* node = above.log->Log().FindNestedDirectory(*above.node, name.GetText());
    if (node == nullptr && run_.manifestPlan_.IsMadeDirectory(ManifestPathOf(walk, nullptr)))
      node = above.log->Log().AddDirectoryEntry(*above.node, name.GetText());
    return {above.log, node};
  }

  // A file or directory the patch removes, to leave the nearest log at or above its directory:
  // that log's directory (a manifest path, "" for the game) and the path below it.
  struct Unlogging {
    std::string nearest;
    std::vector<std::string> rest;
    bool directory = false;
    bool done = false;
  };
  void FindUnloggings() {
    auto add = [this](const std::string& path, bool directory) {
      PatchJournal::Path components = PatchJournal::Split(path.c_str());
      std::size_t above = components.size() - 1;
      std::string nearest;
      for (; above > 0; --above) {
        nearest.clear();
        for (std::size_t i = 0; i < above; ++i) nearest += (i == 0 ? "" : "\\") + components[i];
        EString log = EString::CombinePath(ManifestDirectory(top_, nearest), installLogFileName);
        if (platform::GetEntryKind(log.GetText()) != platform::EntryKind::other) break;
      }
      if (above == 0) nearest.clear();
      Unlogging unlogging;
      unlogging.nearest = nearest;
      unlogging.rest.assign(components.begin() + static_cast<std::ptrdiff_t>(above), components.end());
      unlogging.directory = directory;
      unloggings_.push_back(unlogging);
    };
    for (const std::string& removed : run_.manifestPlan_.removeFiles) add(removed, false);
    for (const std::string& removed : run_.manifestPlan_.removeDirectories) add(removed, true);
  }
  // Takes what is removed below the log's directory `where` out of `log`: each element that
  // names it, by its path relative to any directory element on the way.
  void Unlog(LevelLog& log, const std::string& where) {
    for (Unlogging& unlogging : unloggings_) {
      if (unlogging.done || unlogging.nearest != where) continue;
      unlogging.done = true;
      const char16_t* tag = unlogging.directory ? u"directory" : u"file";
      EDescription* node = log.Node();
      for (std::size_t i = 0; node != nullptr && i < unlogging.rest.size(); ++i) {
        std::string tail;
        for (std::size_t j = i; j < unlogging.rest.size(); ++j) tail += (j == i ? "" : "\\") + unlogging.rest[j];
        log.Log().RemoveEntries(*node, tag, EWideString(tail.c_str()).GetText());
        if (i + 1 < unlogging.rest.size())
          node = log.Log().FindNestedDirectory(*node, EWideString(unlogging.rest[i].c_str()).GetText());
      }
    }
  }
  void StageLog(LevelLog& log) {
    // A level's end cannot stop the walk; its failure stops the next step.
    bool leftAlone = false;
    if (levelFailure_.IsOk()) levelFailure_ = log.StageNewText(transaction_, leftAlone);
    if (leftAlone && log.GetState() != LevelLog::State::unreadable)
      run_.Warn("warning: the uninstall log " + log.Path() + " was left as it was (its text cannot be written back)");
  }

  // The target directory of the level the walk just entered.
  EString Entered(const ArchiveWalk& walk) const {
    if (walk.Depth() == 0) return top_;
    return SubDirectory(logs_.back()->Directory(), walk.Levels().back().c_str());
  }

  PatchProcedure& run_;
  EString top_;
  PatchTransaction& transaction_;
  std::vector<std::unique_ptr<LevelLog>> logs_;  // one per entered level, the current one last
  std::vector<Recording> recording_;             // likewise
  std::vector<Unlogging> unloggings_;
  Status levelFailure_;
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
  sideFile_.Close();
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
  } else if (Status payload = CheckInstallerPayload(notFound, path); payload.Failed()) {
    return payload;
  } else if (identity_.side) {
    source = &sideFile_;
  }
  window_.emplace(*source, 1 << 20);
  if (archive_.Open(&*window_) != resultSuccess) {
    // A root list refused for a name that is not what it claims to be is damage, said as such.
    if (archive_.GetRefusedName().empty()) return notFound;
    return Fail(EString(("the patch data is damaged: " + archive_.GetRefusedName()).c_str()));
  }
  if (source == &exeFile_)
    if (Status manifest = ReadManifestBeside(path); manifest.Failed()) return manifest;
  if (Status matched = MatchManifest(); matched.Failed()) return matched;
  archiveOpen_ = true;
  return {};
}

Status PatchProcedure::ReadManifestBeside(const char* path) {
  // A manifest lists a few lines per file: one this large is none of ours.
  constexpr std::uint64_t manifestLimit = 64ull << 20;
  std::string beside = std::string(path) + manifestSuffix;
  platform::PathKind kind = platform::GetPathKind(beside.c_str(), true);
  if (kind == platform::PathKind::missing) return {};
  auto damaged = [&](const std::string& why) {
    return Fail(EString(("the patch data is damaged: its manifest " + beside + " " + why).c_str()));
  };
  platform::DirectoryEntry entry;
  if (kind != platform::PathKind::file || !platform::GetEntryInfo(beside.c_str(), entry)) return damaged("is no file");
  if (entry.size > manifestLimit) return damaged("is too large");
  ERawFile file;
  std::vector<std::uint8_t> text(static_cast<std::size_t>(entry.size));
  auto size = static_cast<std::uint32_t>(entry.size);
  if (file.Open(beside.c_str(), openRead | openShareRead) != resultSuccess || file.Read(text.data(), size) != size)
    return damaged("cannot be read");
  PatchManifest manifest;
  if (Status parsed = ParsePatchManifest(text.data(), size, manifest); parsed.Failed()) return damaged(parsed.GetMessage());
  identity_.manifest = std::move(manifest);
  return {};
}

Status PatchProcedure::MatchManifest() {
  manifestFiles_.clear();
  manifestDeltas_.clear();
  if (!identity_.manifest) return {};
  manifestFiles_ = IndexManifestFiles(*identity_.manifest);
  for (const ManifestFile& file : identity_.manifest->files)
    for (std::size_t i = 0; i < file.deltas.size(); ++i) manifestDeltas_[file.DeltaPath(i)] = {&file, i};
  if (Status matched = MatchArchiveToManifest(archive_, *identity_.manifest); matched.Failed())
    return Fail(EString(("the patch data is damaged: " + matched.GetMessage()).c_str()));
  return {};
}

const PatchProcedure::ManifestDelta* PatchProcedure::DeltaAt(const std::string& path) const {
  auto delta = manifestDeltas_.find(path);
  return delta != manifestDeltas_.end() ? &delta->second : nullptr;
}

const ManifestFile* PatchProcedure::ManifestFileAt(const std::string& path) const {
  auto file = manifestFiles_.find(path);
  return file != manifestFiles_.end() ? file->second : nullptr;
}

Status PatchProcedure::CheckVersion() {
  if (!identity_.manifest || !installedVersion_ || identity_.manifest->AppliesTo(*installedVersion_)) return {};
  return Fail(EString(("the installed version is " + *installedVersion_ + "; this patch applies to " +
                       Listed(identity_.manifest->fromVersions) + " only")
                          .c_str()));
}

Status PatchProcedure::CheckManifestFiles(const EString& directory) {
  manifestPlan_ = ManifestPlan();
  if (!identity_.manifest) return {};
  if (Status checked = CheckGameAgainstManifest(directory, *identity_.manifest, manifestPlan_); checked.Failed())
    return Fail(checked);
  if (!manifestPlan_.modified.empty())
    return Fail(EString(("modified or damaged files, neither the version this patch replaces nor the one it brings: " +
                         Listed(manifestPlan_.modified))
                            .c_str()));
  if (!manifestPlan_.keptFiles.empty())
    Warn(EString(("warning: kept, as they are not the files the patch removes: " + Listed(manifestPlan_.keptFiles)).c_str()));
  if (!manifestPlan_.keptDirectories.empty())
    Warn(EString(("warning: kept, as they hold files the patch does not remove: " + Listed(manifestPlan_.keptDirectories))
                     .c_str()));
  return {};
}

Status PatchProcedure::CheckInstallerPayload(const Status& notFound, const char* path) {
  constexpr std::uint32_t identityLimit = 65536;
  if (resourceView_.OpenResource(patchResourceType, patchInfoResource, 0) == resultSuccess) {
    std::uint32_t size = resourceView_.GetLength();
    std::vector<std::uint8_t> text(size <= identityLimit ? size : 0);
    if (size > identityLimit || resourceView_.Read(text.data(), size) != size)
      return Fail(EString("the patch data is damaged: its identity cannot be read"));
    if (Status parsed = ParsePatchIdentity(text.data(), size, identity_); parsed.Failed())
      return Fail(EString(("the patch data is damaged: " + parsed.GetMessage()).c_str()));
  }
  // An archive too large for an image lies beside the installer, checked against its size and
  // digest before it is read; a missing one is patch data not found.
  if (identity_.side) {
    std::string side = platform::DirectoryOf(path) + identity_.side->name;
    if (sideFile_.Open(side.c_str(), openRead | openShareRead) != resultSuccess)
      return Fail(EString(("the patch data is not found: " + side + " cannot be opened").c_str()));
    std::uint32_t digest = 0;
    if (!identity_.digest || sideFile_.GetLength64() != identity_.side->size ||
        DigestOfFile(sideFile_, digest).Failed() || digest != *identity_.digest)
      return Fail(EString(("the patch data is damaged: " + side).c_str()));
    sideFile_.Seek64(0, FromBegin);
    return {};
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
  told_ += std::string(what.GetText()) + "\n";
  events_.Problem(what);
  return Status::Failure(what.GetText());
}

Status PatchProcedure::Fail(const Status& failure) { return Fail(EString(failure.GetMessage().c_str())); }

void PatchProcedure::Warn(const EString& what) {
  told_ += std::string(what.GetText()) + "\n";
  events_.Warning(what);
}

Status PatchProcedure::Walk(ArchiveVisitor& visitor) {
  const std::size_t told = problemsTold_;
  Status walked = ArchiveWalk(archive_).Run(visitor);
  // The walk's own refusal (a tree nested too deep) has not been told yet; a stop that the
  // player asked for is no problem to tell.
  if (walked.Failed() && problemsTold_ == told && !cancel_.load()) return Fail(walked);
  return walked;
}

void PatchProcedure::TellChecked(CheckPhase phase) {
  ++checked_.filesDone;
  events_.Checking(phase, checked_);
}

Status PatchProcedure::HaveBuffer() {
  if (buffer_.get() == nullptr) buffer_ = HeapBuffer(copyChunk);
  return buffer_.get() != nullptr ? Status() : Fail(EString("no memory for the copy buffer"));
}

std::unique_ptr<PatchProcedure::LevelLog> PatchProcedure::TakeCheckedLog(const EString& directory) {
  for (auto at = checkedLogs_.begin(); at != checkedLogs_.end(); ++at) {
    if ((*at)->Directory().Compare(directory.GetText()) != 0) continue;
    std::unique_ptr<LevelLog> log = std::move(*at);
    checkedLogs_.erase(at);
    return log;
  }
  return nullptr;
}

Status PatchProcedure::VerifyArchive(const EString& directory) {
  checkedLogs_.clear();
  manifestPlan_ = ManifestPlan();
  plan_.clear();
  if (Status buffer = HaveBuffer(); buffer.Failed()) return buffer;
  // The totals first, from the directory lists alone, so that the check can tell how far it has
  // come. A list that cannot be read here fails the archive's pass, which tells why.
  progress_ = PatchProgress();
  PatchTotals totals(progress_);
  ArchiveWalk(archive_).Run(totals);
  checked_ = progress_;
  // A run that stages afterwards keeps what the check decodes, as far as the bound allows.
  if (directory.GetLength() != 0 && !checkOnly_) StartKeeping();
  else StopKeeping();
  // The archive first, whole: a damaged archive is told as such whatever the game's state.
  events_.Checking(CheckPhase::patchData, checked_);
  VerifyVisitor archive(*this, EString());
  if (Status read = Walk(archive); read.Failed() || directory.GetLength() == 0) {
    StopKeeping();
    return read;
  }
  checked_ = progress_;
  events_.Checking(CheckPhase::gameFiles, checked_);
  // The staging's totals are what the game's pass plans to write: not the files that are new
  // already, nor the deltas for old contents the game does not hold.
  progress_.filesTotal = progress_.bytesTotal = 0;
  if (Status manifest = CheckManifestFiles(directory); manifest.Failed()) return manifest;
  VerifyVisitor game(*this, directory);
  if (Status checked = Walk(game); checked.Failed()) return checked;
  for (const std::string& made : manifestPlan_.makeDirectories)
    plan_.push_back({PlannedChange::Kind::newDirectory, ManifestTarget(directory, made)});
  for (const std::string& removed : manifestPlan_.removeFiles)
    plan_.push_back({PlannedChange::Kind::removedFile, ManifestTarget(directory, removed)});
  for (const std::string& removed : manifestPlan_.removeDirectories)
    plan_.push_back({PlannedChange::Kind::removedDirectory, ManifestTarget(directory, removed)});
  return game.CheckFreeSpace();
}

Status PatchProcedure::ReadEntryTo(EntrySink& sink, const FILE_INFO& info, const EString& where) {
  // A cancel stops the read between blocks.
  auto unlessCancelled = SinkOf([&](const std::uint8_t* bytes, std::uint32_t count) -> std::uint32_t {
    if (cancel_.load()) return 0;
    std::uint32_t taken = sink.Take(bytes, count);
    checked_.bytesDone += taken;
    if (taken == copyChunk) events_.Checking(CheckPhase::patchData, checked_);
    return taken;
  });
  DrainEnd end = DrainEntry(archive_, info.size, static_cast<std::uint8_t*>(buffer_.get()), copyChunk, unlessCancelled);
  if (end != DrainEnd::complete) {
    archive_.CloseEntry();
    if (cancel_.load()) return Status::Failure("cancelled");
    return Fail((end == DrainEnd::cutShort ? "the entry is cut short: " : "writing failed: ") + where);
  }
  if (archive_.CloseEntry() != resultSuccess) return Fail("the check value is wrong: " + where);
  return {};
}

std::uint32_t PatchProcedure::WriteStaged(PatchTransaction& transaction, Status& written, MorvinCL::CRC32Context* crc,
                                          const std::uint8_t* bytes, std::uint32_t count) {
  if (cancel_.load()) return 0;
  if (crc != nullptr) crc->Update(bytes, count);
  written = transaction.Write(bytes, count);
  if (written.Failed()) return 0;
  progress_.bytesDone += count;
  if (count == copyChunk) events_.Progress(progress_);
  return count;
}

Status PatchProcedure::StageEntry(const FILE_INFO& info, const std::string& path, const EString& directory,
                                  PatchTransaction& transaction, const ContentCheck* expected) {
  EString target = EString::CombinePath(directory, info.name);
  auto kept = kept_.find(path);
  if (kept != kept_.end() && kept->second.size == info.size) {
    // Proved by the check already (its check value passed): written from memory.
    if (Status begun = transaction.Begin(target); begun.Failed()) return Fail(begun);
    progress_.currentFile = target;
    events_.Progress(progress_);
    MorvinCL::CRC32Context crc;
    const auto* bytes = static_cast<const std::uint8_t*>(keptBlock_.get()) + kept->second.offset;
    Status written;
    for (std::uint32_t done = 0, count = 0; done < kept->second.size; done += count) {
      count = kept->second.size - done < copyChunk ? kept->second.size - done : copyChunk;
      if (WriteStaged(transaction, written, expected != nullptr ? &crc : nullptr, bytes + done, count) == 0)
        return written.Failed() ? Fail(written) : Status::Failure("cancelled");
    }
    return FinishStaged(target, expected, crc, transaction);
  }
  if (archive_.OpenEntry(info.name, password_, NAVIKArchive::decodeWhileReading) != resultSuccess)
    return Fail("cannot open the entry " + target);
  if (Status begun = transaction.Begin(target); begun.Failed()) {
    archive_.CloseEntry();
    return Fail(begun);
  }
  progress_.currentFile = target;
  events_.Progress(progress_);
  Status written;
  MorvinCL::CRC32Context crc;
  // Each block is written and told; a cancel stops the drain between blocks.
  auto sink = SinkOf([&](const std::uint8_t* bytes, std::uint32_t count) {
    return WriteStaged(transaction, written, expected != nullptr ? &crc : nullptr, bytes, count);
  });
  DrainEnd end = DrainEntry(archive_, info.size, static_cast<std::uint8_t*>(buffer_.get()), copyChunk, sink);
  if (end != DrainEnd::complete) {
    archive_.CloseEntry();
    if (cancel_.load()) return Status::Failure("cancelled");
    return written.Failed() ? Fail(written) : Fail("the entry is cut short: " + target);
  }
  if (archive_.CloseEntry() != resultSuccess) return Fail("the check value is wrong: " + target);
  return FinishStaged(target, expected, crc, transaction);
}

Status PatchProcedure::FinishStaged(const EString& target, const ContentCheck* expected,
                                    const MorvinCL::CRC32Context& crc, PatchTransaction& transaction) {
  // Raw entries carry no check value of their own: the manifest's is the proof.
  if (expected != nullptr && crc.GetValue() != expected->crc32)
    return Fail("the patch data is damaged: the content staged for " + target + " is not the one its manifest names");
  if (Status finished = transaction.Finish(); finished.Failed()) return Fail(finished);
  ++progress_.filesDone;
  events_.Progress(progress_);
  copied_.push_back(target);
  return {};
}

void PatchProcedure::StartKeeping() {
  StopKeeping();
  std::uint64_t room = progress_.bytesTotal < keptLimit_ ? progress_.bytesTotal : keptLimit_;
  if (room == 0) return;
  keptBlock_ = HeapBuffer(static_cast<std::uint32_t>(room));
  if (keptBlock_.get() != nullptr) keptRoom_ = static_cast<std::uint32_t>(room);
}

std::uint8_t* PatchProcedure::KeepRoom(std::uint64_t size) {
  if (keptBlock_.get() == nullptr || size > keptRoom_ - keptUsed_) return nullptr;
  return static_cast<std::uint8_t*>(keptBlock_.get()) + keptUsed_;
}

void PatchProcedure::Kept(const std::string& path, std::uint64_t size) {
  kept_[path] = KeptContent{keptUsed_, static_cast<std::uint32_t>(size)};
  keptUsed_ += static_cast<std::uint32_t>(size);
}

void PatchProcedure::StopKeeping() {
  kept_.clear();
  keptBlock_ = HeapBuffer();
  keptRoom_ = keptUsed_ = 0;
}

namespace {

// Why a delta did not rebuild its file, for the message.
const char* DeltaFault(delta::DeltaDecoder::Status status) {
  using Decoded = delta::DeltaDecoder::Status;
  switch (status) {
    case Decoded::notDelta: return "it is no delta";
    case Decoded::unknownVersion: return "it is of a delta format this installer does not read";
    case Decoded::truncated: return "it is cut short";
    case Decoded::checkFailed: return "its check value is wrong";
    case Decoded::wrongOldFile: return "the installed file is not the one it applies to";
    case Decoded::oldUnreadable: return "the installed file cannot be read";
    case Decoded::noMemory: return "there is not enough memory to apply it";
    default: break;
  }
  return "its instructions contradict its sizes";
}

// Whether `info` is a delta entry that says it makes the new content of `file`: then the
// archive's own check of what it rebuilds is the manifest's check too.
bool IsDeltaEntryOf(const FILE_INFO& info, const ManifestFile& file) {
  ContentCheck made;
  return GetDeltaEntryContent(info, made.size, made.crc32) && made == file.result;
}

// The installed file that the archive rebuilds the next delta entries from, for as long as
// this lives.
class DeltaBase {
 public:
  DeltaBase(NAVIKArchive& archive, delta::PositionalFile& base) : archive_(archive) { archive_.SetDeltaBase(&base); }
  ~DeltaBase() { archive_.SetDeltaBase(nullptr); }
  DeltaBase(const DeltaBase&) = delete;
  DeltaBase& operator=(const DeltaBase&) = delete;

 private:
  NAVIKArchive& archive_;
};

}  // namespace

Status PatchProcedure::CheckDelta(const FILE_INFO& info, const ManifestDelta& delta, const EString& where) {
  const ManifestFile& file = *delta.file;
  auto notForIt = [&] {
    return Fail("the patch data is damaged: the delta " + where + " is not for the contents its manifest names");
  };
  if (!IsDeltaEntryOf(info, file)) return notForIt();
  // Its bytes whole, without the old file; the old content its header names must be the one
  // the manifest names for it: a mix-up is damage, found here.
  delta::Header header;
  const delta::DeltaDecoder::Status status = CheckDeltaEntry(archive_, info.name, &header);
  if (status != delta::DeltaDecoder::Status::ended)
    return Fail("the patch data is damaged: the delta " + where + " is unusable: " + DeltaFault(status));
  if (ContentCheck{header.oldSize, header.oldCrc} != file.accepted[delta.index]) return notForIt();
  checked_.bytesDone += info.size;
  return {};
}

Status PatchProcedure::StageDelta(const FILE_INFO& info, const EString& target, const ManifestFile& file,
                                  PatchTransaction& transaction) {
  // The list was read again since the check: the entry must still make the manifest's content.
  if (!IsDeltaEntryOf(info, file))
    return Fail("the patch data is damaged: the delta for " + target + " is not for the content its manifest names");
  // The old file is read by position and stays in place until the commit, as every replaced
  // file does; others may read it meanwhile.
  ERawFile old;
  if (old.Open(target.GetText(), openRead | openShareRead) != resultSuccess) return Fail("cannot read " + target);
  delta::FilePositionalFile installed(&old);
  DeltaBase base(archive_, installed);
  auto unusable = [&] {
    return Fail("the patch data is damaged: the delta for " + target + " cannot rebuild it: " +
                DeltaFault(archive_.GetDeltaStatus()));
  };
  if (archive_.OpenEntry(info.name, password_, NAVIKArchive::decodeWhileReading) != resultSuccess) return unusable();
  if (Status begun = transaction.Begin(target); begun.Failed()) {
    archive_.CloseEntry();
    return Fail(begun);
  }
  progress_.currentFile = target;
  events_.Progress(progress_);
  Status written;
  // The rebuilt content streams into the staged file; a cancel stops it between blocks.
  auto sink = SinkOf([&](const std::uint8_t* bytes, std::uint32_t count) {
    return WriteStaged(transaction, written, nullptr, bytes, count);
  });
  DrainEnd end = DrainEntry(archive_, info.size, static_cast<std::uint8_t*>(buffer_.get()), copyChunk, sink);
  // The archive proves what the delta made: the delta ended intact, and the content's CRC-32
  // is the entry's, which is the manifest's.
  const bool proved = archive_.CloseEntry() == resultSuccess;
  if (end != DrainEnd::complete) {
    if (cancel_.load()) return Status::Failure("cancelled");
    if (written.Failed()) return Fail(written);
    return unusable();
  }
  if (!proved) {
    if (archive_.GetDeltaStatus() != delta::DeltaDecoder::Status::ended) return unusable();
    return Fail("the patch data is damaged: the content rebuilt for " + target + " is not the one its manifest names");
  }
  if (Status finished = transaction.Finish(); finished.Failed()) return Fail(finished);
  ++progress_.filesDone;
  events_.Progress(progress_);
  copied_.push_back(target);
  return {};
}

Status PatchProcedure::ApplyDirectory(const EString& directory) {
  // What the check kept is for this staging only.
  ForgetKept forget{*this};
  if (Status buffer = HaveBuffer(); buffer.Failed()) return buffer;
  PatchTransaction transaction(directory);
  copied_.clear();
  // The new directories first, so the walk stages into them (a file that becomes one moved aside
  // before it); the removals once it is done, a directory that becomes a file before the files
  // removed below it.
  for (const std::string& made : manifestPlan_.makeDirectories) {
    EString target = ManifestTarget(directory, made);
    if (manifestPlan_.IsSetAside(made))
      if (Status moved = transaction.SetAside(target); moved.Failed()) return Fail(moved);
    if (Status created = transaction.MakeDirectory(target); created.Failed()) return Fail(created);
  }
  ApplyVisitor visitor(*this, directory, transaction);
  Status staged = Walk(visitor);
  if (staged.IsOk()) staged = visitor.LevelFailure();
  for (const std::string& removed : manifestPlan_.removeDirectories) {
    if (staged.Failed()) break;
    if (!manifestPlan_.IsTurnedIntoFile(removed)) continue;
    if (Status noted = transaction.RemoveDirectoryForFile(ManifestTarget(directory, removed)); noted.Failed())
      staged = Fail(noted);
  }
  for (const std::string& removed : manifestPlan_.removeFiles) {
    if (staged.Failed()) break;
    if (manifestPlan_.IsSetAside(removed)) continue;
    if (Status noted = transaction.Remove(ManifestTarget(directory, removed)); noted.Failed()) staged = Fail(noted);
  }
  for (const std::string& removed : manifestPlan_.removeDirectories)
    if (!manifestPlan_.IsTurnedIntoFile(removed)) transaction.RemoveDirectoryWhenEmpty(ManifestTarget(directory, removed));
  checkedLogs_.clear();
  // A cancel is honoured up to here, while nothing has changed yet; a staging step that failed
  // after the player asked to stop failed because of it.
  stoppedByPlayer_ = cancel_.load();
  if (staged.Failed() || stoppedByPlayer_) return staged.Failed() ? staged : Status::Failure("cancelled");
  // Past this point the run is no longer cancelled: the commit is short and finishes.
  if (Status committed = transaction.Commit(); committed.Failed()) return Fail(committed);
  for (const EString& target : copied_) events_.FileCopied(target);
  return {};
}

std::optional<std::string> PatchProcedure::ReadInstalledVersion() {
  ERegistryKey key;
  if (key.Open(platform::registryLocalMachine, identity_.key.c_str(), platform::keyQueryValue) != resultSuccess)
    return std::nullopt;
  EString version = key.ReadString("DisplayVersion", "");
  key.Close();
  if (version.GetLength() == 0) return std::nullopt;
  return std::string(version.GetText());
}

std::string PatchProcedure::TargetVersion() const {
  if (identity_.manifest && !identity_.manifest->toVersion.empty()) return identity_.manifest->toVersion;
  return identity_.version;
}

void PatchProcedure::SetDisplayVersion(const char* version) {
  ERegistryKey key;
  if (key.Open(platform::registryLocalMachine, identity_.key.c_str(), platform::keySetValue) == resultSuccess)
    key.WriteString("DisplayVersion", version);
  key.Close();
}

PatchOutcome PatchProcedure::ApplyTo(const EString& location) {
  // The contents the check keeps for the staging go with the run, whichever way it ends.
  ForgetKept forget{*this};
  // A relative directory is made absolute first: the logs name directories by full paths.
  std::string full = platform::FullPathName(location.GetText());
  EString directory(full.empty() ? location.GetText() : full.c_str());
  if (directory.GetLength() > 0 && !directory.EndsInSeparator()) directory += platform::PathSeparator();
  // One run at a time: the lock is held until the run returns, and before the journal is read.
  // A check writes nothing, not even the lock.
  RunLock lock;
  if (Status locked = checkOnly_ ? Status() : lock.Take(directory); locked.Failed()) {
    Fail(locked);
    return PatchOutcome::failed;
  }
  // A run cut off in its commit is undone before anything else; a journal that cannot be
  // trusted stops the run before anything is written.
  std::optional<PatchJournal> journal;
  if (Status read = PatchTransaction::ReadJournal(directory, journal); read.Failed()) {
    Fail(read);
    return PatchOutcome::failed;
  }
  bool rolledBack = false;
  if (journal && checkOnly_) {
    // The check looks at the game as it is; the run would first undo what the journal names.
    if (journal->state == PatchJournal::State::committing)
      Warn("warning: an interrupted patch run was found; the run would undo it first");
    journal.reset();
  }
  if (journal) {
    if (Status recovered = PatchTransaction::Recover(directory, *journal, rolledBack); recovered.Failed()) {
      Fail(recovered);
      return PatchOutcome::failed;
    }
  }
  if (rolledBack) Warn("an interrupted patch run was found and undone; the game's files are as they were before it");
  if (!archiveOpen_ && OpenPatchArchive().Failed()) return PatchOutcome::dataNotFound;
  if (CheckVersion().Failed()) return PatchOutcome::wrongVersion;
  // Nothing is written before the whole archive and the game have been checked.
  // A check that failed after the player asked to stop failed because of it.
  if (VerifyArchive(directory).Failed()) return cancel_.load() ? PatchOutcome::cancelled : PatchOutcome::failed;
  if (cancel_.load()) return PatchOutcome::cancelled;
  if (checkOnly_) return PatchOutcome::applied;
  // What an earlier run left goes only now, and only what carries its token.
  if (journal) {
    if (Status cleaned = PatchTransaction::RemoveLeftovers(directory, *journal); cleaned.Failed()) {
      Fail(cleaned);
      return PatchOutcome::failed;
    }
    // The directories it made for nothing are gone again, and this run makes them anew.
    if (identity_.manifest && !journal->made.empty()) PlanDirectoriesAgain(directory, *identity_.manifest, manifestPlan_);
  }
  stoppedByPlayer_ = false;
  if (ApplyDirectory(directory).IsOk()) return PatchOutcome::applied;
  return stoppedByPlayer_ ? PatchOutcome::cancelled : PatchOutcome::failed;
}

std::string PatchProcedure::ResultMessage(PatchOutcome outcome) const {
  if (outcome == PatchOutcome::cancelled) return std::string();
  std::string message = OutcomeMessage(outcome, identity_.title);
  // What the run told follows, one line each, without the last line's end.
  if (!told_.empty()) message.append("\n").append(told_, 0, told_.size() - 1);
  return message;
}

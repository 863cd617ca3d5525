#pragma once
// The patch run itself, shared by patch.exe and `navik apply`: find the install directory,
// open the archive carried by the installer, copy the archive's tree into the directory (with
// the uninstall-log bookkeeping of every level) and record the new version.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/PatchEvents.h"
#include "app/ManifestCheck.h"
#include "app/PatchIdentity.h"
#include "archive/NAVIKArchive.h"

class EntrySink;
namespace MorvinCL {
class CRC32Context;
}
class ArchiveVisitor;
class PatchTransaction;
#include "runtime/HeapBuffer.h"
#include "runtime/Status.h"
#include "system/EBufferedFile.h"
#include "system/ERawFile.h"
#include "system/EXEImageFileObject.h"
#include "text/EString.h"

// Outcomes of a run, also the exit codes of the unattended installer.
enum class PatchOutcome : int {
  applied = 0,
  notInstalled = 1,
  dataNotFound = 2,
  failed = 3,
  wrongVersion = 4,  // the installed version is not one the patch applies to; nothing changed
  cancelled = 5,     // the player stopped the run before anything changed (never from /S)
};

// One change of a run, or of a run that only checks, by the full path it concerns.
struct PlannedChange {
  enum class Kind { newFile, changedFile, rebuiltFile, leftAlone, removedFile, newDirectory, removedDirectory };
  Kind kind;
  EString path;
};
// The word a listing gives the kind.
const char* PlannedChangeWord(PlannedChange::Kind kind);

// The message shown for an outcome, naming the game by `title` (the identity's, once the patch
// data is open), and the icon of its message box.
std::string OutcomeMessage(PatchOutcome outcome, const std::string& title);
std::uint32_t OutcomeIcon(PatchOutcome outcome);

// One run of the patch. It tells what it does to `events`, which it holds, never owns.
class PatchProcedure {
 public:
  explicit PatchProcedure(PatchEvents& events);
  // Closes the archive (and an entry still open), then the resource view, then the exe file.
  ~PatchProcedure();
  PatchProcedure(const PatchProcedure&) = delete;
  PatchProcedure& operator=(const PatchProcedure&) = delete;

  // The install directory from the game's uninstall key, ending in a separator; empty when the
  // game is not installed.
  EString GetInstallLocation();
  // Opens the archive inside the running executable, at its root, with the installer's
  // identity; fails before anything is written when the archive's digest does not match.
  Status OpenPatchArchive();
  // Opens the archive inside the installer image at `path` (with its identity and digest, as
  // above), or the bare archive file at `path`, at its root.
  Status OpenPatchArchive(const char* path);
  // Whom the patch is for: the defaults, or what the installer's identity resource says once
  // the archive was opened.
  const PatchIdentity& GetIdentity() const { return identity_; }
  // Walks the tree below the archive's current directory without writing anything: every name
  // is checked, every entry opened, read to its end and closed with its check value. With a
  // target `directory` (ending in a separator) the game is checked as well: every target
  // directory present and writable, every file to be replaced replaceable now, every level's
  // "uninst.log" open for update; a log that does not read whole is told as a warning.
  Status VerifyArchive(const EString& directory = EString());
  // Copies the archive's current directory into `directory` (ending in a separator) as one
  // transaction: every file and changed uninstall log staged first, then all moved into place;
  // a failure leaves the directory as it was.
  Status ApplyDirectory(const EString& directory);
  // The password of enciphered entries (not copied: it must outlive the run); null, the
  // default, leaves BSHF entries to the library's default password.
  void SetPassword(const char* password) { password_ = password; }
  // The open archive, at its root between runs.
  NAVIKArchive& GetArchive() { return archive_; }

  // Stores `version` as the uninstall key's "DisplayVersion"; a failure is silent.
  void SetDisplayVersion(const char* version);
  // The uninstall key's "DisplayVersion": what the game says it is; none when it says nothing.
  std::optional<std::string> ReadInstalledVersion();
  // The version the game is at, for a patch whose manifest names the versions it applies to;
  // none leaves the file checks alone to decide.
  void SetInstalledVersion(std::optional<std::string> version) { installedVersion_ = std::move(version); }
  // The version the patch makes: its manifest's, else the identity's.
  std::string TargetVersion() const;
  // Makes ApplyTo check the game and plan its changes without writing anything: no lock, no
  // journal acted on, nothing staged.
  void SetCheckOnly(bool checkOnly) { checkOnly_ = checkOnly; }
  // What the last check of a game found the run will change, in the order of the run.
  const std::vector<PlannedChange>& GetPlan() const { return plan_; }

  // The run once the install location is known: finishes the rollback of an interrupted run,
  // opens the installer's own archive unless one is open already, checks it and the game,
  // applies it to `location` (not empty; a relative one is made absolute). The version is left
  // to the caller.
  PatchOutcome ApplyTo(const EString& location);

  // The outcome's message followed by what the run told (the reason of a failure, the warnings
  // of an applied run), one line each; empty for a cancelled run.
  std::string ResultMessage(PatchOutcome outcome) const;

  // The archive's check of a run that stages afterwards keeps the contents it proved, as many
  // whole entries as this many bytes hold (64 MiB unless a test sets it), so that the staging
  // writes them without decoding them a second time (the decoding is most of a run's processor
  // time). The rest, and all when the heap refuses the block, is decoded again while staging.
  void SetKeptLimit(std::uint32_t bytes) { keptLimit_ = bytes; }

  // Asks a run on another thread to stop. Honoured while files are being staged (nothing has
  // changed yet); once the commit has begun the run finishes.
  void RequestCancel() { cancel_.store(true); }

 private:
  class VerifyVisitor;
  class ApplyVisitor;
  class LevelLog;

  Status OpenArchiveIn(const char* path, bool bareArchiveAllowed);
  // Stages the entry `info` (at the manifest path `path`) for `directory`; success when the
  // staged file holds it whole and, when `expected` is given, that content. A content the check
  // kept is written from memory; any other is decoded from the archive.
  Status StageEntry(const FILE_INFO& info, const std::string& path, const EString& directory,
                    PatchTransaction& transaction, const ContentCheck* expected);
  // The end of staging a file: its content against `expected` (by `crc`, the CRC-32 of what
  // was written), the staged file closed and told.
  Status FinishStaged(const EString& target, const ContentCheck* expected, const MorvinCL::CRC32Context& crc,
                      PatchTransaction& transaction);
  // Writes one block of a staged file and tells it, adding it to `crc` when given; 0 when the
  // player stopped the run or the write failed (then `written` says why).
  std::uint32_t WriteStaged(PatchTransaction& transaction, Status& written, MorvinCL::CRC32Context* crc,
                            const std::uint8_t* bytes, std::uint32_t count);
  // A delta the manifest names: the file it rebuilds, and from which of its old contents.
  struct ManifestDelta {
    const ManifestFile* file = nullptr;
    std::size_t index = 0;
  };
  // The manifest's delta at the "\"-joined `path`, or null.
  const ManifestDelta* DeltaAt(const std::string& path) const;
  // Reads the delta entry `info` (at `where`) whole without the old file: damaged patch data
  // unless it is a delta, intact, and for the old and new content the manifest names.
  Status CheckDelta(const FILE_INFO& info, const ManifestDelta& delta, const EString& where);
  // Stages the file `target` rebuilt by the delta entry `info` from the file there now;
  // success when the staged file holds the content the manifest names.
  Status StageDelta(const FILE_INFO& info, const EString& target, const ManifestFile& file,
                    PatchTransaction& transaction);
  // Reads the manifest beside the bare archive at `path`, when there is one.
  Status ReadManifestBeside(const char* path);
  // Once the archive is open: its files must be the manifest's.
  Status MatchManifest();
  // The installed version against the versions the manifest accepts.
  Status CheckVersion();
  // The game against the manifest: modified files fail the run, files and directories the
  // patch will not remove are warned about.
  Status CheckManifestFiles(const EString& directory);
  // The manifest's file at the "\"-joined `path`, or null.
  const ManifestFile* ManifestFileAt(const std::string& path) const;
  // Reads the open entry to its end into `sink` and closes it, telling the check's progress;
  // success when every byte arrived and the check value passed.
  Status ReadEntryTo(EntrySink& sink, const FILE_INFO& info, const EString& where);
  // Reads the identity resource of the open image when it has one, then selects the archive
  // resource, or opens the side archive beside the image at `path` when the identity names
  // one, and checks it against the identity's digest.
  Status CheckInstallerPayload(const Status& notFound, const char* path);
  // Tells the front end why the run fails; the failure. The second form tells the failure of a
  // step that speaks Status (the transaction, the journal, the lock) in that step's own words.
  Status Fail(const EString& what);
  Status Fail(const Status& failure);
  void Warn(const EString& what);
  // Walks the archive from its current directory with `visitor`, telling the front end about
  // a failure of the walk itself as well.
  Status Walk(ArchiveVisitor& visitor);
  // The log the check read for the level at `directory`, handed over to the staging; null when
  // the check read none there.
  std::unique_ptr<LevelLog> TakeCheckedLog(const EString& directory);
  Status HaveBuffer();
  // Makes the block for the contents the check will keep (see SetKeptLimit): the smaller of the
  // bound and the archive's bytes. Without a block nothing is kept.
  void StartKeeping();
  // Room in the block for an entry of `size` bytes, reserved; null when it does not fit.
  std::uint8_t* KeepRoom(std::uint64_t size);
  // The entry whose content was written to the last room reserved passed its check; it is kept
  // under `path` (its manifest path).
  void Kept(const std::string& path, std::uint64_t size);
  // Frees the block and forgets what was kept.
  void StopKeeping();
  // Forgets what was kept as its scope ends.
  struct ForgetKept {
    PatchProcedure& run;
    ~ForgetKept() { run.StopKeeping(); }
  };
  // One more file checked in `phase`, told.
  void TellChecked(CheckPhase phase);
  // The game's pass plans to stage one more file of `size` bytes: the staging's totals.
  void Plans(std::uint64_t size) {
    ++progress_.filesTotal;
    progress_.bytesTotal += size;
  }

  PatchEvents& events_;
  PatchIdentity identity_;
  ERawFile exeFile_;
  EXEImageFileObject resourceView_;
  ERawFile sideFile_;  // the archive beside the installer, when the identity names one
  // A read window in front of the archive's bytes: the container reads many small record heads.
  std::optional<EBufferedFile> window_;
  NAVIKArchive archive_;
  bool archiveOpen_ = false;
  const char* password_ = nullptr;
  std::size_t problemsTold_ = 0;
  std::string told_;  // the problems and warnings told, one line each
  PatchProgress progress_;
  PatchProgress checked_;        // how far the check has come
  std::vector<EString> copied_;  // the files staged by the run, told once they are in place
  std::atomic<bool> cancel_{false};
  bool stoppedByPlayer_ = false;  // the last run ended on a cancel, before its commit
  // The 64 KiB copy buffer, on the library heap, made by the first check or apply.
  HeapBuffer buffer_;
  // The logs the last check of a game read, until the staging takes them.
  std::vector<std::unique_ptr<LevelLog>> checkedLogs_;
  std::optional<std::string> installedVersion_;
  bool checkOnly_ = false;
  ManifestPlan manifestPlan_;  // what the last check found, for a patch with a manifest
  ManifestFiles manifestFiles_;  // the manifest's files, once the archive is open
  std::map<std::string, ManifestDelta> manifestDeltas_;  // its deltas by their paths
  std::vector<PlannedChange> plan_;
  // The contents the check kept for the staging (see SetKeptLimit), by their manifest paths.
  struct KeptContent {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  std::uint32_t keptLimit_ = 64u << 20;
  HeapBuffer keptBlock_;
  std::uint32_t keptRoom_ = 0;  // the block's size
  std::uint32_t keptUsed_ = 0;  // its bytes reserved so far
  std::unordered_map<std::string, KeptContent> kept_;
};

#pragma once
// The patch run itself, shared by patch.exe and `navik apply`: find the install directory,
// open the archive carried by the installer, copy the archive's tree into the directory (with
// the uninstall-log bookkeeping of every level) and record the new version.
#include <atomic>
#include <cstdint>
#include <optional>

#include "archive/NAVIKArchive.h"

class ArchiveVisitor;
#include "runtime/Status.h"
#include "system/EBufferedFile.h"
#include "system/ERawFile.h"
#include "system/EXEImageFileObject.h"
#include "text/EString.h"

// The game's title, the version this patch brings and the game's uninstall key under
// HKEY_LOCAL_MACHINE (all in the system code page).
inline constexpr const char* patchGameTitle = "ネムリカ";
inline constexpr const char* patchVersion = "1.01";
inline constexpr const char* patchUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ネムリカ";

// Outcomes of a run, also the exit codes of the unattended installer.
enum class PatchOutcome : int {
  applied = 0,
  notInstalled = 1,
  dataNotFound = 2,
  failed = 3,
  cancelled = 4,  // the player stopped the run before anything changed (never from /S)
};

// How far a run has come; told while files are being staged.
struct PatchProgress {
  std::uint64_t filesDone = 0;
  std::uint64_t filesTotal = 0;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;
  EString currentFile;  // full path of the file being written
};

// The message shown for an outcome and its icon style (error 0x10, information 0x40). A
// cancelled run has no message: the player knows why it stopped.
const char* PatchOutcomeMessage(PatchOutcome outcome);
std::uint32_t PatchOutcomeIcon(PatchOutcome outcome);

class PatchProcedure {
 public:
  PatchProcedure() = default;
  // Closes the archive (and an entry still open), then the resource view, then the exe file.
  virtual ~PatchProcedure();
  PatchProcedure(const PatchProcedure&) = delete;
  PatchProcedure& operator=(const PatchProcedure&) = delete;

  // The install directory from the game's uninstall key, ending in a separator; empty when the
  // game is not installed.
  EString GetInstallLocation();
  // Opens the archive inside the running executable, at its root.
  Status OpenPatchArchive();
  // Opens the archive inside the installer image at `path`, or the bare archive file at
  // `path`, at its root.
  Status OpenPatchArchive(const char* path);
  // Walks the tree below the archive's current directory without writing anything: every name
  // is checked, every entry opened, read to its end and closed with its check value.
  Status VerifyArchive();
  // Copies the archive's current directory into `directory` (ending in a separator), level by
  // level, and records the copied files in each level's uninstall log.
  Status ApplyDirectory(const EString& directory);
  // The password of enciphered entries (not copied: it must outlive the run); null, the
  // default, leaves BSHF entries to the library's default password.
  void SetPassword(const char* password) { password_ = password; }
  // The open archive, at its root between runs.
  NAVIKArchive& GetArchive() { return archive_; }

  // Stores `version` as the uninstall key's "DisplayVersion"; a failure is silent.
  void SetDisplayVersion(const char* version);

  // The run once the install location is known: opens the installer's own archive unless one
  // is open already, verifies it, applies it to `location` (not empty, ending in a separator).
  // The version is left to the caller.
  PatchOutcome ApplyTo(const EString& location);

  // Asks a run on another thread to stop. Honoured while files are being staged (nothing has
  // changed yet); once the commit has begun the run finishes.
  void RequestCancel() { cancel_.store(true); }

 protected:
  // Told as the run goes on, from the thread that runs it (at least once per file, and at
  // most every 64 KiB of a large file).
  virtual void OnProgress(const PatchProgress& /*progress*/) {}
  // Told after each file was moved into place, with its full path.
  virtual void OnFileCopied(const EString& /*path*/) {}
  // Told why a run fails, for front ends that can say more than the outcome's message.
  virtual void OnProblem(const EString& /*what*/) {}

 private:
  class VerifyVisitor;
  class ApplyVisitor;

  Status OpenArchiveIn(const char* path, bool bareArchiveAllowed);
  // Copies the open entry `info` into `directory`; success when the target holds it whole.
  Status CopyEntry(const FILE_INFO& info, const EString& directory);
  // Reads the open entry to its end into `target` (null: nowhere) and closes it; success when
  // every byte arrived and the check value passed.
  Status ReadEntryTo(const FILE_INFO& info, ERawFile* target, const EString& where);
  // Tells the front end why the run fails; the failure.
  Status Fail(const EString& what);
  // Walks the archive from its current directory with `visitor`, telling the front end about
  // a failure of the walk itself as well.
  Status Walk(ArchiveVisitor& visitor);
  Status HaveBuffer();
  // True once a requested cancel is honoured: never after the first target was replaced.
  bool StopsHere();

  ERawFile exeFile_;
  EXEImageFileObject resourceView_;
  // A read window in front of the archive's bytes: the container reads many small record heads.
  std::optional<EBufferedFile> window_;
  NAVIKArchive archive_;
  bool archiveOpen_ = false;
  const char* password_ = nullptr;
  std::size_t problemsTold_ = 0;
  std::uint8_t* buffer_ = nullptr;  // the 64 KiB copy buffer, on the library heap
  PatchProgress progress_;
  bool committing_ = false;  // a target has been replaced: the run no longer stops halfway
  bool cancelled_ = false;
  std::atomic<bool> cancel_{false};
};

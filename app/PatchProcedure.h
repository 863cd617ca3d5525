#pragma once
// The patch run itself, shared by patch.exe and `navik apply`: find the install directory,
// open the archive carried by the installer, copy the archive's tree into the directory (with
// the uninstall-log bookkeeping of every level) and record the new version.
#include <cstdint>
#include <optional>

#include "app/PatchIdentity.h"
#include "archive/NAVIKArchive.h"

class ArchiveVisitor;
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
};

// The message shown for an outcome and its icon style (error 0x10, information 0x40).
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
  // Opens the archive inside the running executable, at its root, with the installer's
  // identity; fails before anything is written when the archive's digest does not match.
  Status OpenPatchArchive();
  // Opens the archive inside the installer image at `path` (with its identity and digest, as
  // above), or the bare archive file at `path`, at its root.
  Status OpenPatchArchive(const char* path);
  // Whom the patch is for: the defaults, or what the installer's identity resource says once
  // the archive was opened.
  const PatchIdentity& GetIdentity() const { return identity_; }
  // The message of an outcome, naming the game of this identity.
  std::string OutcomeMessage(PatchOutcome outcome) const;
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

 protected:
  // Told after each file was moved into place, with its full path.
  virtual void OnFileCopied(const EString& /*path*/) {}
  // Told why a run fails, for front ends that can say more than the outcome's message.
  virtual void OnProblem(const EString& /*what*/) {}

 private:
  class VerifyVisitor;
  class ApplyVisitor;

  Status OpenArchiveIn(const char* path, bool bareArchiveAllowed);
  // Reads the identity resource of the open image when it has one, then selects the archive
  // resource and checks it against the identity's digest.
  Status CheckInstallerPayload(const Status& notFound);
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

  PatchIdentity identity_;
  ERawFile exeFile_;
  EXEImageFileObject resourceView_;
  // A read window in front of the archive's bytes: the container reads many small record heads.
  std::optional<EBufferedFile> window_;
  NAVIKArchive archive_;
  bool archiveOpen_ = false;
  const char* password_ = nullptr;
  std::size_t problemsTold_ = 0;
  std::uint8_t* buffer_ = nullptr;  // the 64 KiB copy buffer, on the library heap
};

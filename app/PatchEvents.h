#pragma once
// What a patch run tells its front end as it goes: the dialog, the unattended run's log,
// `navik apply` and the tests each listen in their own way. The run holds its listener by
// reference; the listener outlives the run. Every call comes from the thread that runs the
// patch, and none can stop the run: a front end that wants it stopped asks the run to cancel.
#include <cstdint>

#include "text/EString.h"

// How far a run has come; told while the patch is checked and while files are being staged.
struct PatchProgress {
  std::uint64_t filesDone = 0;
  std::uint64_t filesTotal = 0;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;
  // The full path of the file being written; while the patch data is checked, the entry's path
  // inside it.
  EString currentFile;
};

// The checks before anything is written, in their order.
enum class CheckPhase {
  patchData,  // every entry of the patch read to its end and its check value tested
  gameFiles,  // the game's directories, files and logs checked for what the staging will need
};

class PatchEvents {
 public:
  virtual ~PatchEvents() = default;
  // A file is in place, by its full path: told after the commit, once per file.
  virtual void FileCopied(const EString& /*path*/) {}
  // Why the run fails, for front ends that can say more than the outcome's message.
  virtual void Problem(const EString& /*what*/) {}
  // What a run that goes on wants the player to know (a log left as it was, an interrupted run
  // rolled back).
  virtual void Warning(const EString& /*what*/) {}
  // How far the run has come: at least once per file, and at most every 64 KiB of a large file.
  virtual void Progress(const PatchProgress& /*progress*/) {}
  // How far the check before any write has come: told as each phase begins, then once per file
  // and, reading the patch data, at most every 64 KiB of a large file. The totals are the whole
  // patch's from the first tell on; the game's phase counts files only.
  virtual void Checking(CheckPhase /*phase*/, const PatchProgress& /*progress*/) {}
};

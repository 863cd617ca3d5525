#pragma once
// The changes of one patch run as one transaction: every new file is first staged beside its
// target under a temporary name ("~patch....tmp"), then all are moved into place together. Each
// replaced file keeps its old version under a backup name until the whole commit succeeded, and
// a journal in the game directory tells a later run how to put the old versions back should the
// commit be cut off (a crash, a power cut).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/File.h"
#include "runtime/Status.h"
#include "text/EString.h"

class PatchTransaction {
 public:
  // `gameDirectory` (ending in a separator) keeps the journal while a commit runs.
  explicit PatchTransaction(const EString& gameDirectory);
  // Removes whatever is still staged; a committed transaction has nothing left.
  ~PatchTransaction();
  PatchTransaction(const PatchTransaction&) = delete;
  PatchTransaction& operator=(const PatchTransaction&) = delete;

  // Starts staging the new content of `target` in a temporary file beside it; the file stays
  // open for Write until Finish.
  Status Begin(const EString& target);
  // Appends to the file being staged; a failed or short write fails.
  Status Write(const void* bytes, std::uint32_t count);
  // Closes the staged file; a failed close (data the OS could not write) fails.
  Status Finish();

  // Makes the staged files durable, then moves each over its target. Fails with every target as it was before (old
  // files back, new ones removed); a rollback that the OS refuses is left in the journal for
  // the next run.
  Status Commit();
  // The targets, in the order they were staged.
  std::vector<EString> Targets() const;

  // Finishes the rollback that a journal left in `gameDirectory` describes; `rolledBack` tells
  // whether there was one to finish. Fails when the OS refuses a step (the journal stays).
  static Status Recover(const EString& gameDirectory, bool& rolledBack);
  // Removes the temporary and backup files that a run stopped before or after its commit left in
  // `directory` (ending in a separator). Call it after Recover.
  static void RemoveLeftovers(const EString& directory);

 private:
  struct Staged {
    std::string target;
    std::string staged;  // the temporary file with the new content
    std::string backup;  // the old version during the commit; empty for a new file
    bool backedUp = false;
    bool placed = false;
  };

  Status WriteJournal();
  // Puts back the old version of every placed target, the last first; false when a step failed.
  bool RollBack();

  std::string journal_;
  std::vector<Staged> staged_;
  platform::FileHandle open_ = platform::invalidFileHandle;  // the file being staged
};

#pragma once
// The changes of one patch run as one transaction: every new file is first staged beside its
// target, then all are moved into place together. Each replaced file keeps its old version under
// a backup name until the whole commit succeeded, and the journal in the game directory tells a
// later run how to put the old versions back should the commit be cut off (a crash, a power
// cut). The journal is written before the first file is staged and names every file of the run
// by the run's random token, so a later run removes only what provably was a run's own; the
// commit point is the journal turning "committed". Directories the run creates are made while
// staging and removed again, when empty, by a run that does not reach the commit point; files the
// run removes are moved aside like replaced ones and deleted with the backups after it. A file
// that becomes a directory is moved aside while staging, before its directory is made, and put
// back by a run that does not reach the commit point; a directory that becomes a file is removed
// in the commit, after the files in it and before the file takes its place.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/PatchJournal.h"
#include "platform/File.h"
#include "runtime/Status.h"
#include "text/EString.h"

class PatchTransaction {
 public:
  // `gameDirectory` (ending in a separator) keeps the journal; every target lies below it.
  explicit PatchTransaction(const EString& gameDirectory);
  // Removes whatever is still staged, then the journal once nothing of the run is left.
  ~PatchTransaction();
  PatchTransaction(const PatchTransaction&) = delete;
  PatchTransaction& operator=(const PatchTransaction&) = delete;

  // Starts staging the new content of `target` (below the game directory) in a file beside it;
  // the file stays open for Write until Finish.
  Status Begin(const EString& target);
  // Appends to the file being staged; a failed or short write fails.
  Status Write(const void* bytes, std::uint32_t count);
  // Closes the staged file; a failed close (data the OS could not write) fails.
  Status Finish();
  // Creates the directory `path` (below the game directory, not there yet; its parent there or
  // made before it) while staging.
  Status MakeDirectory(const EString& path);
  // Moves the file `target` (below the game directory) aside now, so that MakeDirectory can make
  // a directory of its name; it is deleted after the commit, else put back.
  Status SetAside(const EString& target);
  // Removes the directory `path` (below the game directory) in the commit, after the removed
  // files in it and before the new files are placed, for a file of its name. Every such
  // directory is named before the files removed below it, children first.
  Status RemoveDirectoryForFile(const EString& path);
  // Removes the file `target` (below the game directory) with the commit.
  Status Remove(const EString& target);
  // Removes the directory `path` after the commit when it is empty by then.
  void RemoveDirectoryWhenEmpty(const EString& path) { emptied_.emplace_back(path.GetText()); }

  // Makes the staged files durable, then moves each over its target. Fails with every target as
  // it was before (old files back, new ones removed); a rollback that the OS refuses is left in
  // the journal for the next run.
  Status Commit();

  // The journal a run left in `gameDirectory`, if there is one. Fails, acting on nothing, when it
  // cannot be read whole or speaks of anything outside the game (a path through a link).
  static Status ReadJournal(const EString& gameDirectory, std::optional<PatchJournal>& journal);
  // Puts back the old versions that a journal cut off in its commit describes; `rolledBack`
  // tells whether there was a commit to undo. Fails when the OS refuses a step (the journal
  // stays); afterwards the journal only names leftovers.
  static Status Recover(const EString& gameDirectory, PatchJournal& journal, bool& rolledBack);
  // Removes the files that carry the journal's token from the directories it lists, then the
  // journal itself; fails (keeping the journal) when one cannot be removed.
  static Status RemoveLeftovers(const EString& gameDirectory, const PatchJournal& journal);

 private:
  struct Staged {
    std::string target;
    std::string staged;  // the file with the new content
    std::string backup;  // the old version during the commit; empty for a new file
    bool backedUp = false;
    bool placed = false;  // for a removal: moved aside; for a directory: removed
    bool directory = false;
  };

  // Starts the journal ("staging") under a new token.
  Status StartJournal();
  // The path of `target` below the game directory; fails for one outside it.
  Status Inside(const EString& target, PatchJournal::Path& path) const;
  // Adds the journal line `line` and makes it durable.
  Status Append(const std::string& line);
  // After the commit: removes the directories that the removals emptied.
  void RemoveEmptiedDirectories();
  // Notes the directory `path` in the journal unless it is there already.
  Status NoteDirectory(const PatchJournal::Path& path);
  // Replaces the journal with its text in `state`, whole or not at all.
  Status Rewrite(PatchJournal::State state);
  // Puts back the old version of every placed target, the last first; false when a step failed.
  bool RollBack();
  // The index that names the run's next file.
  std::uint32_t NextIndex() { return nextIndex_++; }


  EString game_;
  std::string journalPath_;
  PatchJournal journal_;
  bool journalOpen_ = false;  // the journal exists and speaks for this run
  platform::FileHandle journalHandle_ = platform::invalidFileHandle;  // open while staging
  std::vector<Staged> staged_;
  std::vector<Staged> setAside_;  // files moved aside for directories of their names
  std::uint32_t nextIndex_ = 0;
  std::vector<std::string> emptied_;  // the directories to remove after the commit
  platform::FileHandle open_ = platform::invalidFileHandle;  // the file being staged
};

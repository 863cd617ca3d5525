#include "app/PatchTransaction.h"

#include <algorithm>
#include <cstring>

#include "app/ReservedNames.h"
#include "platform/Directory.h"

namespace {

// A journal above this is no journal of ours: one line per file of a patch is far less.
constexpr std::uint64_t journalLimit = 64ull << 20;

// Every byte of `text` into `handle`.
bool WriteAll(platform::FileHandle handle, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    std::uint32_t wrote =
        platform::WriteFile(handle, text.data() + done, static_cast<std::uint32_t>(text.size() - done));
    if (wrote == 0) return false;
    done += wrote;
  }
  return true;
}

std::string NewToken() {
  unsigned char bytes[8];
  if (!platform::RandomBytes(bytes, sizeof bytes)) return {};
  std::string token;
  for (unsigned char byte : bytes) {
    token += "0123456789abcdef"[byte >> 4];
    token += "0123456789abcdef"[byte & 15];
  }
  return token;
}

// Replaces the journal of `game` with `text`, whole or not at all: a draft named by the token is
// written and flushed, then moved over the journal.
bool PutJournal(const EString& game, const std::string& token, const std::string& text) {
  std::string draft = std::string(game.GetText()) + JournalDraftName(token);
  std::string journal = std::string(game.GetText()) + journalFileName;
  // A draft of a run stopped while writing one carries the token of this journal: it is ours.
  if (platform::FileExists(draft)) platform::RemoveFile(draft.c_str());
  if (!platform::CreateNewFile(draft.c_str())) return false;
  platform::FileOpenOptions writing;
  writing.write = true;
  platform::FileHandle handle = platform::OpenFile(draft.c_str(), writing);
  bool written = handle != platform::invalidFileHandle && WriteAll(handle, text) && platform::FlushFile(handle);
  written = platform::CloseFile(handle) && written;
  if (written && platform::MoveFileOver(draft.c_str(), journal.c_str())) return true;
  platform::RemoveFile(draft.c_str());
  return false;
}

// The directory of a target of the journal (ending in a separator) and its file names.
struct TargetFiles {
  std::string target, staged, backup;
};
TargetFiles FilesOf(const EString& game, const PatchJournal& journal, const PatchJournal::Target& target) {
  PatchJournal::Path directory = journal.FilesDirectory(target);
  std::string in = PatchJournal::Locate(game, directory).GetText();
  if (!directory.empty()) in += platform::PathSeparator();
  return {PatchJournal::Locate(game, target.path).GetText(), in + StagedFileName(journal.token, target.index),
          in + BackupFileName(journal.token, target.index)};
}

// Removes the files that carry the journal's token from the directories it lists; the files it
// set aside stay unless `alsoSetAside`. False when one could not be removed.
bool RemoveTokenFiles(const EString& game, const PatchJournal& journal, bool alsoSetAside) {
  std::vector<std::string> keep;
  if (!alsoSetAside)
    for (const PatchJournal::Target& target : journal.setAside) keep.push_back(FilesOf(game, journal, target).backup);
  bool all = true;
  std::vector<PatchJournal::Path> directories = journal.directories;
  directories.emplace_back();  // the journal's draft lies in the game directory
  for (const PatchJournal::Path& listed : directories) {
    std::string directory = PatchJournal::Locate(game, listed).GetText();
    if (!listed.empty()) directory += platform::PathSeparator();
    std::vector<platform::DirectoryEntry> entries;
    if (!platform::ListDirectory(directory.c_str(), entries)) continue;
    for (const platform::DirectoryEntry& entry : entries) {
      std::string path = directory + entry.name;
      if (CarriesToken(entry.name.c_str(), journal.token) && entry.kind == platform::EntryKind::file &&
          std::find(keep.begin(), keep.end(), path) == keep.end())
        all = platform::RemoveFile(path.c_str()) && all;
    }
  }
  return all;
}

// For a run that did not reach its commit point: removes the directories it made, the last
// first (one that holds something by now is no longer only the run's and stays), then puts back
// the files it set aside for them. False when a file cannot be put back.
bool PutBackSetAside(const EString& game, const PatchJournal& journal) {
  for (auto made = journal.made.rbegin(); made != journal.made.rend(); ++made)
    platform::RemoveEmptyDirectory(PatchJournal::Locate(game, *made).GetText());
  bool all = true;
  for (auto target = journal.setAside.rbegin(); target != journal.setAside.rend(); ++target) {
    TargetFiles files = FilesOf(game, journal, *target);
    // No backup: the file was never moved, or is back already.
    if (platform::FileExists(files.backup)) all = platform::RenameEntry(files.backup.c_str(), files.target.c_str()) && all;
  }
  return all;
}

}  // namespace

PatchTransaction::PatchTransaction(const EString& gameDirectory)
    : game_(gameDirectory), journalPath_(std::string(gameDirectory.GetText()) + journalFileName) {}

PatchTransaction::~PatchTransaction() {
  platform::CloseFile(open_);
  platform::CloseFile(journalHandle_);
  // A commit whose rollback failed leaves everything to the next run, which its journal tells.
  if (!journalOpen_ || journal_.state != PatchJournal::State::staging) return;
  bool all = true;
  for (const Staged& file : staged_)
    if (!file.placed && !file.staged.empty()) all = platform::RemoveFile(file.staged.c_str()) && all;
  all = PutBackSetAside(game_, journal_) && all;
  // Once nothing of the run is left its journal goes; else it keeps the leftovers provable.
  if (all) platform::RemoveFile(journalPath_.c_str());
}

Status PatchTransaction::Inside(const EString& target, PatchJournal::Path& path) const {
  std::uint32_t game = game_.GetLength();
  if (target.GetLength() <= game || std::memcmp(target.GetText(), game_.GetText(), game) != 0)
    return Status::Failure("not inside the game: " + std::string(target.GetText()));
  path = PatchJournal::Split(target.GetText() + game);
  if (path.empty()) return Status::Failure("not inside the game: " + std::string(target.GetText()));
  return {};
}

Status PatchTransaction::Append(const std::string& line) {
  if (!WriteAll(journalHandle_, line) || !platform::FlushFile(journalHandle_))
    return Status::Failure("cannot write " + journalPath_);
  return {};
}

Status PatchTransaction::MakeDirectory(const EString& path) {
  PatchJournal::Path relative;
  if (Status inside = Inside(path, relative); inside.Failed()) return inside;
  if (!journalOpen_)
    if (Status started = StartJournal(); started.Failed()) return started;
  // Only a directory that was not there is the run's to remove again.
  if (platform::GetPathKind(path.GetText()) != platform::PathKind::missing)
    return Status::Failure("cannot create the directory " + std::string(path.GetText()) + ": something of that name is there");
  // Named before it is made, so a run cut off in between leaves nothing unnamed.
  journal_.made.push_back(relative);
  if (Status noted = Append("M " + PatchJournal::Text(relative) + "\n"); noted.Failed()) return noted;
  if (!platform::MakeDirectory(path.GetText()))
    return Status::Failure("cannot create the directory " + std::string(path.GetText()));
  return {};
}

Status PatchTransaction::SetAside(const EString& target) {
  PatchJournal::Path relative;
  if (Status inside = Inside(target, relative); inside.Failed()) return inside;
  if (!journalOpen_)
    if (Status started = StartJournal(); started.Failed()) return started;
  // The file waits beside itself, where a later run looks for the token's files.
  if (Status noted = NoteDirectory(PatchJournal::Path(relative.begin(), relative.end() - 1)); noted.Failed()) return noted;
  PatchJournal::Target listed;
  listed.index = NextIndex();
  listed.path = relative;
  Staged file;
  file.target = target.GetText();
  file.backup = std::string(target.GetFileDirectory().GetText()) + BackupFileName(journal_.token, listed.index);
  // Named before it is moved, so a run cut off in between leaves nothing unnamed.
  journal_.setAside.push_back(listed);
  if (Status noted = Append("T " + std::to_string(listed.index) + " " + PatchJournal::Text(relative) + "\n"); noted.Failed())
    return noted;
  if (!platform::RenameEntry(file.target.c_str(), file.backup.c_str()))
    return Status::Failure("cannot move " + file.target + " aside");
  setAside_.push_back(file);
  return {};
}

Status PatchTransaction::RemoveDirectoryForFile(const EString& path) {
  PatchJournal::Path relative;
  if (Status inside = Inside(path, relative); inside.Failed()) return inside;
  if (!journalOpen_)
    if (Status started = StartJournal(); started.Failed()) return started;
  Staged directory;
  directory.target = path.GetText();
  directory.directory = true;
  staged_.push_back(directory);
  PatchJournal::Target listed;
  listed.removesDirectory = true;
  listed.path = relative;
  journal_.targets.push_back(listed);
  return {};
}

Status PatchTransaction::Remove(const EString& target) {
  PatchJournal::Path relative;
  if (Status inside = Inside(target, relative); inside.Failed()) return inside;
  if (!journalOpen_)
    if (Status started = StartJournal(); started.Failed()) return started;
  PatchJournal::Target listed;
  listed.index = NextIndex();
  listed.removes = true;
  listed.path = relative;
  // The backup lies beside the file (or beside the directory that goes with it), where a later
  // run looks for the token's files.
  PatchJournal::Path in = journal_.FilesDirectory(listed);
  if (Status noted = NoteDirectory(in); noted.Failed()) return noted;
  Staged file;
  file.target = target.GetText();
  file.backup = std::string(PatchJournal::Locate(game_, in).GetText());
  if (!in.empty()) file.backup += platform::PathSeparator();
  file.backup += BackupFileName(journal_.token, listed.index);
  staged_.push_back(file);
  journal_.targets.push_back(listed);
  return {};
}

Status PatchTransaction::StartJournal() {
  journal_ = PatchJournal();
  journal_.token = NewToken();
  if (journal_.token.empty()) return Status::Failure("the system gives no random numbers for the run's file names");
  // A journal found here was removed before the run began; one that appeared since is not ours
  // to replace.
  if (!platform::CreateNewFile(journalPath_.c_str())) return Status::Failure("cannot create " + journalPath_);
  journalOpen_ = true;
  platform::FileOpenOptions writing;
  writing.write = true;
  journalHandle_ = platform::OpenFile(journalPath_.c_str(), writing);
  if (journalHandle_ == platform::invalidFileHandle || !WriteAll(journalHandle_, journal_.Format(false)) ||
      !platform::FlushFile(journalHandle_))
    return Status::Failure("cannot write " + journalPath_);
  return {};
}

Status PatchTransaction::NoteDirectory(const PatchJournal::Path& path) {
  if (std::find(journal_.directories.begin(), journal_.directories.end(), path) != journal_.directories.end())
    return {};
  journal_.directories.push_back(path);
  // Durable before the first file is staged there, so a later run knows where to look.
  return Append("D " + PatchJournal::Text(path) + "\n");
}

Status PatchTransaction::Begin(const EString& target) {
  EString directory = target.GetFileDirectory();
  std::uint32_t game = game_.GetLength();
  if (directory.GetLength() < game || std::memcmp(directory.GetText(), game_.GetText(), game) != 0)
    return Status::Failure("not inside the game: " + std::string(target.GetText()));
  if (!journalOpen_)
    if (Status started = StartJournal(); started.Failed()) return started;
  PatchJournal::Path path = PatchJournal::Split(directory.GetText() + game);
  if (Status noted = NoteDirectory(path); noted.Failed()) return noted;
  std::uint32_t index = NextIndex();
  Staged file;
  file.target = target.GetText();
  // The staged file lands in the target's own directory, so that moving it is a rename. It is
  // made new by the open that writes it (for reading too: one descriptor then holds the file and
  // its share locks).
  file.staged = std::string(directory.GetText()) + StagedFileName(journal_.token, index);
  platform::FileOpenOptions writing;
  writing.createNew = writing.read = writing.write = true;
  open_ = platform::OpenFile(file.staged.c_str(), writing);
  if (open_ == platform::invalidFileHandle)
    return Status::Failure("cannot create a file in " + std::string(directory.GetText()));
  if (platform::FileExists(file.target))
    file.backup = std::string(directory.GetText()) + BackupFileName(journal_.token, index);
  staged_.push_back(file);
  PatchJournal::Target listed;
  listed.index = index;
  listed.replaces = !file.backup.empty();
  listed.path = path;
  listed.path.emplace_back(target.GetText() + directory.GetLength());
  journal_.targets.push_back(listed);
  return {};
}

Status PatchTransaction::Write(const void* bytes, std::uint32_t count) {
  if (count != 0 && platform::WriteFile(open_, bytes, count) != count)
    return Status::Failure("writing failed (is the disk full?): " + staged_.back().target);
  return {};
}

Status PatchTransaction::Finish() {
  bool closed = platform::CloseFile(open_);
  open_ = platform::invalidFileHandle;
  if (!closed) return Status::Failure("writing failed (is the disk full?): " + staged_.back().target);
  return {};
}

Status PatchTransaction::Rewrite(PatchJournal::State state) {
  PatchJournal next = journal_;
  next.state = state;
  if (state == PatchJournal::State::staging) next.targets.clear();
  if (!PutJournal(game_, next.token, next.Format(true))) return Status::Failure("cannot write " + journalPath_);
  journal_ = next;
  return {};
}

Status PatchTransaction::Commit() {
  if (staged_.empty() && setAside_.empty()) {
    // Directories made are all there is: they stay once the journal is gone.
    if (journalOpen_) {
      bool closed = platform::CloseFile(journalHandle_);
      journalHandle_ = platform::invalidFileHandle;
      if (!closed || !platform::RemoveFile(journalPath_.c_str())) return Status::Failure("cannot remove " + journalPath_);
      journalOpen_ = false;
    }
    RemoveEmptiedDirectories();
    return {};
  }
  // The staged data reaches the disk before the first old file is moved aside.
  std::vector<std::string> staged;
  for (const Staged& file : staged_)
    if (!file.staged.empty()) staged.push_back(file.staged);
  if (!platform::FlushFiles(staged))
    return Status::Failure("writing failed (is the disk full?): cannot flush the new files");
  bool closed = platform::CloseFile(journalHandle_);
  journalHandle_ = platform::invalidFileHandle;
  if (!closed) return Status::Failure("cannot write " + journalPath_);
  // Removals go first, the files before the directories they leave empty, so that a file may
  // take the place of a directory; the journal lists them in that order, which an undo reverses.
  auto rank = [](const PatchJournal::Target& target) { return target.removes ? 0 : target.removesDirectory ? 1 : 2; };
  std::vector<std::size_t> order(staged_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rank(journal_.targets[a]) < rank(journal_.targets[b]); });
  std::vector<Staged> files;
  std::vector<PatchJournal::Target> targets;
  for (std::size_t i : order) {
    files.push_back(staged_[i]);
    targets.push_back(journal_.targets[i]);
  }
  staged_ = std::move(files);
  journal_.targets = std::move(targets);
  if (Status listed = Rewrite(PatchJournal::State::committing); listed.Failed()) return listed;
  std::string failed;
  for (Staged& file : staged_) {
    if (file.directory) {
      // Only an empty directory goes: a file that appeared in it since the check stops the commit.
      if (!platform::RemoveEmptyDirectory(file.target.c_str())) {
        failed = file.target;
        break;
      }
      file.placed = true;
      continue;
    }
    if (file.staged.empty()) {
      // A removal: the old file is moved aside, to go with the backups.
      if (!platform::RenameEntry(file.target.c_str(), file.backup.c_str())) {
        failed = file.target;
        break;
      }
      file.backedUp = file.placed = true;
      continue;
    }
    if (!file.backup.empty()) {
      if (!platform::RenameEntry(file.target.c_str(), file.backup.c_str())) {
        failed = file.target;
        break;
      }
      file.backedUp = true;
    }
    // A new file goes where nothing is: a file that appeared since the check is not replaced.
    bool moved = file.backup.empty() ? platform::RenameEntry(file.staged.c_str(), file.target.c_str())
                                     : platform::MoveFileOver(file.staged.c_str(), file.target.c_str());
    if (!moved) {
      failed = file.target;
      break;
    }
    file.placed = true;
  }
  // The journal turning "committed" is the commit point: from here on the new files stay, and
  // backups that cannot be removed now are the next run's to remove.
  if (failed.empty() && Rewrite(PatchJournal::State::committed).IsOk()) {
    bool all = true;
    for (const Staged& file : staged_)
      if (!file.backup.empty()) all = platform::RemoveFile(file.backup.c_str()) && all;
    for (const Staged& file : setAside_) all = platform::RemoveFile(file.backup.c_str()) && all;
    if (all && platform::RemoveFile(journalPath_.c_str())) journalOpen_ = false;
    RemoveEmptiedDirectories();
    return {};
  }
  if (failed.empty()) failed = journalPath_;
  if (!RollBack()) return Status::Failure("cannot replace " + failed + ", and the old files could not all be put back");
  // Nothing is replaced any more: the journal names leftovers only, which the destructor removes.
  if (Rewrite(PatchJournal::State::staging).Failed()) journalOpen_ = false;
  return Status::Failure("cannot replace " + failed);
}

void PatchTransaction::RemoveEmptiedDirectories() {
  // One that still holds a file (the player's, a backup that could not go) stays.
  for (const std::string& directory : emptied_) platform::RemoveEmptyDirectory(directory.c_str());
}

bool PatchTransaction::RollBack() {
  bool whole = true;
  for (auto file = staged_.rbegin(); file != staged_.rend(); ++file) {
    if (file->placed && file->directory) whole = platform::MakeDirectory(file->target.c_str()) && whole;
    else if (file->placed && file->backup.empty()) whole = platform::RemoveFile(file->target.c_str()) && whole;
    else if (file->backedUp) whole = platform::MoveFileOver(file->backup.c_str(), file->target.c_str()) && whole;
  }
  return whole;
}

Status PatchTransaction::ReadJournal(const EString& gameDirectory, std::optional<PatchJournal>& journal) {
  journal.reset();
  std::string path = std::string(gameDirectory.GetText()) + journalFileName;
  auto untrusted = [&path](const std::string& why) {
    return Status::Failure("the journal of an interrupted patch run, " + path + ", cannot be trusted (" + why +
                           "); it was left as it was and nothing was changed");
  };
  platform::DirectoryEntry entry;
  if (!platform::GetEntryInfo(path.c_str(), entry)) return {};
  if (platform::GetPathKind(path.c_str()) == platform::PathKind::link || entry.kind != platform::EntryKind::file)
    return untrusted("it is not a plain file");
  if (entry.size > journalLimit) return untrusted("it is too large");
  platform::FileOpenOptions reading;
  reading.read = true;
  reading.shareRead = true;
  platform::FileHandle handle = platform::OpenFile(path.c_str(), reading);
  if (handle == platform::invalidFileHandle) return untrusted("it cannot be read");
  std::string text;
  char chunk[4096];
  for (std::uint32_t got; text.size() <= journalLimit && (got = platform::ReadFile(handle, chunk, sizeof chunk)) != 0;)
    text.append(chunk, got);
  platform::CloseFile(handle);
  if (text.size() > journalLimit) return untrusted("it is too large");
  PatchJournal read;
  if (Status parsed = PatchJournal::Parse(text, read); parsed.Failed()) return untrusted(parsed.GetMessage());
  if (Status inside = read.CheckNoLinks(gameDirectory); inside.Failed()) return untrusted(inside.GetMessage());
  journal = read;
  return {};
}

Status PatchTransaction::Recover(const EString& gameDirectory, PatchJournal& journal, bool& rolledBack) {
  rolledBack = false;
  // Files set aside by a run that did not reach its commit point are put back before the game is
  // looked at: until then the game lacks them.
  bool turned = journal.state != PatchJournal::State::committed && !journal.setAside.empty();
  if (journal.state != PatchJournal::State::committing && !turned) return {};
  std::string path = std::string(gameDirectory.GetText()) + journalFileName;
  bool restored = true;
  for (auto target = journal.targets.rbegin();
       journal.state == PatchJournal::State::committing && target != journal.targets.rend(); ++target) {
    TargetFiles files = FilesOf(gameDirectory, journal, *target);
    if (target->removesDirectory) {
      // The file that took its place is gone again by now, the later targets undone first.
      if (platform::GetPathKind(files.target.c_str()) == platform::PathKind::missing)
        restored = platform::MakeDirectory(files.target.c_str()) && restored;
    } else if (target->replaces || target->removes) {
      // A backup that does not exist means the commit never reached this file.
      if (platform::FileExists(files.backup))
        restored = platform::MoveFileOver(files.backup.c_str(), files.target.c_str()) && restored;
    } else {
      // The new file was placed only when its staged file is gone.
      platform::DirectoryEntry staged;
      if (!platform::GetEntryInfo(files.staged.c_str(), staged) && platform::FileExists(files.target))
        restored = platform::RemoveFile(files.target.c_str()) && restored;
    }
  }
  if (turned) restored = restored && RemoveTokenFiles(gameDirectory, journal, false) && PutBackSetAside(gameDirectory, journal);
  PatchJournal undone = journal;
  undone.state = PatchJournal::State::staging;
  undone.targets.clear();
  if (turned) {
    undone.made.clear();
    undone.setAside.clear();
  }
  if (!restored || !PutJournal(gameDirectory, undone.token, undone.Format(true)))
    return Status::Failure("cannot finish undoing the interrupted patch run recorded in " + path);
  journal = undone;
  rolledBack = true;
  return {};
}

Status PatchTransaction::RemoveLeftovers(const EString& gameDirectory, const PatchJournal& journal) {
  std::string path = std::string(gameDirectory.GetText()) + journalFileName;
  // Past the commit point the files set aside are leftovers like the backups; before it, a run
  // made its directories for nothing and the files it set aside go back.
  bool committed = journal.state == PatchJournal::State::committed;
  bool all = RemoveTokenFiles(gameDirectory, journal, committed);
  if (!committed) all = PutBackSetAside(gameDirectory, journal) && all;
  if (!all || !platform::RemoveFile(path.c_str()))
    return Status::Failure("cannot remove what the interrupted patch run recorded in " + path + " left behind");
  return {};
}

#include "app/PatchTransaction.h"

#include "platform/Directory.h"

namespace {

constexpr const char* journalName = "~patch-journal.txt";
constexpr const char* journalHead = "patch journal 1\n";
// The last line: a journal without it was cut off before the first replacement.
constexpr const char* journalEnd = "end\n";
constexpr const char* stagedPrefix = "~patch";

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

bool ReadAll(const std::string& path, std::string& text) {
  platform::FileOpenOptions reading;
  reading.read = true;
  reading.shareRead = true;
  platform::FileHandle handle = platform::OpenFile(path.c_str(), reading);
  if (handle == platform::invalidFileHandle) return false;
  char chunk[4096];
  for (std::uint32_t got; (got = platform::ReadFile(handle, chunk, sizeof chunk)) != 0;) text.append(chunk, got);
  platform::CloseFile(handle);
  return true;
}

bool Exists(const std::string& path) { return platform::GetEntryKind(path.c_str()) == platform::EntryKind::file; }

}  // namespace

PatchTransaction::PatchTransaction(const EString& gameDirectory)
    : journal_(std::string(gameDirectory.GetText()) + journalName) {}

PatchTransaction::~PatchTransaction() {
  platform::CloseFile(open_);
  for (const Staged& file : staged_)
    if (!file.staged.empty() && !file.placed) platform::RemoveFile(file.staged.c_str());
}

Status PatchTransaction::Begin(const EString& target) {
  Staged file;
  file.target = target.GetText();
  // The temporary file lands in the target's own directory, so that moving it is a rename.
  std::string directory = file.target.substr(0, file.target.rfind(platform::PathSeparator()) + 1);
  file.staged = platform::CreateTemporaryFile(directory.c_str());
  if (file.staged.empty()) return Status::Failure("cannot create a file in " + directory);
  if (Exists(file.target)) file.backup = file.staged.substr(0, file.staged.size() - 4) + ".old";
  staged_.push_back(file);
  platform::FileOpenOptions writing;
  writing.write = true;
  open_ = platform::OpenFile(file.staged.c_str(), writing);
  if (open_ == platform::invalidFileHandle) return Status::Failure("cannot write " + file.staged);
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

std::vector<EString> PatchTransaction::Targets() const {
  std::vector<EString> targets;
  for (const Staged& file : staged_) targets.emplace_back(file.target.c_str());
  return targets;
}

// One line per target: "R target|backup" for a replaced file (the backup by its name, which
// lies beside the target), "N target" for a new one. Neither a name nor a backup name holds "|"
// or a line end.
Status PatchTransaction::WriteJournal() {
  std::string text = journalHead;
  for (const Staged& file : staged_)
    text += file.backup.empty() ? "N " + file.target + "\n"
                                : "R " + file.target + "|" +
                                      file.backup.substr(file.backup.rfind(platform::PathSeparator()) + 1) + "\n";
  text += journalEnd;
  platform::FileOpenOptions writing;
  writing.create = true;
  writing.write = true;
  platform::FileHandle handle = platform::OpenFile(journal_.c_str(), writing);
  if (handle == platform::invalidFileHandle) return Status::Failure("cannot create " + journal_);
  bool written = WriteAll(handle, text) && platform::FlushFile(handle);
  if (!platform::CloseFile(handle) || !written) {
    platform::RemoveFile(journal_.c_str());
    return Status::Failure("cannot write " + journal_);
  }
  return {};
}

Status PatchTransaction::Commit() {
  // The staged data reaches the disk before the first old file is moved aside.
  std::vector<std::string> staged;
  for (const Staged& file : staged_) staged.push_back(file.staged);
  if (!platform::FlushFiles(staged))
    return Status::Failure("writing failed (is the disk full?): cannot flush the new files");
  if (Status journal = WriteJournal(); journal.Failed()) return journal;
  std::string failed;
  for (Staged& file : staged_) {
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
  // The journal's removal is the commit point: from here on the new files stay.
  if (failed.empty() && platform::RemoveFile(journal_.c_str())) {
    for (const Staged& file : staged_)
      if (!file.backup.empty()) platform::RemoveFile(file.backup.c_str());
    return {};
  }
  if (failed.empty()) failed = journal_;
  if (!RollBack()) return Status::Failure("cannot replace " + failed + ", and the old files could not all be put back");
  platform::RemoveFile(journal_.c_str());
  return Status::Failure("cannot replace " + failed);
}

bool PatchTransaction::RollBack() {
  bool whole = true;
  for (auto file = staged_.rbegin(); file != staged_.rend(); ++file) {
    if (file->placed && file->backup.empty()) whole = platform::RemoveFile(file->target.c_str()) && whole;
    else if (file->backedUp) whole = platform::MoveFileOver(file->backup.c_str(), file->target.c_str()) && whole;
  }
  return whole;
}

Status PatchTransaction::Recover(const EString& gameDirectory, bool& rolledBack) {
  rolledBack = false;
  std::string journal = std::string(gameDirectory.GetText()) + journalName;
  std::string text;
  if (!Exists(journal) || !ReadAll(journal, text)) return {};
  bool whole = text.compare(0, std::string(journalHead).size(), journalHead) == 0 && text.size() >= 4 &&
               text.compare(text.size() - 4, 4, journalEnd) == 0;
  // A journal cut off before its end was written before the first replacement: nothing to undo.
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; whole && (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  bool restored = true;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->compare(0, 2, "N ") == 0) {
      std::string target = line->substr(2);
      if (Exists(target)) restored = platform::RemoveFile(target.c_str()) && restored;
    } else if (line->compare(0, 2, "R ") == 0) {
      std::size_t bar = line->rfind('|');
      if (bar == std::string::npos) continue;
      std::string target = line->substr(2, bar - 2);
      std::string backup = target.substr(0, target.rfind(platform::PathSeparator()) + 1) + line->substr(bar + 1);
      // A backup that does not exist yet means the commit never reached this file.
      if (Exists(backup)) restored = platform::MoveFileOver(backup.c_str(), target.c_str()) && restored;
    }
  }
  if (!restored || !platform::RemoveFile(journal.c_str()))
    return Status::Failure("cannot finish undoing the interrupted patch run recorded in " + journal);
  rolledBack = whole;
  return {};
}

void PatchTransaction::RemoveLeftovers(const EString& directory) {
  std::vector<platform::DirectoryEntry> entries;
  if (!platform::ListDirectory(directory.GetText(), entries)) return;
  for (const platform::DirectoryEntry& entry : entries) {
    const std::string& name = entry.name;
    bool ours = name.compare(0, 6, stagedPrefix) == 0 && name.size() > 10 &&
                (name.compare(name.size() - 4, 4, ".tmp") == 0 || name.compare(name.size() - 4, 4, ".old") == 0);
    if (ours && entry.kind == platform::EntryKind::file)
      platform::RemoveFile((std::string(directory.GetText()) + name).c_str());
  }
}

#include "archive/ArchiveWalk.h"

#include "archive/EntryName.h"

namespace {

std::string NameOf(const FILE_INFO& info) { return info.name != nullptr ? info.name : ""; }

Status TooDeep(const FILE_INFO& info) {
  return Status::Failure("the directory \"" + NameOf(info) + "\" lies more than " +
                         std::to_string(ArchiveWalk::maximumDepth) + " levels deep; deeper nesting is refused");
}

bool IsKnown(const RecordSpan& span) { return span.end > span.begin; }

}  // namespace

Status ArchiveWalk::Run(ArchiveVisitor& visitor) {
  frames_.clear();
  levels_.clear();
  seen_.Clear();
  listed_ = 0;
  Status status = Begin(visitor, RecordSpan());
  while (status.IsOk() && !frames_.empty()) {
    Frame& frame = *frames_.back();
    if (frame.next >= frame.entries.GetCount()) {
      visitor.OnLevelEnd(*this);
      Leave();
      continue;
    }
    const FILE_INFO* info = frame.entries.GetEntry(frame.next++);
    if (info == nullptr) continue;
    RecordSpan span;
    status = Claim(*info, span);
    if (status.IsOk()) status = visitor.OnEntry(*this, *info);
    if (status.Failed() || !info->IsDirectory()) continue;
    if (levels_.size() >= maximumDepth) {
      status = TooDeep(*info);
      continue;
    }
    if (archive_.EnterDirectory(info->name) != resultSuccess) {
      if (IsKnown(span)) seen_.Add(span);
      // A name that is not what its entry declares is damage that ends the walk.
      status = archive_.GetRefusedName().empty()
                   ? visitor.OnUnenteredDirectory(*this, *info)
                   : Status::Failure("the directory " + Where(info->name) + " is damaged: " + archive_.GetRefusedName());
      continue;
    }
    levels_.emplace_back(NameOf(*info));
    status = Begin(visitor, span);
  }
  // A walk that ended early goes back up through every level it entered.
  while (!frames_.empty()) Leave();
  return status;
}

Status ArchiveWalk::Begin(ArchiveVisitor& visitor, const RecordSpan& span) {
  auto frame = std::make_unique<Frame>();
  frame->span = span;
  if (archive_.ListEntries(&frame->entries) != resultSuccess) {
    Status status = visitor.OnUnlistedLevel(*this);
    if (!levels_.empty()) {
      archive_.LeaveDirectory();
      levels_.pop_back();
      if (IsKnown(span)) seen_.Add(span);
    }
    return status;
  }
  listed_ += frame->entries.GetCount();
  frames_.push_back(std::move(frame));
  if (listed_ > mostEntries_)
    return Status::Failure("the archive lists more than " + std::to_string(mostEntries_) +
                           " entries; so many are refused");
  // Two names that Windows holds as one would reach one file: the level is damage.
  if (Status names = CheckNamesHeldAsOne(frames_.back()->entries, Where()); names.Failed()) return names;
  // The level's own list is a record that no entry may take.
  RecordSpan list;
  if (archive_.GetRecordSpan(0, list)) seen_.Add(list);
  return visitor.OnLevel(*this);
}

std::string ArchiveWalk::Where(const char* name) const {
  std::string path;
  for (const std::string& level : levels_) path += level + "/";
  if (name != nullptr) path += name;
  else if (!path.empty()) path.pop_back();
  return path.empty() ? "the root directory" : path;
}

void ArchiveWalk::Leave() {
  RecordSpan span = frames_.back()->span;
  frames_.pop_back();
  // The starting level is where the walk leaves the archive.
  if (levels_.empty()) return;
  archive_.LeaveDirectory();
  levels_.pop_back();
  // The level is done: its record, with all it holds, is one met record now.
  if (IsKnown(span)) seen_.Add(span);
}

Status ArchiveWalk::Claim(const FILE_INFO& info, RecordSpan& span) {
  span = RecordSpan();
  // An empty file delivers none of its record's bytes, so sharing cannot multiply anything;
  // a writer leaves an entry it never wrote at the level's list.
  if (!info.IsDirectory() && info.size == 0) return {};
  if (!archive_.GetRecordSpan(info.offset, span)) {
    span = RecordSpan();
    return {};
  }
  if (seen_.Overlaps(span)) {
    std::string where;
    for (const std::string& level : levels_) where += level + "/";
    return Status::Failure("the entry \"" + where + NameOf(info) +
                           "\" shares its stored bytes with another entry or a directory list; the archive is damaged");
  }
  // A directory's record joins when the walk leaves it, since it holds the records met inside.
  if (!info.IsDirectory()) seen_.Add(span);
  return {};
}

#include "archive/ArchiveWalk.h"

#include "archive/EntryName.h"

namespace {

Status TooDeep(const FILE_INFO& info) {
  return Status::Failure("the directory \"" + std::string(info.name != nullptr ? info.name : "") +
                         "\" lies more than " + std::to_string(ArchiveWalk::maximumDepth) +
                         " levels deep; deeper nesting is refused");
}

}  // namespace

Status ArchiveWalk::Run(ArchiveVisitor& visitor) {
  frames_.clear();
  levels_.clear();
  Status status = Begin(visitor);
  while (status.IsOk() && !frames_.empty()) {
    Frame& frame = *frames_.back();
    if (frame.next >= frame.entries.GetCount()) {
      visitor.OnLevelEnd(*this);
      Leave();
      continue;
    }
    const FILE_INFO* info = frame.entries.GetEntry(frame.next++);
    if (info == nullptr) continue;
    status = visitor.OnEntry(*this, *info);
    if (status.Failed() || !info->IsDirectory()) continue;
    if (levels_.size() >= maximumDepth) {
      status = TooDeep(*info);
      continue;
    }
    if (archive_.EnterDirectory(info->name) != resultSuccess) {
      // A name that is not what its entry declares is damage that ends the walk.
      status = archive_.GetRefusedName().empty()
                   ? visitor.OnUnenteredDirectory(*this, *info)
                   : Status::Failure("the directory " + Where(info->name) + " is damaged: " + archive_.GetRefusedName());
      continue;
    }
    levels_.emplace_back(info->name != nullptr ? info->name : "");
    status = Begin(visitor);
  }
  // A walk that ended early goes back up through every level it entered.
  while (!frames_.empty()) Leave();
  return status;
}

Status ArchiveWalk::Begin(ArchiveVisitor& visitor) {
  auto frame = std::make_unique<Frame>();
  if (archive_.ListEntries(&frame->entries) != resultSuccess) {
    Status status = visitor.OnUnlistedLevel(*this);
    if (!levels_.empty()) {
      archive_.LeaveDirectory();
      levels_.pop_back();
    }
    return status;
  }
  // Two names that Windows holds as one would reach one file: the level is damage.
  if (Status names = CheckNamesHeldAsOne(frame->entries, Where()); names.Failed()) {
    if (!levels_.empty()) {
      archive_.LeaveDirectory();
      levels_.pop_back();
    }
    return names;
  }
  frames_.push_back(std::move(frame));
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
  frames_.pop_back();
  // The starting level is where the walk leaves the archive.
  if (levels_.empty()) return;
  archive_.LeaveDirectory();
  levels_.pop_back();
}

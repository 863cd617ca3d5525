#pragma once
// Walking an archive's tree: the entries of a level in list order, each directory's own tree
// where its entry stands. The entered levels are kept on a stack of their own, so however
// deep an archive nests, it costs memory, never the call stack.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/EntryList.h"
#include "archive/NAVIKArchive.h"
#include "archive/SeenRecords.h"
#include "runtime/Status.h"

class ArchiveWalk;

// What a walk tells as it goes. A failure returned by any of these ends the walk with it.
class ArchiveVisitor {
 public:
  virtual ~ArchiveVisitor() = default;
  // A level was listed and its first entry comes next: the level the walk starts in, then
  // each directory it enters. A level holding two names that Windows takes for one file, or a
  // directory whose list holds a name not valid in its encoding, ends the walk before this.
  virtual Status OnLevel(const ArchiveWalk& /*walk*/) { return {}; }
  // An entry of the current level. A directory's tree is walked once this returns success.
  virtual Status OnEntry(const ArchiveWalk& walk, const FILE_INFO& info) = 0;
  // The current level's last entry is done; the walk leaves the level next.
  virtual void OnLevelEnd(const ArchiveWalk& /*walk*/) {}
  // The current level (already entered, and so in Levels()) cannot be listed; success passes
  // over it.
  virtual Status OnUnlistedLevel(const ArchiveWalk& walk) = 0;
  // The directory `info` of the current level cannot be entered; success passes over it.
  virtual Status OnUnenteredDirectory(const ArchiveWalk& walk, const FILE_INFO& info) = 0;
};

class ArchiveWalk {
 public:
  // The deepest nesting a walk enters, in directory levels below the starting one. A deeper
  // tree ends the walk with a failure: no patch nests so deep, and the readers of a tree (list
  // output, the patch run's logs, extracted paths) stay within bounds that they can hold.
  static constexpr std::size_t maximumDepth = 256;
  // The most entries a walk lists in all. Its readers keep something of every entry (the tools
  // a job of a few hundred bytes each), and a game's patch holds tens of thousands of files: a
  // tree beyond this is refused as damage before it exhausts memory.
  static constexpr std::size_t maximumEntries = 4'000'000;

  // `mostEntries` lowers the bound on the entries listed in all.
  explicit ArchiveWalk(NAVIKArchive& archive, std::size_t mostEntries = maximumEntries)
      : archive_(archive), mostEntries_(mostEntries) {}
  ArchiveWalk(const ArchiveWalk&) = delete;
  ArchiveWalk& operator=(const ArchiveWalk&) = delete;

  // Walks the tree below the archive's current level and leaves the archive there again, also
  // when the walk ends early. Each record is entered or passed to the visitor at most once: a
  // directory or a file with content whose record another entry's record or a level's list
  // already took, wholly or in part, ends the walk as damage before the visitor sees it. The failure that ended the walk
  // (a visitor's, a shared record, nesting beyond maximumDepth or more than the bound on
  // entries), else success.
  Status Run(ArchiveVisitor& visitor);

  // The names of the directories entered from the starting level down to the current one.
  const std::vector<std::string>& Levels() const { return levels_; }
  std::size_t Depth() const { return levels_.size(); }
  // The index of the current entry in its level's list.
  std::uint32_t Index() const { return frames_.empty() ? 0 : frames_.back()->next - 1; }

 private:
  struct Frame {
    NAVIKArchive::EDirectory entries;
    std::uint32_t next = 0;
    RecordSpan span;  // the level's record; unknown (empty) for the starting level
  };

  // Lists the level just entered (or the starting one), whose record is `span`, and tells the
  // visitor.
  Status Begin(ArchiveVisitor& visitor, const RecordSpan& span);
  // Leaves the current level: the archive goes up unless it is the starting level.
  void Leave();
  // Takes the record of `info`, an entry of the current level, as met; a failure when it was
  // met before or overlaps one that was. A record whose head cannot be read is left to the
  // reader that opens it; `span` then stays empty.
  Status Claim(const FILE_INFO& info, RecordSpan& span);
  // The path of the current level, or of its entry `name`, for messages.
  std::string Where(const char* name = nullptr) const;

  NAVIKArchive& archive_;
  const std::size_t mostEntries_;
  std::vector<std::unique_ptr<Frame>> frames_;  // the listed levels, the current one last
  std::vector<std::string> levels_;
  SeenRecords seen_;            // the records met outside the levels still entered
  std::size_t listed_ = 0;      // the entries of every level listed so far
};

#pragma once
// Walking an archive's tree: the entries of a level in list order, each directory's own tree
// where its entry stands. The entered levels are kept on a stack of their own, so however
// deep an archive nests, it costs memory, never the call stack.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/NAVIKArchive.h"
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

  explicit ArchiveWalk(NAVIKArchive& archive) : archive_(archive) {}
  ArchiveWalk(const ArchiveWalk&) = delete;
  ArchiveWalk& operator=(const ArchiveWalk&) = delete;

  // Walks the tree below the archive's current level and leaves the archive there again, also
  // when the walk ends early. The failure that ended the walk (a visitor's, or nesting beyond
  // maximumDepth), else success.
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
  };

  // Lists the level just entered (or the starting one) and tells the visitor.
  Status Begin(ArchiveVisitor& visitor);
  // Leaves the current level: the archive goes up unless it is the starting level.
  void Leave();
  // The path of the current level, or of its entry `name`, for messages.
  std::string Where(const char* name = nullptr) const;

  NAVIKArchive& archive_;
  std::vector<std::unique_ptr<Frame>> frames_;  // the listed levels, the current one last
  std::vector<std::string> levels_;
};

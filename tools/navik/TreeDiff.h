#pragma once
// Comparing a game's new tree with one or more of its old trees, as `navik diff` does: what a
// patch must carry (the files that are new or changed, the directories that are new), what it
// removes, and its manifest. Files are compared by content: size first, then the bytes of the
// files of equal size read side by side; every file of every tree is read once, for its check
// value as well. Names are matched as Windows matches them (case folded).
#include <cstdint>
#include <string>
#include <vector>

#include "app/PatchManifest.h"
#include "runtime/Status.h"
#include "tools/navik/TreeScan.h"

namespace navik {

// A scanned tree and the version it is.
struct VersionTree {
  std::string root;  // on disk
  std::string version;
  std::vector<DiskEntry> tree;
};

// One line of what a patch does, for the listing.
struct PatchChange {
  enum Kind { added, changed, delta, removed, addedDirectory, removedDirectory };
  Kind kind;
  std::string path;        // relative to the install directory, components joined by "\"
  std::uint64_t size = 0;  // a file's new size, for one rebuilt from deltas their bytes, or for a
                           // removed one its largest old size
};

// A changed file that every old version holds: the patch may rebuild it from deltas.
struct DeltaCandidate {
  std::size_t file = 0;           // its index in the manifest's files
  std::string now;                // the new file on disk
  std::vector<std::string> olds;  // on disk, an old file for each of its accepted contents
};

struct TreeDifference {
  PatchManifest manifest;          // the versions are the caller's to fill
  std::vector<DiskEntry> carried;  // the new tree pruned to what the patch carries
  std::vector<PatchChange> changes;
  std::vector<DeltaCandidate> candidates;
  std::uint64_t carriedBytes = 0;
  std::size_t carriedFiles = 0;
};

// Puts `deltas` in the place of the carried file at the manifest path `path`, with its time
// (its level then in the archive's name order again).
void CarryAsDeltas(std::vector<DiskEntry>& carried, const std::string& path, std::vector<DiskEntry> deltas);

// Compares `now` with every tree of `before`. A file is carried when some old version lacks
// it or holds other content; its accepted old contents are those of the old versions that
// differ, and it may be absent when some old version lacks it. A file or directory that the
// new version lacks is removed; a name that is a file in one version and a directory in
// another is both removed and created, so a file turned into a directory (and back) comes out
// right. Fails when a file cannot be read whole.
Status CompareTrees(const VersionTree& now, const std::vector<VersionTree>& before, TreeDifference& difference);

}  // namespace navik

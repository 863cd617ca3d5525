#pragma once
// The records a walk has met, as byte ranges of the underlying file. In an archive that a writer
// made, every record is met once and two records overlap only where one holds the other; a
// record met twice (two entries sharing one) or overlapping another is damage: shared levels
// would let a few kilobytes hold a tree of 2^40 paths.
#include <cstdint>
#include <map>

#include "archive/KMRFile.h"

class SeenRecords {
 public:
  // Whether `span` shares a byte with a record met before.
  bool Overlaps(const RecordSpan& span) const;
  // Adds `span`, which overlaps nothing met before but the records it holds; those are absorbed
  // into it, so a level that was walked whole costs one range.
  void Add(const RecordSpan& span);
  void Clear() { spans_.clear(); }

 private:
  std::map<std::uint64_t, std::uint64_t> spans_;  // begin -> end, disjoint
};

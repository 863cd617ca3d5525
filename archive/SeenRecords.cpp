/*
 * Tests a span against just its two neighbours in the map, which is enough because the kept ranges
 * are disjoint and sorted by begin.
 */
#include "archive/SeenRecords.h"

#include <iterator>

bool SeenRecords::Overlaps(const RecordSpan& span) const {
  auto after = spans_.upper_bound(span.begin);
  if (after != spans_.end() && after->first < span.end) return true;
  return after != spans_.begin() && std::prev(after)->second > span.begin;
}

void SeenRecords::Add(const RecordSpan& span) {
  // With 10-20 and 30-40 held, adding 5-50 erases both and leaves one range.
  spans_.erase(spans_.lower_bound(span.begin), spans_.lower_bound(span.end));
  spans_.emplace(span.begin, span.end);
}

#pragma once
// Making a delta (DeltaFormat.h) from an old and a new file, in memory bounded by a budget
// whatever their sizes.
//
// The old file is indexed by a sparse table of fingerprints of its bytes, sampled at a step
// that keeps the table within half the budget; the new file is searched for them at every
// position, each candidate is extended forward and backward, and forward again through
// mismatching bytes while most bytes around still agree (an executable's shifted addresses),
// those bytes then coded as differences. Among candidates the one that saves most bytes is
// taken. The new file is matched in windows of 4 MiB, each from a fresh start, so that several
// threads match windows side by side; the delta is the same whatever their number.
#include <cstdint>
#include <functional>

#include "codec/delta/DeltaFiles.h"

namespace delta {

struct EncodeSettings {
  static constexpr std::uint64_t defaultMemoryBudget = 1ull << 30;
  // The bytes the encoder may hold: the old file's index, the windows in flight and their
  // coded output. The index gets at least a small table, even for a smaller budget.
  std::uint64_t memoryBudget = defaultMemoryBudget;
  // Threads the encoder may use for the windows of one file (1 to 64), fewer where the budget
  // cannot hold a window and a view of the old file for each. A caller that makes several
  // deltas at once shares its threads among them.
  unsigned threads = 1;
  // Called now and then from the calling thread with the new file's bytes done and its size;
  // returning false stops the encoder (EncodeStatus::stopped).
  std::function<bool(std::uint64_t done, std::uint64_t total)> progress;
};

enum class EncodeStatus { ok, oldUnreadable, newUnreadable, writeFailed, stopped };

// Writes the delta that rebuilds `newFile` from `oldFile` into `sink`; its size in `*deltaSize`
// when given. On failure what reached the sink is no delta.
EncodeStatus EncodeDelta(PositionalFile& oldFile, PositionalFile& newFile, DeltaSink& sink,
                         const EncodeSettings& settings = {}, std::uint64_t* deltaSize = nullptr);

}  // namespace delta

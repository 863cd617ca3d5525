#pragma once
// The deltas of a patch that `navik diff` makes: each changed file that every old version holds
// may go as one delta per accepted old content instead of whole. It goes so when its deltas
// are together smaller than the file stored whole as the patch stores it (compressed), so a
// cumulative patch carries one delta per old version, or the whole file where that is smaller.
// Files are coded on several threads, which share one memory budget.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/NAVIKArchive.h"
#include "codec/delta/DeltaEncoder.h"
#include "runtime/Status.h"
#include "system/TemporaryFile.h"
#include "tools/navik/TreeDiff.h"

namespace navik {

struct DeltaOptions {
  std::uint32_t encodeType = encNavikN;  // how a file carried whole is stored
  unsigned threads = 0;                  // 0: one per processor, at most 8
  // The memory of all threads' encoders together; each thread has its share.
  std::uint64_t memoryBudget = delta::EncodeSettings::defaultMemoryBudget;
};

// Where the deltas wait until they are packed: temporary files in the output's directory,
// removed with this. Without a directory the deltas are only measured.
class DeltaScratch {
 public:
  // `directory` ends in a separator; empty: nothing is written.
  explicit DeltaScratch(std::string directory) : directory_(std::move(directory)) {}
  bool Measuring() const { return directory_.empty(); }
  // A new temporary file, opened for writing; null when none can be made.
  TemporaryFile* NewFile();

 private:
  std::string directory_;
  std::vector<std::unique_ptr<TemporaryFile>> files_;
};

// A file of the patch that goes as deltas: its manifest path and the bytes of its deltas.
struct DeltaChoice {
  std::string path;
  std::uint64_t bytes = 0;
};

// Decides for every candidate of `difference`. A file that goes as deltas has them named in its
// manifest file (by the old content's CRC-32 and the file's name) and standing in the carried
// tree in its place, read from `scratch`, to be stored as delta entries (each names the new
// content as its own, and its stored bytes are the delta); its change is told as a delta of
// their size.
Status MakeDeltas(TreeDifference& difference, const DeltaOptions& options, DeltaScratch& scratch,
                  std::vector<DeltaChoice>& chosen);

}  // namespace navik

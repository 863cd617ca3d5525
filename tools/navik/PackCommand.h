#pragma once
// Packing a directory tree into an archive, shared by `navik pack` and `navik installer`.
#include <cstdint>
#include <string>
#include <vector>

#include "archive/NAVIKArchive.h"
#include "runtime/Status.h"
#include "tools/navik/Command.h"
#include "tools/navik/TreeScan.h"

namespace navik {

struct PackOptions {
  // Compressed by default; a file whose head does not compress is stored without it.
  std::uint32_t encodeType = encNavikN;
  const char* password = nullptr;  // none: enciphered entries take the default password
  bool compressAll = false;        // compress every file, even where it does not pay
  int nameEncoding = -1;           // the encoding of the names on disk; -1: as the archive stores them
  unsigned threads = 0;            // workers that code files; 0: one per processor
};

// The tree below `source` as a new archive at `target` (replaced); no archive is left behind
// when it fails.
Status PackDirectory(const std::string& source, const std::string& target, const PackOptions& options);
// The scanned `tree` (see ScanTree; `source` is its root, best absolute) as a new archive at
// `target`, as above; the names' encoding of `options` is the scan's business.
Status PackTree(const std::string& source, const std::vector<DiskEntry>& tree, const std::string& target,
                const PackOptions& options);

// Reads `--encode TYPE` into `encodeType` (left as it is without the option); exitOk, or the
// usage error for an unknown type.
int ReadEncodeOption(const Command& command, const Arguments& arguments, std::uint32_t& encodeType);

}  // namespace navik

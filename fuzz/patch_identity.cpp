// The installer's identity text, with the manifest and the side archive it may carry, read from
// any bytes: the reader fails or gives an identity that, written again and read back, is the
// same identity.
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "app/PatchIdentity.h"

namespace {

// File and removal entries are compared pairwise in order, so the same entries in another sequence
// count as a difference.
bool Same(const PatchManifest& a, const PatchManifest& b) {
  auto sameFiles = [](const ManifestFile& x, const ManifestFile& y) {
    return x.path == y.path && x.accepted == y.accepted && x.mayBeAbsent == y.mayBeAbsent && x.result == y.result &&
           x.deltas == y.deltas;
  };
  auto sameRemovals = [](const ManifestRemoval& x, const ManifestRemoval& y) {
    return x.path == y.path && x.accepted == y.accepted;
  };
  // The sizes are checked ahead of std::equal, whose three-iterator form runs for the length of
  // the first range and would read past the end of a shorter second one.
  return a.fromVersions == b.fromVersions && a.toVersion == b.toVersion &&
         a.createDirectories == b.createDirectories && a.removeDirectories == b.removeDirectories &&
         a.files.size() == b.files.size() && a.removeFiles.size() == b.removeFiles.size() &&
         std::equal(a.files.begin(), a.files.end(), b.files.begin(), sameFiles) &&
         std::equal(a.removeFiles.begin(), a.removeFiles.end(), b.removeFiles.begin(), sameRemovals);
}

bool Same(const PatchIdentity& a, const PatchIdentity& b) {
  // Each has_value comparison comes before the dereference that relies on it: past it, a side or
  // manifest present in a is present in b too, and two absent ones count as equal.
  return a.title == b.title && a.version == b.version && a.key == b.key && a.year == b.year && a.maker == b.maker &&
         a.digest == b.digest && a.side.has_value() == b.side.has_value() &&
         (!a.side || (a.side->name == b.side->name && a.side->size == b.side->size)) &&
         a.manifest.has_value() == b.manifest.has_value() && (!a.manifest || Same(*a.manifest, *b.manifest));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PatchIdentity identity;
  // Rejected bytes are a valid outcome. An accepted text is judged by its parsed values and not by
  // its bytes, so input spelled differently from what the writer produces can still pass.
  if (ParsePatchIdentity(data, static_cast<std::uint32_t>(size), identity).IsOk()) {
    std::string again = FormatPatchIdentity(identity);
    PatchIdentity back;
    if (ParsePatchIdentity(again.data(), static_cast<std::uint32_t>(again.size()), back).Failed() || !Same(identity, back)) {
      std::fprintf(stderr, "a read identity does not read back the same once written\n");
      std::abort();
    }
  }
  // The same bytes go straight to the manifest reader, whether or not they formed an identity, so
  // it is reached without a well-formed identity around it.
  PatchManifest manifest;
  if (ParsePatchManifest(data, static_cast<std::uint32_t>(size), manifest).IsOk()) {
    std::string again = FormatPatchManifest(manifest);
    PatchManifest back;
    if (ParsePatchManifest(again.data(), static_cast<std::uint32_t>(again.size()), back).Failed() || !Same(manifest, back)) {
      std::fprintf(stderr, "a read manifest does not read back the same once written\n");
      std::abort();
    }
  }
  return 0;
}

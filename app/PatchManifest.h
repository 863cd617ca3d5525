#pragma once
// What a patch made by comparing versions of a game knows of the game it patches: the versions
// it applies to, the version it makes, every file it changes with the contents it accepts to
// replace, and the files and directories it removes or creates. An installer carries it inside
// its identity resource; a bare archive carries it in a file beside it, named as the archive
// with manifestSuffix appended. Both hold the same element:
//
//   <patchmanifest format="1">
//     <from>1.00</from>                      one per version the patch applies to
//     <from>1.01</from>
//     <to>1.02</to>                          the version the patch makes
//     <mkdir path="data\voice"/>             parents before children
//     <file path="data\a.dat" size="1024" crc32="1A2B3C4D" absent="accepted">
//       <old size="1000" crc32="0F1E2D3C"/>  one per old content it may replace
//     </file>
//     <file path="data\b.dat" size="9000" crc32="11223344">
//       <old size="8000" crc32="55667788" delta="~patch-delta-55667788-b.dat"/>
//     </file>
//     <remove path="readme-old.txt">
//       <old size="12" crc32="00112233"/>
//     </remove>
//     <rmdir path="data\old"/>               children before parents
//   </patchmanifest>
//
// Paths are relative to the install directory, their components joined by "\"; every
// component passes the entry-name rules. "absent" says that some version the patch applies to
// has no such file. A file that names a delta on each <old> is not carried whole: the archive
// holds, beside where the file would be, one delta per old content (an entry whose name begins
// with deltaNamePrefix) that rebuilds the new content from that old one; such a file is never
// absent. A reader that knows no deltas finds entries its manifest does not name and refuses
// the patch as damaged, so the format stays 1. A check value is the CRC-32 of the content. A manifest without <from>
// applies to any version: its file checks alone decide. A patch without a manifest is checked
// as it always was.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/Status.h"

class EDescription;
class EWideString;

// The format this code writes and the only one it reads.
inline constexpr std::int32_t patchManifestFormat = 1;
// Appended to a bare archive's path to name its manifest.
inline constexpr const char* manifestSuffix = ".manifest";

// One content of a file: its size and the CRC-32 of its bytes.
struct ContentCheck {
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
  bool operator==(const ContentCheck& other) const { return size == other.size && crc32 == other.crc32; }
  bool operator!=(const ContentCheck& other) const { return !(*this == other); }
};

// A file the patch writes: its path (system code page), the old contents it may replace, whether
// it may be missing, and the content it brings.
struct ManifestFile {
  std::string path;
  std::vector<ContentCheck> accepted;
  bool mayBeAbsent = false;
  ContentCheck result;
  // For a file rebuilt from deltas: the name of the entry beside it that rebuilds it from each
  // accepted content, in their order. Empty for a file carried whole.
  std::vector<std::string> deltas;

  bool ByDelta() const { return !deltas.empty(); }
  // The manifest path of the delta for the accepted content `index`.
  std::string DeltaPath(std::size_t index) const;
};

// A file the patch removes, when it holds one of the old contents.
struct ManifestRemoval {
  std::string path;
  std::vector<ContentCheck> accepted;
};

struct PatchManifest {
  std::vector<std::string> fromVersions;
  std::string toVersion;  // empty: the identity's version
  std::vector<std::string> createDirectories;
  std::vector<ManifestFile> files;
  std::vector<ManifestRemoval> removeFiles;
  std::vector<std::string> removeDirectories;

  // Whether the installed `version` is one the patch applies to (any, when it names none).
  bool AppliesTo(const std::string& version) const;
};

// Reads a size written in decimal digits (no sign, no blanks) that fits in 64 bits.
bool ParseDecimalSize(const EWideString& digits, std::uint64_t& size);

// Reads the <patchmanifest> element `element`. Fails, leaving `manifest` as it was, on another
// format, a missing or malformed attribute, a path that is empty, absolute, or has a component
// that fails the entry-name rules (or cannot be held in the system code page), a path named
// twice in one list, a version that is empty or holds control characters, or a file that names
// deltas for some of its old contents only, may be absent as well, or names a delta that is not
// a delta's name or that another file names too.
Status ReadPatchManifest(const EDescription& element, PatchManifest& manifest);
// Reads a whole document (UTF-8 XML) whose root is <patchmanifest>: the file beside an archive.
Status ParsePatchManifest(const void* data, std::uint32_t size, PatchManifest& manifest);

// Adds `manifest` to `parent` as its <patchmanifest> element.
void AddPatchManifest(EDescription& parent, const PatchManifest& manifest);
// The manifest as a document of its own (UTF-8 XML), the file beside a bare archive.
std::string FormatPatchManifest(const PatchManifest& manifest);

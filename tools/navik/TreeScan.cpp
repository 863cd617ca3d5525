#include "tools/navik/TreeScan.h"

#include <algorithm>

#include "app/ReservedNames.h"
#include "archive/ArchiveWalk.h"
#include "archive/EntryList.h"
#include "archive/EntryName.h"
#include "text/CodeConv.h"
#include "text/EString.h"
#include "text/EWideString.h"
#include "tools/navik/ArchiveText.h"
#include "tools/navik/Command.h"

namespace navik {

namespace {

// The bytes of a name as hexadecimal pairs: a name that does not convert cannot be shown as text.
std::string HexBytes(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

enum class Naming { usable, reserved };

// The name that the entry for `diskName` (in the directory `path`) gets in the archive:
// converted from the names' encoding, and refused when it does not come back from the
// archive's name encoding as it was or is not a name that every reader accepts. A name that
// does not convert is shown by its bytes: as text it would come out garbled. A name the patch
// run keeps for itself is `reserved`.
Status ArchiveName(const std::string& path, const std::string& diskName, int nameEncoding, std::string& name,
                   Naming& naming) {
  name = diskName;
  naming = Naming::usable;
  auto unconverted = [&](const std::string& why) {
    return Status::Failure("the name (bytes " + HexBytes(diskName) + ") of an entry in " + path + " " + why);
  };
  if (nameEncoding >= 0) {
    EWideString wide;
    EString back;
    if (DecodeText(nameEncoding, wide, EString(diskName.c_str())) != resultSuccess ||
        EncodeText(nameEncoding, back, wide) != resultSuccess || back != EString(diskName.c_str()))
      return unconverted(std::string("is not ") + encodingNames[nameEncoding]);
    name = EString(wide).GetText();
  }
  if (!IsStorableName(name.c_str()))
    return unconverted("does not convert to UTF-8 and back unchanged (--name-encoding tells the names' encoding)");
  if (!IsSafeEntryName(name.c_str()))
    return Status::Failure("the name of " + JoinPath(path, diskName) + " cannot be stored in an archive");
  if (IsReservedEntryName(name.c_str())) naming = Naming::reserved;
  return {};
}

}  // namespace

Status ScanTree(const std::string& path, const ScanOptions& options, std::vector<DiskEntry>& tree, std::size_t depth) {
  std::vector<platform::DirectoryEntry> found;
  if (!platform::ListDirectory(path.c_str(), found)) return Status::Failure("cannot read the directory " + path);
  for (platform::DirectoryEntry& info : found) {
    std::string where = JoinPath(path, info.name);
    if (info.kind == platform::EntryKind::other) {
      Report("skipping " + where + " (neither a file nor a directory)");
      continue;
    }
    std::string name;
    Naming naming = Naming::usable;
    if (Status named = ArchiveName(path, info.name, options.nameEncoding, name, naming); named.Failed()) return named;
    if (naming == Naming::reserved) {
      if (!options.skipReservedNames)
        return Status::Failure(where +
                               ": the name is kept for the patch run's own files (the uninstall log, the journal, the "
                               "lock) and cannot be applied");
      Report("skipping " + where + " (the patch run keeps the name for its own files)");
      continue;
    }
    tree.push_back({std::move(info), std::move(name), {}});
  }
  std::sort(tree.begin(), tree.end(),
            [](const DiskEntry& a, const DiskEntry& b) { return CompareNoCase(a.name.c_str(), b.name.c_str()) < 0; });
  // Names that Windows holds as one would be one file there (and an archive's lookup takes
  // names without regard to ASCII case): such twins are refused, in ASCII and beyond.
  std::vector<const char*> names;
  for (const DiskEntry& entry : tree) names.push_back(entry.name.c_str());
  if (std::size_t first = 0, second = 0; FindNamesHeldAsOne(names, first, second))
    return Status::Failure("the names " + JoinPath(path, tree[first].info.name) + " and " + tree[second].info.name +
                           " name one file on Windows");
  for (DiskEntry& entry : tree) {
    if (entry.info.kind != platform::EntryKind::directory) continue;
    std::string where = JoinPath(path, entry.info.name);
    if (depth == ArchiveWalk::maximumDepth)
      return Status::Failure("the directory " + where + " lies more than " +
                             std::to_string(ArchiveWalk::maximumDepth) + " levels deep");
    if (Status scanned = ScanTree(where, options, entry.children, depth + 1); scanned.Failed()) return scanned;
  }
  return {};
}

TreeTotals CountFiles(const std::vector<DiskEntry>& tree) {
  TreeTotals totals;
  for (const DiskEntry& entry : tree) {
    if (entry.info.kind == platform::EntryKind::directory) {
      TreeTotals below = CountFiles(entry.children);
      totals.files += below.files;
      totals.bytes += below.bytes;
    } else {
      ++totals.files;
      totals.bytes += entry.info.size;
    }
  }
  return totals;
}

}  // namespace navik

#include "tools/navik/TreeDiff.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "codec/stream/CRC32.h"
#include "system/ERawFile.h"
#include "text/EWideString.h"
#include "text/NameFold.h"
#include "tools/navik/ArchiveText.h"
#include "tools/navik/Progress.h"

namespace navik {

namespace {

constexpr std::uint32_t readChunk = 1u << 18;

bool IsDirectory(const DiskEntry* entry) {
  return entry != nullptr && entry->info.kind == platform::EntryKind::directory;
}
bool IsFile(const DiskEntry* entry) { return entry != nullptr && entry->info.kind != platform::EntryKind::directory; }

std::string JoinInstallPath(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "\\" + name;
}

void AddDistinct(std::vector<ContentCheck>& checks, const ContentCheck& check) {
  if (std::find(checks.begin(), checks.end(), check) == checks.end()) checks.push_back(check);
}

struct NameOrder {
  bool operator()(const EWideString& a, const EWideString& b) const { return CompareNamesAsWindows(a, b) < 0; }
};

// A file being read in step with others.
struct OpenFile {
  std::string path;
  std::uint64_t size = 0;
  ERawFile file;
  MorvinCL::CRC32Context crc;
  std::uint8_t* chunk = nullptr;  // readChunk bytes of the comparison's
  bool same = true;               // equal to the new file so far
};

// One level of the new tree and the same level of every old tree (null where a tree lacks it).
struct Level {
  std::string path;  // in the install directory, "" at the root
  std::string newDisk;
  const std::vector<DiskEntry>* now = nullptr;
  std::vector<std::string> oldDisk;
  std::vector<const std::vector<DiskEntry>*> before;
};

class Comparison {
 public:
  Comparison(TreeDifference& difference, std::uint64_t total) : difference_(difference), progress_("diff", total) {}

  // Compares `level` and everything below it; `carried` receives what the patch carries of
  // the new level.
  Status CompareLevel(const Level& level, std::vector<DiskEntry>& carried) {
    // The names of the level in every version, matched as Windows matches them.
    struct Slot {
      const DiskEntry* now = nullptr;
      std::vector<const DiskEntry*> before;
    };
    const std::size_t versions = level.before.size();
    std::vector<Slot> slots;
    std::map<EWideString, std::size_t, NameOrder> byName;
    auto slotOf = [&](const DiskEntry& entry) -> Slot& {
      auto [found, added] = byName.try_emplace(EWideString(entry.name.c_str()), slots.size());
      if (added) slots.push_back({nullptr, std::vector<const DiskEntry*>(versions, nullptr)});
      return slots[found->second];
    };
    if (level.now != nullptr)
      for (const DiskEntry& entry : *level.now) slotOf(entry).now = &entry;
    for (std::size_t v = 0; v < versions; ++v)
      if (level.before[v] != nullptr)
        for (const DiskEntry& entry : *level.before[v]) slotOf(entry).before[v] = &entry;

    for (const Slot& slot : slots) {
      const DiskEntry* named = slot.now;
      for (std::size_t v = 0; named == nullptr && v < versions; ++v) named = slot.before[v];
      const std::string path = JoinInstallPath(level.path, named->name);
      auto oldPath = [&](std::size_t v) { return JoinPath(level.oldDisk[v], slot.before[v]->info.name); };

      // What an old version holds as a file where the new one holds none is removed.
      if (!IsFile(slot.now)) {
        ManifestRemoval removal{path, {}};
        std::uint64_t largest = 0;
        for (std::size_t v = 0; v < versions; ++v) {
          if (!IsFile(slot.before[v])) continue;
          ContentCheck check;
          if (Status read = CheckOf(oldPath(v), slot.before[v]->info.size, check); read.Failed()) return read;
          AddDistinct(removal.accepted, check);
          largest = std::max(largest, check.size);
        }
        if (!removal.accepted.empty()) {
          difference_.manifest.removeFiles.push_back(std::move(removal));
          difference_.changes.push_back({PatchChange::removed, path, largest});
        }
      }
      // What an old version holds as a directory where the new one holds none goes whole,
      // its contents before itself.
      if (!IsDirectory(slot.now)) {
        Level gone{path, std::string(), nullptr, std::vector<std::string>(versions), {}};
        bool any = false;
        for (std::size_t v = 0; v < versions; ++v) {
          gone.before.push_back(IsDirectory(slot.before[v]) ? &slot.before[v]->children : nullptr);
          if (IsDirectory(slot.before[v])) {
            gone.oldDisk[v] = oldPath(v);
            any = true;
          }
        }
        if (any) {
          std::vector<DiskEntry> none;
          if (Status compared = CompareLevel(gone, none); compared.Failed()) return compared;
          difference_.manifest.removeDirectories.push_back(path);
          difference_.changes.push_back({PatchChange::removedDirectory, path, 0});
        }
      }

      if (IsDirectory(slot.now)) {
        // Created where some old version lacks it (or holds a file there), parents first.
        bool created = false;
        for (std::size_t v = 0; v < versions; ++v) created = created || !IsDirectory(slot.before[v]);
        if (created) {
          difference_.manifest.createDirectories.push_back(path);
          difference_.changes.push_back({PatchChange::addedDirectory, path, 0});
        }
        Level inside{path, JoinPath(level.newDisk, slot.now->info.name), &slot.now->children,
                     std::vector<std::string>(versions), {}};
        for (std::size_t v = 0; v < versions; ++v) {
          inside.before.push_back(IsDirectory(slot.before[v]) ? &slot.before[v]->children : nullptr);
          if (IsDirectory(slot.before[v])) inside.oldDisk[v] = oldPath(v);
        }
        std::vector<DiskEntry> below;
        if (Status compared = CompareLevel(inside, below); compared.Failed()) return compared;
        if (created || !below.empty()) carried.push_back({slot.now->info, slot.now->name, std::move(below)});
      } else if (IsFile(slot.now)) {
        std::vector<std::string> olds;
        std::vector<std::uint64_t> sizes;
        for (std::size_t v = 0; v < versions; ++v) {
          olds.push_back(IsFile(slot.before[v]) ? oldPath(v) : std::string());
          sizes.push_back(IsFile(slot.before[v]) ? slot.before[v]->info.size : 0);
        }
        ManifestFile file{path, {}, false, {}, {}};
        DeltaCandidate candidate{difference_.manifest.files.size(), JoinPath(level.newDisk, slot.now->info.name), {}};
        std::vector<ContentCheck> checks(versions);
        std::vector<bool> same(versions, false);
        if (Status read = CompareFile(JoinPath(level.newDisk, slot.now->info.name), slot.now->info.size, olds, sizes,
                                      file.result, checks, same);
            read.Failed())
          return read;
        bool carry = false;
        for (std::size_t v = 0; v < versions; ++v) {
          if (olds[v].empty()) {
            file.mayBeAbsent = true;
            carry = true;
          } else if (!same[v]) {
            if (std::find(file.accepted.begin(), file.accepted.end(), checks[v]) == file.accepted.end())
              candidate.olds.push_back(olds[v]);
            AddDistinct(file.accepted, checks[v]);
            carry = true;
          }
        }
        if (carry) {
          bool absentEverywhere = file.accepted.empty() && file.mayBeAbsent &&
                                  std::all_of(olds.begin(), olds.end(), [](const std::string& o) { return o.empty(); });
          difference_.changes.push_back(
              {absentEverywhere ? PatchChange::added : PatchChange::changed, path, file.result.size});
          if (!file.mayBeAbsent) difference_.candidates.push_back(std::move(candidate));
          difference_.manifest.files.push_back(std::move(file));
          difference_.carriedBytes += slot.now->info.size;
          ++difference_.carriedFiles;
          carried.push_back({slot.now->info, slot.now->name, {}});
        }
      }
    }
    return {};
  }

 private:
  // The size and check value of the file `path`, which the scan found `size` bytes long.
  Status CheckOf(const std::string& path, std::uint64_t size, ContentCheck& check) {
    std::vector<std::string> none;
    std::vector<std::uint64_t> noSizes;
    std::vector<ContentCheck> noChecks;
    std::vector<bool> noSame;
    return CompareFile(path, size, none, noSizes, check, noChecks, noSame);
  }

  // Reads the file `path` (`size` bytes) once for its check, and every old file of `olds`
  // (empty paths skipped) once for theirs; those of its size are read in step with it and
  // compared byte for byte (`same`).
  Status CompareFile(const std::string& path, std::uint64_t size, const std::vector<std::string>& olds,
                     const std::vector<std::uint64_t>& sizes, ContentCheck& result, std::vector<ContentCheck>& checks,
                     std::vector<bool>& same) {
    std::vector<std::unique_ptr<OpenFile>> files;
    auto open = [&](const std::string& where, std::uint64_t length) -> Status {
      auto file = std::make_unique<OpenFile>();
      file->path = where;
      file->size = length;
      // Others may go on using the file; it is taken as it is at each read.
      if (file->file.Open(where.c_str(), openRead | openShareRead | openShareWrite) != resultSuccess)
        return Status::Failure("cannot open " + where);
      // The buffers serve file after file: a fresh one per file would cost more than most reads.
      if (buffers_.size() == files.size()) buffers_.emplace_back(readChunk);
      file->chunk = buffers_[files.size()].data();
      files.push_back(std::move(file));
      return {};
    };
    // The old files of another size alone, before the buffers serve this comparison.
    for (std::size_t v = 0; v < olds.size(); ++v) {
      if (olds[v].empty() || sizes[v] == size) continue;
      if (Status read = CheckOf(olds[v], sizes[v], checks[v]); read.Failed()) return read;
      same[v] = false;
    }
    // The new file first, then the old files of its size, which are read in step with it.
    if (Status opened = open(path, size); opened.Failed()) return opened;
    std::vector<std::size_t> indexOf(olds.size(), 0);
    for (std::size_t v = 0; v < olds.size(); ++v) {
      if (olds[v].empty() || sizes[v] != size) continue;
      indexOf[v] = files.size();
      if (Status opened = open(olds[v], sizes[v]); opened.Failed()) return opened;
    }
    for (std::uint64_t done = 0; done < size;) {
      std::uint32_t want = size - done < readChunk ? static_cast<std::uint32_t>(size - done) : readChunk;
      for (std::size_t i = 0; i < files.size(); ++i) {
        OpenFile& file = *files[i];
        std::uint32_t got = file.file.Read(file.chunk, want);
        // Less than the listing showed: a read failed, or the file was cut meanwhile.
        if (got != want)
          return Status::Failure("cannot read " + file.path + ": it gave " + std::to_string(done + got) + " of its " +
                                 std::to_string(file.size) + " bytes");
        file.crc.Update(file.chunk, got);
        if (i != 0 && file.same) file.same = std::memcmp(file.chunk, files[0]->chunk, got) == 0;
      }
      done += want;
      progress_.Advance(std::uint64_t{want} * files.size());
    }
    result = {size, files[0]->crc.GetValue()};
    for (std::size_t v = 0; v < olds.size(); ++v) {
      if (olds[v].empty() || sizes[v] != size) continue;
      checks[v] = {size, files[indexOf[v]]->crc.GetValue()};
      same[v] = files[indexOf[v]]->same;
    }
    return {};
  }

  TreeDifference& difference_;
  Progress progress_;
  std::vector<std::vector<std::uint8_t>> buffers_;  // one per file read at once
};

std::uint64_t BytesOf(const std::vector<DiskEntry>& tree) { return CountFiles(tree).bytes; }

}  // namespace

void CarryAsDeltas(std::vector<DiskEntry>& carried, const std::string& path, std::vector<DiskEntry> deltas) {
  std::vector<DiskEntry>* level = &carried;
  std::size_t start = 0;
  for (std::size_t end = path.find('\\'); end != std::string::npos; start = end + 1, end = path.find('\\', start)) {
    std::string name = path.substr(start, end - start);
    auto directory = std::find_if(level->begin(), level->end(), [&](const DiskEntry& e) { return e.name == name; });
    if (directory == level->end()) return;
    level = &directory->children;
  }
  std::string name = path.substr(start);
  auto file = std::find_if(level->begin(), level->end(), [&](const DiskEntry& e) { return e.name == name; });
  if (file == level->end()) return;
  // The deltas take the file's time, which the archive keeps for them.
  for (DiskEntry& added : deltas) added.info.modified = file->info.modified;
  level->erase(file);
  for (DiskEntry& added : deltas) level->push_back(std::move(added));
  std::sort(level->begin(), level->end(),
            [](const DiskEntry& a, const DiskEntry& b) { return CompareNoCase(a.name.c_str(), b.name.c_str()) < 0; });
}

Status CompareTrees(const VersionTree& now, const std::vector<VersionTree>& before, TreeDifference& difference) {
  std::uint64_t total = BytesOf(now.tree);
  Level root{std::string(), now.root, &now.tree, {}, {}};
  for (const VersionTree& old : before) {
    total += BytesOf(old.tree);
    root.oldDisk.push_back(old.root);
    root.before.push_back(&old.tree);
  }
  difference = TreeDifference();
  Comparison comparison(difference, total);
  return comparison.CompareLevel(root, difference.carried);
}

}  // namespace navik

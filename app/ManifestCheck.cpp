#include "app/ManifestCheck.h"

#include <algorithm>
#include <set>

#include "app/PatchIdentity.h"
#include "app/PatchJournal.h"
#include "app/ReservedNames.h"
#include "archive/ArchiveWalk.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "system/ERawFile.h"

namespace {

// The archive's file entries by their "\"-joined path, with their sizes.
class EntryCollector : public ArchiveVisitor {
 public:
  std::map<std::string, std::uint64_t> files;

  Status OnEntry(const ArchiveWalk& walk, const FILE_INFO& info) override {
    if (info.IsDirectory() || info.name == nullptr) return {};
    std::string path;
    for (const std::string& level : walk.Levels()) path += level + "\\";
    files[path + info.name] = info.size;
    return {};
  }
  Status OnUnlistedLevel(const ArchiveWalk&) override { return Status::Failure("a directory list is damaged"); }
  Status OnUnenteredDirectory(const ArchiveWalk&, const FILE_INFO& info) override {
    return Status::Failure(std::string("the directory ") + (info.name != nullptr ? info.name : "") + " cannot be entered");
  }
};

enum class Content { absent, accepted, result, other, unreadable };

// What the file at `target` holds, measured against the old contents `accepted` and the new
// content `result` (none for a file that is removed); for an accepted one, its index in `held`.
Content Examine(const EString& target, const std::vector<ContentCheck>& accepted, const ContentCheck* result,
                std::size_t* held = nullptr) {
  platform::PathKind kind = platform::GetPathKind(target.GetText());
  if (kind == platform::PathKind::missing) return Content::absent;
  if (kind != platform::PathKind::file) return Content::other;
  platform::DirectoryEntry entry;
  if (!platform::GetEntryInfo(target.GetText(), entry)) return Content::unreadable;
  bool sized = result != nullptr && result->size == entry.size;
  for (const ContentCheck& old : accepted) sized = sized || old.size == entry.size;
  // A size that none of the contents has tells without reading.
  if (!sized) return Content::other;
  ERawFile file;
  ContentCheck found{entry.size, 0};
  if (file.Open(target.GetText(), openRead | openShareRead) != resultSuccess || DigestOfFile(file, found.crc32).Failed())
    return Content::unreadable;
  if (result != nullptr && found == *result) return Content::result;
  auto at = std::find(accepted.begin(), accepted.end(), found);
  if (at == accepted.end()) return Content::other;
  if (held != nullptr) *held = static_cast<std::size_t>(at - accepted.begin());
  return Content::accepted;
}

// Fails when a directory on the way from `game` to `path` is a link: the run acts through none.
Status CheckWay(const EString& game, const std::string& path) {
  PatchJournal::Path components = PatchJournal::Split(path.c_str());
  for (std::size_t n = 1; n < components.size(); ++n) {
    EString on = PatchJournal::Locate(game, PatchJournal::Path(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(n)));
    platform::PathKind kind = platform::GetPathKind(on.GetText());
    if (kind == platform::PathKind::link || kind == platform::PathKind::special)
      return Status::Failure(std::string(on.GetText()) +
                             " is a symbolic link, junction or other reparse point; the patch writes through no link");
  }
  return {};
}

}  // namespace

EString ManifestTarget(const EString& game, const std::string& path) {
  return PatchJournal::Locate(game, PatchJournal::Split(path.c_str()));
}

ManifestFiles IndexManifestFiles(const PatchManifest& manifest) {
  ManifestFiles files;
  for (const ManifestFile& file : manifest.files) files.emplace(file.path, &file);
  return files;
}

Status MatchArchiveToManifest(NAVIKArchive& archive, const PatchManifest& manifest) {
  EntryCollector collector;
  if (Status walked = ArchiveWalk(archive).Run(collector); walked.Failed()) return walked;
  ManifestFiles named = IndexManifestFiles(manifest);
  std::set<std::string> deltas;
  for (const ManifestFile& file : manifest.files)
    for (std::size_t i = 0; i < file.deltas.size(); ++i) deltas.insert(file.DeltaPath(i));
  for (const auto& [path, size] : collector.files) {
    if (deltas.count(path) != 0) continue;
    auto file = named.find(path);
    if (file == named.end()) return Status::Failure("the archive holds " + path + ", which its manifest does not name");
    if (file->second->ByDelta())
      return Status::Failure("the archive holds " + path + " whole, which its manifest rebuilds from deltas");
    if (file->second->result.size != size)
      return Status::Failure(path + " is of " + std::to_string(size) + " bytes in the archive and of " +
                             std::to_string(file->second->result.size) + " in its manifest");
  }
  for (const ManifestFile& file : manifest.files) {
    if (!file.ByDelta() && collector.files.count(file.path) == 0)
      return Status::Failure("its manifest names " + file.path + ", which the archive does not hold");
    for (std::size_t i = 0; i < file.deltas.size(); ++i)
      if (collector.files.count(file.DeltaPath(i)) == 0)
        return Status::Failure("its manifest names the delta " + file.DeltaPath(i) + ", which the archive does not hold");
  }
  for (const ManifestRemoval& removal : manifest.removeFiles)
    if (IsReservedEntryName(PatchJournal::Split(removal.path.c_str()).back().c_str()))
      return Status::Failure("its manifest removes " + removal.path + ", a name kept for the patch run's own files");
  return {};
}

void PlanDirectoriesAgain(const EString& game, const PatchManifest& manifest, ManifestPlan& plan) {
  plan.made.clear();
  plan.makeDirectories.clear();
  for (const std::string& directory : manifest.createDirectories)
    if (platform::GetPathKind(ManifestTarget(game, directory).GetText()) == platform::PathKind::missing &&
        plan.made.insert(directory).second)
      plan.makeDirectories.push_back(directory);
}

Status CheckGameAgainstManifest(const EString& game, const PatchManifest& manifest, ManifestPlan& plan) {
  plan = ManifestPlan();
  // What is removed is known first: a file that becomes a directory, or a directory that
  // becomes a file, must leave before the new kind takes its place.
  std::set<std::string> madeByPatch(manifest.createDirectories.begin(), manifest.createDirectories.end());
  ManifestFiles files = IndexManifestFiles(manifest);
  for (const ManifestRemoval& removal : manifest.removeFiles) {
    if (Status way = CheckWay(game, removal.path); way.Failed()) return way;
    EString target = ManifestTarget(game, removal.path);
    bool turns = madeByPatch.count(removal.path) != 0;
    // A directory already: the patch turned it before.
    if (turns && platform::GetPathKind(target.GetText()) == platform::PathKind::directory) continue;
    switch (Examine(target, removal.accepted, nullptr)) {
      case Content::absent: break;
      case Content::accepted:
        plan.removeFiles.push_back(removal.path);
        plan.removed.insert(removal.path);
        if (turns) plan.setAside.insert(removal.path);
        break;
      case Content::result:
      case Content::other: (turns ? plan.modified : plan.keptFiles).push_back(removal.path); break;
      case Content::unreadable: return Status::Failure("cannot read " + std::string(target.GetText()));
    }
  }
  // Children come before their parents, so a directory's removed sub-directories are known.
  for (const std::string& directory : manifest.removeDirectories) {
    if (Status way = CheckWay(game, directory); way.Failed()) return way;
    EString target = ManifestTarget(game, directory);
    platform::PathKind kind = platform::GetPathKind(target.GetText());
    // A file already, the patch's own: the patch turned it before.
    if (kind == platform::PathKind::missing || (kind == platform::PathKind::file && files.count(directory) != 0)) continue;
    std::vector<platform::DirectoryEntry> entries;
    bool empties = kind == platform::PathKind::directory && platform::ListDirectory(target.GetText(), entries);
    for (const platform::DirectoryEntry& entry : entries) {
      // What an earlier run left there goes before the commit.
      if (IsTransactionFileName(entry.name.c_str())) continue;
      std::string inside = directory + "\\" + entry.name;
      empties = empties && plan.removed.count(inside) != 0;
    }
    (empties ? plan.removeDirectories : plan.keptDirectories).push_back(directory);
    if (empties) plan.removed.insert(directory);
  }
  for (const std::string& directory : manifest.createDirectories) {
    if (Status way = CheckWay(game, directory); way.Failed()) return way;
    EString target = ManifestTarget(game, directory);
    platform::PathKind kind = platform::GetPathKind(target.GetText());
    if (kind == platform::PathKind::missing || plan.IsSetAside(directory)) {
      if (plan.made.insert(directory).second) plan.makeDirectories.push_back(directory);
      continue;
    }
    // A file in the way that is not the one the patch removes is listed with the modified files.
    bool modified = std::find(plan.modified.begin(), plan.modified.end(), directory) != plan.modified.end();
    if (kind != platform::PathKind::directory && !modified)
      return Status::Failure("cannot create the directory " + std::string(target.GetText()) + ": something else of that name is in the way");
  }
  for (const ManifestFile& file : manifest.files) {
    if (Status way = CheckWay(game, file.path); way.Failed()) return way;
    EString target = ManifestTarget(game, file.path);
    if (platform::GetPathKind(target.GetText()) == platform::PathKind::directory) {
      // A directory that becomes a file goes in the commit, when nothing but what the patch
      // removes is in it.
      if (plan.removed.count(file.path) == 0)
        return Status::Failure("cannot replace the directory " + std::string(target.GetText()) + " by a file");
      plan.turnedIntoFiles.insert(file.path);
      if (!file.mayBeAbsent) plan.modified.push_back(file.path + " (missing)");
      continue;
    }
    std::size_t held = 0;
    switch (Examine(target, file.accepted, &file.result, &held)) {
      case Content::result: plan.leftAlone.insert(file.path); break;
      case Content::accepted:
        if (file.ByDelta()) plan.rebuilt[file.path] = file.DeltaPath(held);
        break;
      case Content::absent:
        if (!file.mayBeAbsent) plan.modified.push_back(file.path + " (missing)");
        break;
      case Content::other: plan.modified.push_back(file.path); break;
      case Content::unreadable: return Status::Failure("cannot read " + std::string(target.GetText()));
    }
  }
  // The removed directories below one that becomes a file go in the commit with it.
  for (const std::string& directory : plan.removeDirectories)
    for (const std::string& turned : std::set<std::string>(plan.turnedIntoFiles))
      if (directory.compare(0, turned.size() + 1, turned + "\\") == 0) plan.turnedIntoFiles.insert(directory);
  return {};
}

#pragma once
// The game checked against a patch's manifest before anything is written: which files hold an
// old content the patch replaces, which hold its new content already (left alone, so a patch
// may run twice), which the player modified or that are damaged (the run stops), which files
// and directories the patch removes and which it keeps because they are not the old version's.
// A file's content is known by its size, then by its CRC-32, read only when the size is one the
// manifest names.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/PatchManifest.h"
#include "archive/NAVIKArchive.h"
#include "runtime/Status.h"
#include "text/EString.h"

// Where the manifest's `path` ("\"-joined, relative) lies in `game` (ending in a separator).
EString ManifestTarget(const EString& game, const std::string& path);

// The manifest's files by their paths.
using ManifestFiles = std::map<std::string, const ManifestFile*>;
ManifestFiles IndexManifestFiles(const PatchManifest& manifest);

// Fails, telling how, unless the file entries of the archive below its current level are the
// manifest's files carried whole, each of the size its manifest file brings, and the deltas it
// names, nothing more or less.
Status MatchArchiveToManifest(NAVIKArchive& archive, const PatchManifest& manifest);

// What the run will do with what the manifest names, by manifest path.
struct ManifestPlan {
  std::set<std::string> leftAlone;             // files that hold the new content already
  std::vector<std::string> makeDirectories;    // directories to create, parents first
  std::vector<std::string> removeFiles;        // files that hold an old content
  std::vector<std::string> keptFiles;          // files to remove that hold another content
  std::vector<std::string> removeDirectories;  // directories empty once the removals are done
  std::vector<std::string> keptDirectories;    // directories that will hold other files still
  std::vector<std::string> modified;           // files to change that hold another content
  // Files rebuilt from a delta: the file's path -> the path of the delta for the old content it
  // holds.
  std::map<std::string, std::string> rebuilt;

  bool IsLeftAlone(const std::string& path) const { return leftAlone.count(path) != 0; }
  bool IsMadeDirectory(const std::string& path) const { return made.count(path) != 0; }
  bool IsSetAside(const std::string& path) const { return setAside.count(path) != 0; }
  bool IsTurnedIntoFile(const std::string& path) const { return turnedIntoFiles.count(path) != 0; }

  std::set<std::string> made, removed;  // makeDirectories, and the files and directories removed
  // Removed files that become directories: moved aside before their directories are made.
  std::set<std::string> setAside;
  // Removed directories that become files, and the removed directories below them: removed in
  // the commit before the files take their places.
  std::set<std::string> turnedIntoFiles;
};

// Checks `game` against `manifest`. Fails only when a path the run would act on is in the way
// (a link, a directory where a file goes that the patch does not remove, a file where a directory
// goes that it does not remove); a modified file is listed, not failed, so the caller can name
// them all. A file the patch turns into a directory must hold an old content (else it is
// modified); a directory it turns into a file must hold nothing but what it removes.
Status CheckGameAgainstManifest(const EString& game, const PatchManifest& manifest, ManifestPlan& plan);
// Finds the directories to create again: the leftovers of an interrupted run, removed after the
// check, may have been some of them.
void PlanDirectoriesAgain(const EString& game, const PatchManifest& manifest, ManifestPlan& plan);

// navik diff: a patch made by comparing a game's new tree with its old ones.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/PatchManifest.h"
#include "platform/Directory.h"
#include "platform/File.h"
#include "system/TemporaryFile.h"
#include "text/CodeConv.h"
#include "text/EString.h"
#include "tools/navik/Command.h"
#include "tools/navik/EntryJobs.h"
#include "tools/navik/InstallerCommand.h"
#include "tools/navik/PackCommand.h"
#include "tools/navik/PatchDeltas.h"
#include "tools/navik/TreeDiff.h"

namespace navik {

// Compares a new tree with one or more old ones and writes the difference as an archive with a
// manifest or as an installer, or just prints it with --list. RunDiff checks the options, scans
// the trees, has them compared, makes deltas and completes the manifest with the versions before
// it takes one of these three ways out. The TreeDifference carries the result through these later
// steps: its changes are printed, its carried files packed and its manifest written. A failed step
// ends the run through ReportFailure.
extern const Command diffCommand;

namespace {

bool EndsInExe(const std::string& path) {
  // The length test comes first because size() - 4 would wrap round for a shorter path. Case does
  // not matter, so "Patch.EXE" counts as an installer.
  return path.size() >= 4 && EString(path.substr(path.size() - 4).c_str()).CompareNoCase(".exe") == 0;
}

// The old trees and their versions: OLD-DIR, then every --from DIR in order; each
// --from-version names the version of the tree given just before it.
int ReadOldTrees(const Arguments& arguments, std::vector<VersionTree>& olds) {
  // With two positional arguments the first is OLD-DIR. With one it is NEW-DIR, and the old trees
  // come from --from alone.
  if (arguments.positional.size() == 2) olds.push_back({arguments.positional[0], std::string(), {}});
  // The sequence is read instead of the values by name, which keep only the last of several --from
  // options and lose which version follows which tree.
  for (const auto& [option, value] : arguments.sequence) {
    if (option == "--from") {
      olds.push_back({value, std::string(), {}});
    } else if (option == "--from-version") {
      // An empty version means that none was given yet. So a version before any tree is refused,
      // and so is a second one for the same tree, as in --from A --from-version 1 --from-version
      // 2.
      if (olds.empty() || !olds.back().version.empty())
        return UsageError(diffCommand, "--from-version " + value + " follows no old tree (OLD-DIR or --from DIR)");
      bool usable = !value.empty();
      // The cast keeps bytes from 0x80 up, as in names outside ASCII, from being negative and
      // failing the test for control characters.
      for (char c : value) usable = usable && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
      if (!usable) return UsageError(diffCommand, "--from-version needs a text without control characters");
      // Goes to the latest tree in the list. OLD-DIR is put there before the options are walked,
      // so a --from-version ahead of every --from is OLD-DIR's, wherever OLD-DIR stands on the
      // command line.
      olds.back().version = value;
    }
  }
  if (olds.empty()) return UsageError(diffCommand, "no old tree: give OLD-DIR or --from DIR");
  std::size_t named = 0;
  for (const VersionTree& old : olds) named += old.version.empty() ? 0 : 1;
  // With only some trees named, the manifest would list fewer versions than the patch was made
  // from. Two trees with one version are refused; two with none or two pass.
  if (named != 0 && named != olds.size())
    return UsageError(diffCommand, "give every old tree its --from-version, or none");
  return exitOk;
}

// Reads the tree at `root` (made absolute) as `navik pack` would.
Status Scan(VersionTree& version, const ScanOptions& options) {
  if (platform::GetEntryKind(version.root.c_str()) != platform::EntryKind::directory)
    return Status::Failure(version.root + " is not a directory");
  std::string absolute = platform::FullPathName(version.root.c_str());
  // The root is replaced for later steps too, since packing reads the files from it. If no full
  // path can be had, the given one stays in use.
  if (!absolute.empty()) version.root = absolute;
  return ScanTree(version.root, options, version.tree);
}

// These are the words of the --list output; the longest, "removed dir", has 11 characters and fits
// the column of 12 in PrintChanges. The return after the switch covers a value outside the
// enumeration.
const char* KindText(PatchChange::Kind kind) {
  switch (kind) {
    case PatchChange::added: return "new";
    case PatchChange::changed: return "changed";
    case PatchChange::delta: return "delta";
    case PatchChange::removed: return "removed";
    case PatchChange::addedDirectory: return "new dir";
    case PatchChange::removedDirectory: return "removed dir";
  }
  return "";
}

void PrintChanges(const TreeDifference& difference) {
  for (const PatchChange& change : difference.changes) {
    // A directory has no size, so its line shows "-" in the size column and a backslash after the
    // path.
    bool directory = change.kind == PatchChange::addedDirectory || change.kind == PatchChange::removedDirectory;
    if (directory) std::printf("%-12s %14s  %s\\\n", KindText(change.kind), "-", change.path.c_str());
    else
      std::printf("%-12s %14llu  %s\n", KindText(change.kind), static_cast<unsigned long long>(change.size),
                  change.path.c_str());
  }
}

// One line: what the patch carries and does.
std::string Summary(const TreeDifference& difference, const std::vector<DeltaChoice>& deltas) {
  const PatchManifest& manifest = difference.manifest;
  std::uint64_t deltaBytes = 0;
  for (const DeltaChoice& choice : deltas) deltaBytes += choice.bytes;
  // Begins with a space and ends with a comma so that the line reads well with or without it: "3
  // files to write (900 bytes before compression), of which 2 rebuilt from deltas (120 bytes), 1
  // files and ...".
  std::string rebuilt = deltas.empty() ? std::string()
                                       : " of which " + std::to_string(deltas.size()) + " rebuilt from deltas (" +
                                             std::to_string(deltaBytes) + " bytes),";
  return std::to_string(difference.carriedFiles) + " files to write (" + std::to_string(difference.carriedBytes) +
         " bytes before compression)," + rebuilt + " " +
         std::to_string(manifest.removeFiles.size()) + " files and " +
         std::to_string(manifest.removeDirectories.size()) + " directories to remove, " +
         std::to_string(manifest.createDirectories.size()) + " directories to create";
}

// Writes `text` to `path` through a file beside it.
Status WriteText(const std::string& path, const std::string& text) {
  // The full path is needed to find the directory for the temporary file, which a bare file name
  // does not show.
  std::string absolute = platform::FullPathName(path.c_str());
  const std::string& target = absolute.empty() ? path : absolute;
  TemporaryFile file(platform::DirectoryOf(target).c_str());
  if (Status opened = file.Open(); opened.Failed()) return opened;
  // The count is cut to 32 bits for the call but compared with the full size, so a text of 4 GiB
  // or more counts as a failed write. The target is not touched until the whole text is written.
  if (file.File().Write(text.data(), static_cast<std::uint32_t>(text.size())) != text.size())
    return Status::Failure("cannot write " + path);
  return file.MoveOver(target.c_str());
}

// Returns exitOk, exitUsage for a wrong command line, or exitFailed when a step fails. The steps
// that only read options come before those that touch the disk.
int RunDiff(const Arguments& arguments) {
  const std::string* output = arguments.Value("--output");
  bool listOnly = arguments.Has("--list");
  // From here on output can be null only with --list, so the code below may use it freely once
  // listOnly is ruled out.
  if (!listOnly && (output == nullptr || output->empty())) return UsageError(diffCommand, "-o OUT is required");
  std::vector<VersionTree> olds;
  if (int code = ReadOldTrees(arguments, olds); code != exitOk) return code;
  // NEW-DIR is the last positional argument whether or not OLD-DIR stands before it.
  VersionTree now{arguments.positional.back(), std::string(), {}};
  PackOptions packing;
  if (int code = ReadEncodeOption(diffCommand, arguments, packing.encodeType); code != exitOk) return code;
  if (int code = ReadThreadsOption(diffCommand, arguments, packing.threads); code != exitOk) return code;
  packing.compressAll = arguments.Has("--compress-all");
  bool deltaAuto = true;
  if (const std::string* mode = arguments.Value("--delta")) {
    if (*mode != "auto" && *mode != "off") return UsageError(diffCommand, "--delta takes auto or off, not " + *mode);
    deltaAuto = *mode == "auto";
  }
  DeltaOptions deltaOptions;
  // Deltas are coded with the same type and thread count as the packed files, so both must be read
  // before this point.
  deltaOptions.encodeType = packing.encodeType;
  deltaOptions.threads = packing.threads;
  ScanOptions scanning;
  // One set of options serves the new and the old trees. If they were scanned differently, the
  // skipped names would show up as added or removed files.
  scanning.skipReservedNames = true;
  if (const std::string* names = arguments.Value("--name-encoding")) {
    scanning.nameEncoding = FindEncoding(names->c_str());
    // Names are bytes; UTF-16 cannot be one.
    if (scanning.nameEncoding < 0 || scanning.nameEncoding == encodingUTF16)
      return UsageError(diffCommand, "unknown name encoding " + *names);
  }
  // With --list the output may be absent, and the run is then not treated as an installer.
  const bool installer = output != nullptr && EndsInExe(*output);
  PatchIdentity identity;
  if (int code = ReadIdentityOptions(diffCommand, arguments, identity); code != exitOk) return code;
  // Options that only an installer uses are refused for an archive instead of being dropped
  // silently. --version is not among them, since an archive's manifest records it too.
  if (!installer && !listOnly)
    for (const char* option : {"--title", "--key", "--year", "--maker", "--stub"})
      if (arguments.Value(option) != nullptr)
        return UsageError(diffCommand, std::string(option) + " belongs to an installer (OUT ending in .exe)");

  // The stub first: a wrong one fails before the trees are read.
  InstallerMaker maker;
  if (installer && !listOnly)
    if (Status loaded = maker.LoadStub(arguments); loaded.Failed()) return ReportFailure(loaded);

  // All trees are scanned before the comparison, because a file's place in the patch depends on
  // its content in every old version.
  if (Status scanned = Scan(now, scanning); scanned.Failed()) return ReportFailure(scanned);
  for (VersionTree& old : olds)
    if (Status scanned = Scan(old, scanning); scanned.Failed()) return ReportFailure(scanned);
  TreeDifference difference;
  if (Status compared = CompareTrees(now, olds, difference); compared.Failed()) return ReportFailure(compared);
  // The deltas wait beside the output until they are packed; --list only measures them.
  std::string outputDirectory;
  // The directory stays empty with --list, where output may be null and must not be read.
  if (!listOnly) {
    std::string absolute = platform::FullPathName(output->c_str());
    outputDirectory = platform::DirectoryOf(absolute.empty() ? *output : absolute);
  }
  // Stays in scope to the end of the function, past both calls of PackTree, which need the deltas
  // that MakeDeltas leaves here.
  DeltaScratch scratch(outputDirectory);
  std::vector<DeltaChoice> deltas;
  // With --delta off the list stays empty, and Summary then leaves out its part about deltas.
  if (deltaAuto)
    if (Status made = MakeDeltas(difference, deltaOptions, scratch, deltas); made.Failed()) return ReportFailure(made);
  PatchManifest& manifest = difference.manifest;
  // ReadOldTrees lets through either a version for every old tree or none, so fromVersions ends up
  // with one entry per tree or stays empty.
  for (const VersionTree& old : olds)
    if (!old.version.empty()) manifest.fromVersions.push_back(old.version);
  // Without --version an archive's manifest keeps toVersion as it is, while the installer branch
  // below takes the identity's version in either case, so that both name the same one.
  if (arguments.Value("--version") != nullptr) manifest.toVersion = identity.version;

  // Placed after the comparison and the deltas so that the printed sizes and totals are the real
  // ones, and before the first step that writes the output.
  if (listOnly) {
    PrintChanges(difference);
    std::printf("patch: %s\n", Summary(difference, deltas).c_str());
    return exitOk;
  }
  if (installer) {
    manifest.toVersion = identity.version;
    // Done only once both version fields are set, as the installer gets the manifest through the
    // identity and not as a file beside it.
    identity.manifest = manifest;
    std::string absolute = platform::FullPathName(output->c_str());
    // The archive is packed into a temporary file in the output's directory first, and the
    // installer is then made from it. An empty path means that no such file could be had there.
    TemporaryFile packed(platform::DirectoryOf(absolute.empty() ? *output : absolute).c_str());
    if (packed.Path().empty()) return ReportFailure(Status::Failure("cannot write in the directory of " + *output));
    if (Status done = PackTree(now.root, difference.carried, packed.Path(), packing); done.Failed())
      return ReportFailure(done);
    if (Status written = maker.Write(packed.Path(), &packed, *output, identity); written.Failed())
      return ReportFailure(written);
  } else {
    // The text is made before packing, so a manifest that cannot be formatted stops the run with
    // no archive written.
    std::string text = FormatPatchManifest(manifest);
    if (text.empty()) return ReportFailure(Status::Failure("cannot write the manifest"));
    if (Status done = PackTree(now.root, difference.carried, *output, packing); done.Failed())
      return ReportFailure(done);
    if (Status written = WriteText(*output + manifestSuffix, text); written.Failed()) {
      // The archive is already in place by now. It is removed because without its manifest it
      // would be applied without the removals and the checks of old contents.
      platform::RemoveFile(output->c_str());
      return ReportFailure(written);
    }
    std::printf("%s and %s%s: %s\n", output->c_str(), output->c_str(), manifestSuffix, Summary(difference, deltas).c_str());
  }
  return exitOk;
}

}  // namespace

// One or two positional arguments are allowed, which is why RunDiff may take the last one
// unchecked and ReadOldTrees tests for two.
extern const Command diffCommand = {
    "diff",
    "diff OLD-DIR NEW-DIR -o OUT [--from-version V] [--version V] [--delta auto|off] [--list] [INSTALLER OPTIONS]\n"
    "       navik diff --from DIR --from-version V [--from DIR --from-version V]... NEW-DIR -o OUT ...",
    "make a patch from an old and a new tree of the game",
    "Compares NEW-DIR with the old tree by content (size first, then the bytes; every file is\n"
    "read once) and makes a patch of the files that are new or changed and the directories that\n"
    "are new, with a manifest that names the files and directories to remove, the old contents\n"
    "that each changed file may hold (size and CRC-32), the version the patch applies to\n"
    "(--from-version V) and the version it makes (--version V). Names are matched as Windows\n"
    "matches them (without regard to case); the names a patch run keeps for itself\n"
    "(\"uninst.log\", its journal and lock) are skipped in every tree.\n"
    "\n"
    "Several old trees, each --from DIR followed by its --from-version V (OLD-DIR counts as the\n"
    "first, its --from-version the first given), make one patch that applies to any of them:\n"
    "a file is carried when some old version lacks it or holds other content, and its accepted\n"
    "old contents are those of every old version that differs from the new one. Give every old\n"
    "tree its version, or none (then the file checks alone decide where the patch applies).\n"
    "\n"
    "OUT ending in .exe is an installer (as `navik installer` makes it, with the options that\n"
    "name the game; the manifest travels in its identity, and an archive too large for an\n"
    "executable image goes beside it, see `navik installer --help`); any other OUT is an archive, its\n"
    "manifest written beside it as OUT.manifest for `navik apply`. --list prints what the patch\n"
    "would hold (new, changed and removed files with their sizes, new and removed directories,\n"
    "and what it carries before compression) and writes nothing.\n"
    "\n"
    "--delta auto (the default) makes, for each changed file that every old version holds, a\n"
    "delta against each of its old contents: the instructions that rebuild the new file from the\n"
    "installed old one. The file goes as its deltas when they are together smaller than the file\n"
    "compressed, else whole; --list shows it as \"delta\" with the bytes of its deltas. Each\n"
    "delta is an entry of the delta encode type, of the new file's size and check value (navik\n"
    "list shows it, navik test proves it). The encoders of all threads together hold at most 1 GiB, whatever the files' sizes (a 4 GB pair\n"
    "too); applying a delta takes at most some 64 MB. --delta off carries every file whole.\n"
    "\n"
    "The names and times of the new tree become the archive's as with `navik pack` (--encode,\n"
    "--compress-all, --threads and --name-encoding as there).",
    {{"-o", "--output", "OUT", "the installer (.exe) or archive to write"},
     {nullptr, "--from", "DIR", "an old tree (more than one: a cumulative patch)"},
     {nullptr, "--from-version", "V", "the version of the old tree given just before"},
     {"-l", "--list", nullptr, "print what the patch would hold; write nothing"},
     versionOption,
     titleOption,
     keyOption,
     yearOption,
     makerOption,
     {nullptr, "--delta", "MODE", "auto: changed files as deltas where smaller (default); off: whole"},
     {"-e", "--encode", "TYPE", "how files are stored (see navik pack --help)"},
     {nullptr, "--compress-all", nullptr, "compress every file, even where it does not pay"},
     {nullptr, "--threads", "N", "code files on N threads (default: one per processor, at most 8)"},
     {nullptr, "--name-encoding", "ENC", "the encoding of the names on disk (sjis, euc-jp, utf-8)"},
     stubOption,
     dropSignatureOption},
    1,
    2,
    RunDiff,
};

}  // namespace navik

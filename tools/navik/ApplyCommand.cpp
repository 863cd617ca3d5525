// navik apply: the installer's copy-and-log procedure against a directory.
#include <cstdio>
#include <optional>
#include <string>

#include "app/PatchProcedure.h"
#include "tools/navik/Command.h"
#include "tools/navik/EntryCheck.h"
#include "tools/navik/Password.h"

namespace navik {

// Turns the command line into one run of PatchProcedure over a target directory, and the run's
// outcome into an exit code. RunApply settles the options and the password first, then sets up the
// run, opens the archive and applies it, so a usage error is found before the archive is opened.
// While it works, the run talks back through ApplyReport. The command is declared ahead of its
// definition because RunApply names it in usage errors while the definition in turn points to
// RunApply.
extern const Command applyCommand;

namespace {

// What the installer's patch run tells: the files it copies (with --verbose) and why it stops.
class ApplyReport : public PatchEvents {
 public:
  explicit ApplyReport(bool verbose) : verbose_(verbose) {}

  // Copied paths go to standard output and only with --verbose; problems and warnings go through
  // Report to standard error in either case, so the list can be redirected without them.
  void FileCopied(const EString& path) override {
    if (verbose_) std::printf("%s\n", path.GetText());
  }
  void Problem(const EString& what) override { Report(what.GetText()); }
  void Warning(const EString& what) override { Report(what.GetText()); }

 private:
  bool verbose_;
};

int RunApply(const Arguments& arguments) {
  // Value gives null for an option that was not given, so the pointer is tested before the text.
  const std::string* target = arguments.Value("--target");
  if (target == nullptr || target->empty()) return UsageError(applyCommand, "--target DIR is required");
  std::optional<std::string> password;
  if (int code = ObtainPassword(applyCommand, arguments, false, password); code != exitOk) return code;
  // The pointer refers into password, which therefore has to stay unchanged until the last use of
  // secret, in the wrong-password test after the run. It is null when no password was obtained.
  const char* secret = password ? password->c_str() : nullptr;
  // The unchecked index relies on the command's definition, which asks for exactly one positional
  // argument.
  const std::string& source = arguments.positional[0];
  const bool dryRun = arguments.Has("--dry-run");
  // Declared before the run that reports to it, so it is also destroyed after it.
  ApplyReport report(arguments.Has("--verbose"));
  PatchProcedure run(report);
  run.SetPassword(secret);
  run.SetCheckOnly(dryRun);
  if (const std::string* installed = arguments.Value("--installed-version")) run.SetInstalledVersion(*installed);
  if (Status opened = run.OpenPatchArchive(source.c_str()); opened.Failed()) return ReportFailure(opened);
  // The run makes a relative target absolute, as the logs name directories by full paths.
  PatchOutcome outcome = run.ApplyTo(EString(target->c_str()));
  // Tested ahead of the general failure below, which would otherwise turn this outcome into exit
  // code 1 or 3.
  if (outcome == PatchOutcome::wrongVersion) {
    Report("the patch was not applied");
    return exitWrongVersion;
  }
  // A dry run that finds nothing wrong also ends as applied; anything else here is a failure, and
  // only the wording depends on --dry-run.
  if (outcome != PatchOutcome::applied) {
    Report(dryRun ? "the patch would not apply" : "the patch was not applied");
    return WrongPasswordExplainsFailure(run.GetArchive(), secret) ? ReportWrongPassword() : exitFailed;
  }
  // The plan is printed only after a successful check. The first column is 11 wide, the length of
  // "removed-dir", so the paths line up.
  if (dryRun)
    for (const PlannedChange& change : run.GetPlan())
      std::printf("%-11s %s\n", PlannedChangeWord(change.kind), change.path.GetText());
  return exitOk;
}

}  // namespace

extern const Command applyCommand = {
    "apply",
    "apply ARCHIVE-OR-INSTALLER --target DIR [--installed-version V] [--dry-run] [PASSWORD OPTIONS]",
    "copy a patch into an installed game's directory, as the installer does",
    "The patch is an archive, or an installer that carries one as its \"IDR_ARCHIVE\" resource.\n"
    "Every file of the archive's tree is copied into the matching directory below DIR, and\n"
    "recorded in the \"uninst.log\" of its directory, or else in the nearest one above that names\n"
    "the directory. The whole archive and the game are checked before anything is written; every\n"
    "file is staged beside its target and all are moved into place together, so a failed run\n"
    "leaves the game as it was. The registry is not touched.\n"
    "A patch made from two versions carries a manifest (in the installer, or beside an archive as\n"
    "ARCHIVE.manifest): the run then also creates and removes what it names, leaves files that\n"
    "are new already alone, and stops when a file to change is neither the old version's nor the\n"
    "new one. With --installed-version the game's version must be one the patch applies to\n"
    "(else exit code 4); without it the file checks alone decide. --dry-run checks everything and\n"
    "lists what would change (new, changed, rebuilt from a delta, unchanged, removed, new-dir,\n"
    "removed-dir and the path), writing nothing; its exit code is the one the run would end\n"
    "with. A file that the patch carries as deltas is rebuilt from the installed one while\n"
    "staging, its content checked before the commit. The exit code is 3\n"
    "when a wrong password alone explains the failure.",
    {{"-t", "--target", "DIR", "the game's install directory"},
     {"-v", "--verbose", nullptr, "list every file copied"},
     {nullptr, "--installed-version", "V", "the version the game is at (the uninstall key's DisplayVersion)"},
     {"-n", "--dry-run", nullptr, "check and list what would change; write nothing"},
     passwordOption,
     passwordFileOption,
     askPasswordOption,
     defaultPasswordOption},
    1,
    1,
    RunApply,
};

}  // namespace navik

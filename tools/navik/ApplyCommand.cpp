// navik apply: the installer's copy-and-log procedure against a directory.
#include <cstdio>
#include <optional>
#include <string>

#include "app/PatchProcedure.h"
#include "tools/navik/Command.h"
#include "tools/navik/EntryCheck.h"
#include "tools/navik/Password.h"

namespace navik {

extern const Command applyCommand;

namespace {

// What the installer's patch run tells: the files it copies (with --verbose) and why it stops.
class ApplyReport : public PatchEvents {
 public:
  explicit ApplyReport(bool verbose) : verbose_(verbose) {}

  void FileCopied(const EString& path) override {
    if (verbose_) std::printf("%s\n", path.GetText());
  }
  void Problem(const EString& what) override { Report(what.GetText()); }
  void Warning(const EString& what) override { Report(what.GetText()); }

 private:
  bool verbose_;
};

int RunApply(const Arguments& arguments) {
  const std::string* target = arguments.Value("--target");
  if (target == nullptr || target->empty()) return UsageError(applyCommand, "--target DIR is required");
  std::optional<std::string> password;
  if (int code = ObtainPassword(applyCommand, arguments, false, password); code != exitOk) return code;
  const char* secret = password ? password->c_str() : nullptr;
  const std::string& source = arguments.positional[0];
  ApplyReport report(arguments.Has("--verbose"));
  PatchProcedure run(report);
  run.SetPassword(secret);
  if (Status opened = run.OpenPatchArchive(source.c_str()); opened.Failed()) return ReportFailure(opened);
  // The run makes a relative target absolute, as the logs name directories by full paths.
  PatchOutcome outcome = run.ApplyTo(EString(target->c_str()));
  if (outcome != PatchOutcome::applied) {
    Report("the patch was not applied");
    return WrongPasswordExplainsFailure(run.GetArchive(), secret) ? ReportWrongPassword() : exitFailed;
  }
  return exitOk;
}

}  // namespace

extern const Command applyCommand = {
    "apply",
    "apply ARCHIVE-OR-INSTALLER --target DIR [PASSWORD OPTIONS]",
    "copy a patch into an installed game's directory, as the installer does",
    "The patch is an archive, or an installer that carries one as its \"IDR_ARCHIVE\" resource.\n"
    "Every file of the archive's tree is copied into the matching directory below DIR; no\n"
    "directory is created, and the files each directory's \"uninst.log\" lists are recorded\n"
    "there. The whole archive and the game are checked before anything is written; every file\n"
    "is staged beside its target and all are moved into place together, so a failed run leaves\n"
    "the game as it was. The registry is not touched. The exit code is 3 when a wrong password\n"
    "alone explains the failure.",
    {{"-t", "--target", "DIR", "the game's install directory"},
     {"-v", "--verbose", nullptr, "list every file copied"},
     passwordOption,
     passwordFileOption,
     askPasswordOption,
     defaultPasswordOption},
    1,
    1,
    RunApply,
};

}  // namespace navik

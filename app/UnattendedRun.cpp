#include "app/UnattendedRun.h"

#include "app/ProgressPacer.h"
#include "platform/File.h"

namespace {

// The /LOG file: each copied file, problem and warning a line of its own, and the progress of
// the check and of the staging at most once a second.
class RunLog : public PatchEvents {
 public:
  explicit RunLog(ERawFile* log) : log_(log) {}

  void WriteLine(const char* text) {
    if (log_ == nullptr) return;
    std::string line = std::string(text) + "\r\n";
    log_->Write(line.data(), static_cast<std::uint32_t>(line.size()));
  }

  void FileCopied(const EString& path) override { WriteLine(path.GetText()); }
  void Problem(const EString& what) override { WriteLine(what.GetText()); }
  void Warning(const EString& what) override { WriteLine(what.GetText()); }
  void Progress(const PatchProgress& progress) override {
    if (log_ != nullptr && pacer_.Due())
      WriteLine((DescribeProgress(progress) + "  " + progress.currentFile.GetText()).c_str());
  }
  // The check before any write, on the same pace: a long check is no silence in the log.
  void Checking(CheckPhase phase, const PatchProgress& progress) override {
    if (log_ != nullptr && pacer_.Due()) WriteLine((CheckHeading(phase) + "  " + DescribeCheck(phase, progress)).c_str());
  }

 private:
  ERawFile* log_;
  ProgressPacer pacer_{std::chrono::seconds(1)};
};

std::size_t SkipSpaces(const std::string& text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

// One argument from `at` on: up to the next blank outside double quotes, the quotes removed.
std::string NextArgument(const std::string& text, std::size_t& at) {
  std::string argument;
  bool quoted = false;
  for (; at < text.size() && (quoted || (text[at] != ' ' && text[at] != '\t')); ++at) {
    if (text[at] == '"') quoted = !quoted;
    else argument += text[at];
  }
  return argument;
}

}  // namespace

bool ParseUnattendedOptions(const std::string& commandLine, UnattendedOptions& options) {
  std::size_t at = SkipSpaces(commandLine, 0);
  NextArgument(commandLine, at);  // the program
  while ((at = SkipSpaces(commandLine, at)) < commandLine.size()) {
    // "/D=" may stand inside the quotes that a launcher puts around an argument with spaces.
    bool quoted = commandLine[at] == '"';
    if (commandLine.compare(at + (quoted ? 1 : 0), 3, "/D=") == 0) {
      // The rest of the line, as installers take it: the directory may hold spaces.
      std::string rest = commandLine.substr(at + (quoted ? 4 : 3));
      while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
      if (!quoted && rest.size() >= 2 && rest.front() == '"') {
        rest.erase(0, 1);
        quoted = true;
      }
      if (quoted && !rest.empty() && rest.back() == '"') rest.pop_back();
      options.hasDirectory = true;
      options.directory = rest;
      break;
    }
    std::string argument = NextArgument(commandLine, at);
    if (argument == "/S" || argument == "/s") {
      options.silent = true;
    } else if (argument == "/CHECK" || argument == "/check") {
      options.checkOnly = true;
    } else if (argument.compare(0, 5, "/LOG=") == 0) {
      options.hasLog = true;
      options.logPath = argument.substr(5);
    }
  }
  return options.silent;
}

PatchOutcome RunUnattended(const UnattendedOptions& options, std::string* message) {
  ERawFile logFile;
  bool logging = options.hasLog && logFile.Open(options.logPath.c_str(), openCreate | openWrite) == resultSuccess;
  RunLog log(logging ? &logFile : nullptr);
  PatchProcedure run(log);
  run.SetCheckOnly(options.checkOnly);
  PatchOutcome outcome = PatchOutcome::dataNotFound;
  // The patch data comes first: the identity names the game's key, and damaged data ends the
  // run before the install location is looked at.
  if (run.OpenPatchArchive().IsOk()) {
    EString location;
    if (options.hasDirectory) {
      location = options.directory.c_str();  // made absolute by the run
    } else {
      location = run.GetInstallLocation();
    }
    run.SetInstalledVersion(run.ReadInstalledVersion());
    outcome = location.GetLength() == 0 ? PatchOutcome::notInstalled : run.ApplyTo(location);
  }
  if (options.checkOnly) {
    // What the run would change, then whether it would apply: nothing was written.
    std::string listing;
    if (outcome == PatchOutcome::applied)
      for (const PlannedChange& change : run.GetPlan())
        listing += std::string(PlannedChangeWord(change.kind)) + " " + change.path.GetText() + "\n";
    listing += outcome == PatchOutcome::applied ? "the patch can be applied; nothing was changed"
                                                : run.ResultMessage(outcome);
    log.WriteLine(listing.c_str());
    if (message != nullptr) *message = listing;
    return outcome;
  }
  if (outcome == PatchOutcome::applied) run.SetDisplayVersion(run.TargetVersion().c_str());
  log.WriteLine(OutcomeMessage(outcome, run.GetIdentity().title).c_str());
  if (message != nullptr) *message = run.ResultMessage(outcome);
  return outcome;
}

#pragma once
// Unattended use of the installer: "/S" runs the patch without any window, "/LOG=FILE" writes
// one line per copied file, the progress at most once a second and the outcome, "/CHECK" checks
// the game and lists what the patch would change without writing anything, and "/D=DIR"
// (last, the rest of the command line, so it may hold spaces) names the install directory
// instead of the registry.
#include <string>

#include "app/PatchProcedure.h"

struct UnattendedOptions {
  bool silent = false;
  bool checkOnly = false;
  bool hasDirectory = false;
  std::string directory;
  bool hasLog = false;
  std::string logPath;
};

// Reads the options from the raw command line (the program comes first); true when "/S" is
// among them. A value may stand in double quotes.
bool ParseUnattendedOptions(const std::string& commandLine, UnattendedOptions& options);

// Runs the Start procedure without a window: the archive of the running executable, the
// install location, the copy, the version. The outcome is also the process's exit code;
// `message`, when given, receives the text for the console (the outcome's message and what the
// run told).
PatchOutcome RunUnattended(const UnattendedOptions& options, std::string* message = nullptr);

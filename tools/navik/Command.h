#pragma once
// The commands of navik. Each command lives in a file of its own and is listed once in
// Commands.cpp; main() parses the options that the command declares and runs it.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/Status.h"

namespace navik {

enum ExitCode : int {
  exitOk = 0,
  exitFailed = 1,    // damaged input, a failed read or write, a refused entry
  exitUsage = 2,     // the command line itself is wrong
  exitPassword = 3,  // every enciphered entry failed its check while all others passed
  exitWrongVersion = 4,  // apply: the installed version is not one the patch applies to
};

struct OptionSpec {
  const char* shortName;  // "-o", or null
  const char* longName;   // "--output"
  const char* valueName;  // "ARCHIVE" for an option that takes a value, null for a flag
  const char* help;
};

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // by long name, for options with a value (the last given)
  std::vector<std::string> flags;             // long names of the flags given
  // Every option with a value in the order given, by long name: for options given several times.
  std::vector<std::pair<std::string, std::string>> sequence;

  bool Has(const char* longName) const;
  const std::string* Value(const char* longName) const;
};

struct Command {
  const char* name;
  const char* synopsis;  // the command line after "navik"
  const char* summary;   // one line for the overview
  const char* details;   // the rest of the command's help
  std::vector<OptionSpec> options;
  std::uint32_t minimumPositional;
  std::uint32_t maximumPositional;
  int (*run)(const Arguments& arguments);
};

const std::vector<Command>& Commands();

// A message of the tool on standard error, "navik: " in front.
void Report(const std::string& message);
// Reports why `failure` failed; returns exitFailed.
int ReportFailure(const Status& failure);
// Reports that the failures come from a wrong password; returns exitPassword.
int ReportWrongPassword();
// A usage error: the message, the command's synopsis and a pointer to --help; returns exitUsage.
int UsageError(const Command& command, const std::string& message);

}  // namespace navik

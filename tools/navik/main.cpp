// navik: makes and checks patch archives.
#include <cstdio>
#include <cstring>

#include "tools/navik/Command.h"
#include "tools/navik/NavikVersion.h"

namespace navik {

namespace {

// Reads the command line, picks a command from the table that Commands() returns and turns the
// outcome into the exit code. main answers version and help requests itself and hands the words
// after a command's name to Run, which sorts them into an Arguments and checks them against the
// command's own option list before calling its run function. Arguments::Has and Arguments::Value
// then look up what Run stored. Messages go to stderr, help that was asked for to stdout.
void PrintOverview(std::FILE* out) {
  std::fputs("usage: navik COMMAND [OPTIONS] ARGUMENTS...\n       navik --version\n\nCommands:\n", out);
  for (const Command& command : Commands()) std::fprintf(out, "  %-10s %s\n", command.name, command.summary);
  std::fputs(
      "\n'navik COMMAND --help' (or 'navik help COMMAND') describes a command.\n"
      "Exit codes: 0 success, 1 damaged input or a failed operation, 2 usage error,\n"
      "3 wrong password (every enciphered entry failed its check, all others passed),\n"
      "4 (apply) the installed version is not one the patch applies to.\n",
      out);
}

void PrintHelp(const Command& command) {
  std::printf("usage: navik %s\n\n%s\n", command.synopsis, command.summary);
  if (command.details != nullptr && command.details[0] != '\0') std::printf("\n%s\n", command.details);
  std::puts("\nOptions:");
  for (const OptionSpec& option : command.options) {
    // The four spaces stand where "-x, " would, so long names line up whether or not an option has
    // a short one.
    std::string form = option.shortName != nullptr ? std::string(option.shortName) + ", " : std::string("    ");
    form += option.longName;
    if (option.valueName != nullptr) form += std::string(" ") + option.valueName;
    std::printf("  %-24s %s\n", form.c_str(), option.help);
  }
  // Printed apart from the table because Run handles these two words itself, before it looks an
  // option up.
  std::printf("  %-24s %s\n", "-h, --help", "show this help");
}

const OptionSpec* FindOption(const Command& command, const std::string& name) {
  // The names in the table include their dashes, as the whole word is compared. A missing short
  // name is null and must be tested first: a std::string cannot be compared with a null pointer.
  for (const OptionSpec& option : command.options)
    if ((option.shortName != nullptr && name == option.shortName) || name == option.longName) return &option;
  return nullptr;
}

int Run(const Command& command, int count, char** words) {
  Arguments arguments;
  bool optionsEnded = false;
  for (int i = 0; i < count; ++i) {
    std::string word = words[i];
    // A lone "-" is shorter than two characters and so counts as an argument, not an option.
    if (optionsEnded || word.size() < 2 || word[0] != '-') {
      arguments.positional.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    // Acts as soon as it is reached, before the arguments are counted, so "navik COMMAND --help"
    // works without them.
    if (word == "-h" || word == "--help") {
      PrintHelp(command);
      return exitOk;
    }
    std::string inlineValue;
    bool hasInlineValue = false;
    // Only long options split at "=": "--name=a=b" gives "--name" and "a=b", while "-n=a" is
    // looked up whole.
    if (std::size_t equals = word.find('='); word.rfind("--", 0) == 0 && equals != std::string::npos) {
      inlineValue = word.substr(equals + 1);
      word.resize(equals);
      hasInlineValue = true;
    }
    const OptionSpec* option = FindOption(command, word);
    if (option == nullptr) return UsageError(command, "unknown option " + word);
    if (option->valueName == nullptr) {
      if (hasInlineValue) return UsageError(command, word + " takes no value");
      arguments.flags.push_back(option->longName);
    } else if (hasInlineValue || i + 1 < count) {
      // Stored under the long name whichever form was typed. A separate value is the next word
      // even if it starts with "-". The sequence keeps every occurrence in order; the map keeps
      // the last.
      arguments.sequence.emplace_back(option->longName, hasInlineValue ? inlineValue : words[++i]);
      arguments.values[option->longName] = arguments.sequence.back().second;
    } else {
      return UsageError(command, word + " needs " + option->valueName);
    }
  }
  std::size_t n = arguments.positional.size();
  if (n < command.minimumPositional) return UsageError(command, "missing argument");
  if (n > command.maximumPositional) return UsageError(command, "unexpected argument " + arguments.positional.back());
  return command.run(arguments);
}

}  // namespace

bool Arguments::Has(const char* longName) const {
  for (const std::string& flag : flags)
    if (flag == longName) return true;
  return false;
}

const std::string* Arguments::Value(const char* longName) const {
  auto found = values.find(longName);
  // Null means the option was not given; "--name=" yields a pointer to an empty string. The
  // pointer refers into this object's map.
  return found != values.end() ? &found->second : nullptr;
}

void Report(const std::string& message) { std::fprintf(stderr, "navik: %s\n", message.c_str()); }

int ReportFailure(const Status& failure) {
  Report(failure.GetMessage());
  return exitFailed;
}

int ReportWrongPassword() {
  Report("the password is wrong: every enciphered entry fails its check, every other passes");
  return exitPassword;
}

int UsageError(const Command& command, const std::string& message) {
  std::fprintf(stderr, "navik %s: %s\nusage: navik %s\n(see 'navik %s --help')\n", command.name, message.c_str(),
               command.synopsis, command.name);
  return exitUsage;
}

}  // namespace navik

int main(int argc, char** argv) {
  using namespace navik;
  if (argc < 2) {
    PrintOverview(stderr);
    return exitUsage;
  }
  std::string first = argv[1];
  if (first == "-V" || first == "--version") {
    std::puts("navik " NAVIK_VERSION);
    return exitOk;
  }
  if (first == "-h" || first == "--help" || first == "help") {
    if (argc == 2) {
      PrintOverview(stdout);
      return exitOk;
    }
    for (const Command& command : Commands())
      if (std::strcmp(command.name, argv[2]) == 0) {
        PrintHelp(command);
        return exitOk;
      }
    Report(std::string("no command '") + argv[2] + "'");
    PrintOverview(stderr);
    return exitUsage;
  }
  // Run gets only the words after the command's name: for "navik COMMAND a b", argc is 4 and count
  // is 2.
  for (const Command& command : Commands())
    if (first == command.name) return Run(command, argc - 2, argv + 2);
  Report("unknown command '" + first + "'");
  PrintOverview(stderr);
  return exitUsage;
}

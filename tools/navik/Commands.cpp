// The command table: one line per command.
#include "tools/navik/Command.h"

namespace navik {

// Gathers the separately defined commands into one table that callers share by reference.
extern const Command packCommand;
extern const Command listCommand;
extern const Command extractCommand;
extern const Command applyCommand;
extern const Command testCommand;
extern const Command installerCommand;
extern const Command diffCommand;

const std::vector<Command>& Commands() {
  // Built on the first call, which copies the commands; they must be constructed by then, as they
  // are once main() runs.
  static const std::vector<Command> commands = {packCommand, listCommand, testCommand, extractCommand, applyCommand,
                                                installerCommand, diffCommand};
  return commands;
}

}  // namespace navik

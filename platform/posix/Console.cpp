// The terminal test on POSIX systems.
#include "platform/Console.h"

#include <unistd.h>

namespace platform {

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace platform

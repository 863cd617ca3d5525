// The terminal test on Windows: a console, not a pipe or a file.
#include "platform/Console.h"

#include <windows.h>

namespace platform {

bool ErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

}  // namespace platform

// The terminal test and the secret prompt on POSIX systems.
#include "platform/Console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool ReadSecretLine(const char* prompt, std::string& line) {
  // The controlling terminal, so that a secret is asked for even when the standard streams
  // are redirected.
  int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return false;
  termios saved{};
  bool quiet = tcgetattr(terminal, &saved) == 0;
  if (quiet) {
    termios silent = saved;
    silent.c_lflag &= static_cast<tcflag_t>(~ECHO);
    silent.c_lflag |= ECHONL;
    quiet = tcsetattr(terminal, TCSAFLUSH, &silent) == 0;
  }
  bool ok = quiet;
  if (ok) {
    std::string text(prompt);
    ok = write(terminal, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  line.clear();
  char c = 0;
  while (ok && read(terminal, &c, 1) == 1 && c != '\n') line.push_back(c);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (quiet) tcsetattr(terminal, TCSAFLUSH, &saved);
  close(terminal);
  return ok;
}

}  // namespace platform

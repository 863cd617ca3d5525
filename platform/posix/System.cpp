// Module path and timer resolution on POSIX systems.
#include <climits>
#include <unistd.h>

#include "platform/Module.h"
#include "platform/Timer.h"

namespace platform {

std::string ModulePath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

void RaiseTimerResolution() {}

}  // namespace platform

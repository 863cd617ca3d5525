// The running executable on POSIX systems.
#include "platform/Module.h"

#include <climits>
#include <unistd.h>

namespace platform {

std::string ModulePath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace platform

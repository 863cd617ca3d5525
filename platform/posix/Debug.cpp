// Debugger output on a terminal: standard error.
#include <cstdio>

#include "platform/Hooks.h"

namespace platform {

void DebugOutput(const char* text) {
  auto& hooks = detail::Hooks();
  if (hooks.debugSink != nullptr) {
    hooks.debugSink(text, hooks.debugContext);
    return;
  }
  std::fputs(text, stderr);
}

}  // namespace platform

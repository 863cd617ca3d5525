// Debugger output through the Windows API.
#include <windows.h>

#include "platform/Hooks.h"

namespace platform {

void DebugOutput(const char* text) {
  auto& hooks = detail::Hooks();
  if (hooks.debugSink != nullptr) {
    hooks.debugSink(text, hooks.debugContext);
    return;
  }
  OutputDebugStringA(text);
}

}  // namespace platform

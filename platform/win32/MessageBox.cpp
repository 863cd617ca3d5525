// Message boxes through the Windows API.
#include <windows.h>

#include "platform/Hooks.h"
#include "platform/win32/WideText.h"

namespace platform {

int ShowMessageBox(const char* text, const char* caption, std::uint32_t style) {
  auto& hooks = detail::Hooks();
  // A responder, when set, answers in place of the box and gets the text as it came, before any
  // conversion to UTF-16.
  if (hooks.responder != nullptr) return hooks.responder(text, caption, style, hooks.responderContext);
  return MessageBoxW(nullptr, detail::Utf8ToWide(text).c_str(), detail::Utf8ToWide(caption).c_str(), style);
}

}  // namespace platform

// Debugger output and message boxes through the Windows API.
#include <windows.h>

#include <string>

#include "platform/Hooks.h"
#include "platform/win32/Utf8.h"

namespace platform {

namespace detail {

std::wstring Utf8ToWide(const char* text) {
  if (text == nullptr) return {};
  // Given a length of -1, the count includes the terminator: "abc" yields 4, and the string is
  // made 3 long.
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
  // The last unit written is a zero that lands on the string's own terminator. An empty text
  // yields 1 and needs no second call.
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
  return wide;
}

}  // namespace detail

// A null sink sends the output back to the debugger.
void SetDebugSink(DebugSink sink, void* context) {
  detail::Hooks().debugSink = sink;
  detail::Hooks().debugContext = context;
}

void DebugOutput(const char* text) {
  auto& hooks = detail::Hooks();
  // The sink takes the text instead of the debugger, not in addition to it.
  if (hooks.debugSink != nullptr) {
    hooks.debugSink(text, hooks.debugContext);
    return;
  }
  OutputDebugStringA(text);
}

void SetMessageBoxResponder(MessageBoxResponder responder, void* context) {
  detail::Hooks().responder = responder;
  detail::Hooks().responderContext = context;
}

int ShowMessageBox(const char* text, const char* caption, std::uint32_t style) {
  auto& hooks = detail::Hooks();
  if (hooks.responder != nullptr) return hooks.responder(text, caption, style, hooks.responderContext);
  return MessageBoxW(nullptr, detail::Utf8ToWide(text).c_str(), detail::Utf8ToWide(caption).c_str(), style);
}

}  // namespace platform

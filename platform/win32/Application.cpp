#include "platform/Application.h"

#include <windows.h>
#include <commctrl.h>

#include <cstring>

#include "platform/win32/WideText.h"

namespace platform {

void RestrictDllSearchToSystem() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetDllDirectoryW(L"");
}

void EnableControlContainment() {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
}

std::string CommandLine() { return detail::WideToUtf8(GetCommandLineW()); }

void WriteToParentConsole(const char* text) {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
    // No console, but standard output handed down (a script's file or pipe): it gets the text.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (out != nullptr && out != INVALID_HANDLE_VALUE)
      WriteFile(out, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    return;
  }
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  std::wstring wide = detail::Utf8ToWide(text);
  DWORD written = 0;
  if (!WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
    // Redirected output is a file or a pipe: write UTF-8 bytes.
    WriteFile(out, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
  }
  FreeConsole();
}

}  // namespace platform

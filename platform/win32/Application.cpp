#include "platform/Application.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

namespace platform {

namespace {

std::string Utf8(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

}  // namespace

void RestrictDllSearchToSystem() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  SetDllDirectoryW(L"");
}

void EnableControlContainment() {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
}

std::string CommandLine() { return Utf8(GetCommandLineW()); }

std::vector<std::string> CommandLineArguments() {
  int count = 0;
  wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; list != nullptr && i < count; ++i) args.push_back(Utf8(list[i]));
  if (list != nullptr) LocalFree(list);
  return args;
}

void WriteToParentConsole(const char* text) {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
    // No console, but standard output handed down (a script's file or pipe): it gets the text.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    if (out != nullptr && out != INVALID_HANDLE_VALUE) WriteFile(out, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    return;
  }
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
  DWORD written = 0;
  if (!WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
    // Redirected output is a file or a pipe: write UTF-8 bytes.
    WriteFile(out, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
  }
  FreeConsole();
}

}  // namespace platform

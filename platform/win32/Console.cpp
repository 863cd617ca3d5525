// The terminal test (a console, not a pipe or a file) and the secret prompt on Windows.
#include "platform/Console.h"

#include <windows.h>

#include <cstring>

#include "platform/CodePage.h"

namespace platform {

bool ErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

bool ReadSecretLine(const char* prompt, std::string& line) {
  // The console itself, so that a secret is asked for even when the standard streams are
  // redirected.
  HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (input == INVALID_HANDLE_VALUE) return false;
  HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  DWORD saved = 0;
  bool ok = output != INVALID_HANDLE_VALUE && GetConsoleMode(input, &saved) != FALSE &&
            SetConsoleMode(input, (saved | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != FALSE;
  if (ok) {
    DWORD written = 0;
    WriteConsoleA(output, prompt, static_cast<DWORD>(std::strlen(prompt)), &written, nullptr);
    std::u16string typed;
    wchar_t unit = 0;
    DWORD got = 0;
    while (ReadConsoleW(input, &unit, 1, &got, nullptr) != FALSE && got == 1 && unit != L'\n')
      typed.push_back(static_cast<char16_t>(unit));
    if (!typed.empty() && typed.back() == u'\r') typed.pop_back();
    line.assign(WideToSystem(typed.data(), typed.size(), nullptr, 0), '\0');
    WideToSystem(typed.data(), typed.size(), line.data(), line.size());
    WriteConsoleA(output, "\r\n", 2, &written, nullptr);
    SetConsoleMode(input, saved);
  }
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  CloseHandle(input);
  return ok;
}

}  // namespace platform

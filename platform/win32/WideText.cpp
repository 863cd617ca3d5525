// Conversions between the library's narrow texts and the wide API.
#include "platform/win32/WideText.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "platform/CodePage.h"
#include "platform/PathForm.h"

namespace platform::detail {

std::wstring Utf8ToWide(const char* text) {
  if (text == nullptr) return {};
  // The length -1 makes the API count the terminator too: "abc" gives n = 4 and a string of 3
  // units. Empty text gives 1 and a failed conversion 0, and both end as an empty string.
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
  // This writes n units, one past size(); the last is the zero that lands on the string's own
  // terminator.
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
  return wide;
}

std::string WideToUtf8(const wchar_t* text, int length) {
  if (text == nullptr) return {};
  if (length < 0) length = static_cast<int>(std::wcslen(text));
  // With an explicit length the terminator is not counted, so n is the exact size. The API rejects
  // a zero length, hence the test before the call.
  int n = length > 0 ? WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr) : 0;
  std::string utf8(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::wstring SystemToWideString(const char* text) {
  return text != nullptr ? SystemToWideString(text, std::strlen(text)) : std::wstring();
}

std::wstring SystemToWideString(const char* text, std::size_t length) {
  std::wstring wide(SystemToWide(text, length, nullptr, 0), L'\0');
  // wchar_t is 16 bits wide on Windows, so the cast keeps the units as they are.
  SystemToWide(text, length, reinterpret_cast<char16_t*>(wide.data()), wide.size());
  return wide;
}

std::string WideToSystemString(const wchar_t* text) {
  return text != nullptr ? WideToSystemString(text, std::wcslen(text)) : std::string();
}

std::string WideToSystemString(const wchar_t* text, std::size_t length) {
  auto* wide = reinterpret_cast<const char16_t*>(text);
  std::string narrow(WideToSystem(wide, length, nullptr, 0), '\0');
  WideToSystem(wide, length, narrow.data(), narrow.size());
  return narrow;
}

std::wstring FileSystemPath(const char* path) {
  std::wstring wide = SystemToWideString(path);
  auto units = [](const std::wstring& text) {
    return std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size());
  };
  if (wide.size() < extendedPathFrom || !IsAbsoluteWindowsPath(units(wide))) return wide;
  // The extended form is taken literally: separators and "." / ".." are resolved first.
  DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  // `needed` includes the terminator, while a successful second call returns the length without
  // it. A result of `needed` or more therefore means the path did not fit, and the unresolved path
  // is returned.
  std::wstring full(needed, L'\0');
  DWORD got = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (got == 0 || got >= needed) return wide;
  full.resize(got);
  std::u16string extended = ExtendedLengthPath(units(full));
  return std::wstring(reinterpret_cast<const wchar_t*>(extended.data()), extended.size());
}

}  // namespace platform::detail

// Conversions between the library's narrow texts and the wide API.
#include "platform/win32/WideText.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "platform/CodePage.h"

namespace platform::detail {

std::wstring Utf8ToWide(const char* text) {
  if (text == nullptr) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
  return wide;
}

std::string WideToUtf8(const wchar_t* text, int length) {
  if (text == nullptr) return {};
  if (length < 0) length = static_cast<int>(std::wcslen(text));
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

}  // namespace platform::detail

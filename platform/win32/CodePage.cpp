// The system code page of a Windows process is its ANSI code page.
#include "platform/CodePage.h"

#include <windows.h>

#include <climits>

#include "platform/Hooks.h"

namespace platform {

std::size_t SystemToWide(const char* source, std::size_t sourceLength, char16_t* destination, std::size_t capacity) {
  // The system call counts in int and treats a zero length as an error, so both cases end here
  // with 0.
  if (sourceLength == 0 || sourceLength > INT_MAX) return 0;
  // A null destination passes capacity 0, which asks for the length needed and writes nothing. A
  // buffer too small makes the call fail, giving 0.
  int n =
      MultiByteToWideChar(CP_ACP, 0, source, static_cast<int>(sourceLength), reinterpret_cast<wchar_t*>(destination),
                          destination != nullptr ? static_cast<int>(capacity < INT_MAX ? capacity : INT_MAX) : 0);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t WideToSystem(const char16_t* source, std::size_t sourceLength, char* destination, std::size_t capacity) {
  if (sourceLength == 0 || sourceLength > INT_MAX) return 0;
  // With no default character given, one the code page lacks becomes the system's default
  // character and goes unreported.
  int n = WideCharToMultiByte(
      CP_ACP, 0, reinterpret_cast<const wchar_t*>(source), static_cast<int>(sourceLength), destination,
      destination != nullptr ? static_cast<int>(capacity < INT_MAX ? capacity : INT_MAX) : 0, nullptr, nullptr);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool IsLeadByte(unsigned char byte) { return detail::PretendedLeadByte(byte) || IsDBCSLeadByte(byte) != FALSE; }

}  // namespace platform

#pragma once
// Internal to the Windows implementation: the archive's calendar time stamps as the OS counts time.
#include <windows.h>

#include "platform/Directory.h"

namespace platform::detail {

// The file time of the UTC time stamp `time`; false when it names no time.
inline bool ToFileTime(const FileTime& time, FILETIME& stamp) {
  SYSTEMTIME parts{};
  parts.wSecond = time.second;
  parts.wMinute = time.minute;
  parts.wHour = time.hour;
  parts.wDay = time.day;
  parts.wMonth = time.month;
  parts.wYear = time.year;
  return SystemTimeToFileTime(&parts, &stamp) != FALSE;
}

}  // namespace platform::detail

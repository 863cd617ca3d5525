#pragma once
// Internal to the Windows implementation: the archive's calendar time stamps as the OS counts time.
#include <windows.h>

#include "platform/Directory.h"

namespace platform::detail {

// The OS's calendar parts of a time stamp of ours (a FileTime or a LocalTime), to the second.
template <class Time>
SYSTEMTIME SystemParts(const Time& time) {
  SYSTEMTIME parts{};
  parts.wYear = time.year;
  parts.wMonth = time.month;
  parts.wDay = time.day;
  parts.wHour = time.hour;
  parts.wMinute = time.minute;
  parts.wSecond = time.second;
  return parts;
}

// The file time of the UTC time stamp `time`; false when it names no time.
inline bool ToFileTime(const FileTime& time, FILETIME& stamp) {
  SYSTEMTIME parts = SystemParts(time);
  return SystemTimeToFileTime(&parts, &stamp) != FALSE;
}

}  // namespace platform::detail

#pragma once
// Internal to the POSIX implementation: the archive's calendar time stamps as the OS counts time.
#include <ctime>

#include "platform/Directory.h"

namespace platform::detail {

// The seconds since the epoch of the UTC time stamp `time`; -1 when it names no time.
inline time_t UtcSeconds(const FileTime& time) {
  struct tm parts {};
  parts.tm_sec = time.second;
  parts.tm_min = time.minute;
  parts.tm_hour = time.hour;
  parts.tm_mday = time.day;
  parts.tm_mon = time.month - 1;
  parts.tm_year = time.year - 1900;
  return timegm(&parts);
}

}  // namespace platform::detail

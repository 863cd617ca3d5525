#pragma once
#include <cstddef>

namespace platform {

// Conversions between the system code page and UTF-16 (UTF-8 on Linux, the process's ANSI
// code page on Windows). Each returns the number of units written, or, with a null
// destination, the number of units needed; `sourceLength` is in units of the source. Nothing
// is terminated. Characters that the target cannot hold become '?'.
std::size_t SystemToWide(const char* source, std::size_t sourceLength, char16_t* destination, std::size_t capacity);
std::size_t WideToSystem(const char16_t* source, std::size_t sourceLength, char* destination, std::size_t capacity);

// Whether `byte` starts a two-byte character in the system code page (never on UTF-8).
bool IsLeadByte(unsigned char byte);

// Test switch: IsLeadByte answers as on a Shift-JIS system (0x81-0x9F, 0xE0-0xFC) whatever the
// system code page, so that path scans are tested where no such code page can be chosen. The
// conversions are not affected.
void PretendShiftJisLeadBytes(bool on);

}  // namespace platform

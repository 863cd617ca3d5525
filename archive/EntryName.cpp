#include "archive/EntryName.h"

#include <cstring>

#include "platform/CodePage.h"

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows opens these as devices in every directory, whatever extension follows them.
bool IsDeviceName(const char* name) {
  static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  std::size_t stem = std::strcspn(name, ".");
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  char upper[8] = {};
  if (stem >= sizeof upper) return false;
  for (std::size_t i = 0; i < stem; ++i) upper[i] = Upper(name[i]);
  for (const char* device : devices)
    if (std::strcmp(upper, device) == 0) return true;
  // COM0-COM9 and LPT0-LPT9.
  return stem == 4 && (std::strncmp(upper, "COM", 3) == 0 || std::strncmp(upper, "LPT", 3) == 0) && upper[3] >= '0' &&
         upper[3] <= '9';
}

}  // namespace

bool IsSafeEntryName(const char* name) {
  if (name == nullptr) return false;
  // Windows drops trailing dots and spaces: "..." would name "..", and "a." a file other than
  // the one the archive means.
  std::size_t length = std::strlen(name);
  if (length == 0 || name[length - 1] == '.' || name[length - 1] == ' ') return false;
  for (const auto* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    // The trail byte of a two-byte character may equal "\" without being one.
    if (platform::IsLeadByte(*p) && p[1] != 0) {
      ++p;
      continue;
    }
    if (*p < 0x20 || *p == 0x7F || std::strchr("\\/:?*<>|\"", *p) != nullptr) return false;
  }
  return !IsDeviceName(name);
}

#include "platform/PathForm.h"

namespace platform {

namespace {

bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

bool IsDriveLetter(char16_t unit) { return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z'); }

// "\\?\" and "\\.\" paths are the system's own and are passed as they are.
bool HasDevicePrefix(std::u16string_view path) {
  return path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == u'?' || path[2] == u'.') &&
         IsSeparator(path[3]);
}

bool IsUncPath(std::u16string_view path) {
  return path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]) &&
         !HasDevicePrefix(path);
}

}  // namespace

bool IsAbsoluteWindowsPath(std::u16string_view path) {
  if (HasDevicePrefix(path) || IsUncPath(path)) return true;
  return path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == u':' && IsSeparator(path[2]);
}

std::u16string ExtendedLengthPath(std::u16string_view fullPath) {
  if (HasDevicePrefix(fullPath) || !IsAbsoluteWindowsPath(fullPath)) return std::u16string(fullPath);
  // "\\server\share\x" becomes "\\?\UNC\server\share\x": the prefix replaces one of the two
  // leading separators.
  if (IsUncPath(fullPath)) return u"\\\\?\\UNC" + std::u16string(fullPath.substr(1));
  return u"\\\\?\\" + std::u16string(fullPath);
}

}  // namespace platform

// The running executable on Windows.
#include "platform/Module.h"

#include <windows.h>

#include "platform/win32/WideText.h"

namespace platform {

std::string ModulePath() {
  wchar_t path[32768];
  DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
  if (n == 0) return {};
  return detail::WideToSystemString(path, n);
}

}  // namespace platform

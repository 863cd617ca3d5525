// Module path and timer resolution on Windows.
#include <windows.h>
#include <timeapi.h>

#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/Timer.h"

namespace platform {

std::string ModulePath() {
  wchar_t path[32768];
  DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
  // An empty string tells the caller that the path could not be read.
  if (n == 0) return {};
  auto* wide = reinterpret_cast<const char16_t*>(path);
  // The first call, without a buffer, measures; the second fills a string of that size.
  std::string result(WideToSystem(wide, n, nullptr, 0), '\0');
  WideToSystem(wide, n, result.data(), result.size());
  return result;
}

void RaiseTimerResolution() { timeBeginPeriod(1); }

}  // namespace platform

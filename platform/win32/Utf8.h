#pragma once
// Internal to the Windows implementation: the library's UTF-8 texts for the wide API.
#include <string>

namespace platform::detail {

std::wstring Utf8ToWide(const char* text);

}  // namespace platform::detail

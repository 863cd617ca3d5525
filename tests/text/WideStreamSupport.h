#pragma once
// Helpers of the wide-string reader tests.
#include <string>

#include "text/EStreamWideString.h"

namespace widetest {

inline std::u16string Str(const EWideString& s) { return std::u16string(s.GetText(), s.GetLength()); }

inline EStreamWideString Stream(const char16_t* text) { return EStreamWideString(EWideString(text)); }

}  // namespace widetest

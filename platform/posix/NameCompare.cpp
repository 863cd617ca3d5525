// POSIX file systems tell names apart by their bytes: there is no system comparison to ask.
#include "platform/NameCompare.h"

namespace platform {

bool CompareNamesIgnoringCase(const char16_t*, std::size_t, const char16_t*, std::size_t, int&) { return false; }

}  // namespace platform

#pragma once
#include <cstddef>

namespace platform {

// Compares two UTF-16 file names the way the system does when it looks a name up in a
// directory: on Windows ordinally after upper-casing every unit (CompareStringOrdinal ignoring
// case). Sets `order` (below, at or above 0) and returns true; returns false where the system
// has no such comparison (POSIX file systems tell case apart), and the caller folds on its own.
bool CompareNamesIgnoringCase(const char16_t* a, std::size_t aLength, const char16_t* b, std::size_t bLength,
                              int& order);

}  // namespace platform

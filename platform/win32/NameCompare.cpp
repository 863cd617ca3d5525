/*
 * Compares two counted UTF-16 names ordinally without regard to case, and reports failure apart
 * from the order.
 */
#include "platform/NameCompare.h"

#include <windows.h>

#include <climits>

namespace platform {

bool CompareNamesIgnoringCase(const char16_t* a, std::size_t aLength, const char16_t* b, std::size_t bLength,
                              int& order) {
  if (aLength > INT_MAX || bLength > INT_MAX) return false;
  int result = CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a), static_cast<int>(aLength),
                                    reinterpret_cast<const wchar_t*>(b), static_cast<int>(bLength), TRUE);
  if (result == 0) return false;
  // The API answers 1, 2 or 3 for less, equal or greater, so order becomes -1, 0 or 1.
  order = result - CSTR_EQUAL;
  return true;
}

}  // namespace platform

/*
 * Upper-cases single units by table and orders file names without regard to case. The platform's
 * comparison decides first; only when it reports no result are the units compared here.
 */
#include "text/NameFold.h"

#include "platform/NameCompare.h"
#include "text/CodeTables.h"
#include "text/EWideString.h"

char16_t UpperCaseUnit(char16_t unit) {
  std::uint16_t upper = UpperCaseTable().Look(unit);
  return upper != 0 ? static_cast<char16_t>(upper) : unit;
}

int CompareNamesAsWindows(const EWideString& a, const EWideString& b) {
  const char16_t* x = a.GetText();
  const char16_t* y = b.GetText();
  std::size_t xLength = a.GetLength(), yLength = b.GetLength();
  if (int order = 0; platform::CompareNamesIgnoringCase(x, xLength, y, yLength, order)) return order;
  for (std::size_t i = 0; i < xLength && i < yLength; ++i) {
    char16_t p = UpperCaseUnit(x[i]), q = UpperCaseUnit(y[i]);
    if (p != q) return p < q ? -1 : 1;
  }
  // With equal common parts the shorter name sorts first.
  return xLength == yLength ? 0 : xLength < yLength ? -1 : 1;
}

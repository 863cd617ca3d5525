#pragma once
// The ASCII digits and letters as the library's readers and comparisons see them: every other
// unit is neither a digit nor a letter, whatever its Unicode class.

// The value of a hexadecimal digit (either case), -1 for any other unit.
constexpr int HexValue(char16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr bool IsDecimal(char16_t c) { return c >= '0' && c <= '9'; }

// "a"-"z" as "A"-"Z", every other unit as it is.
template <class Unit>
constexpr Unit FoldCase(Unit c) {
  return c >= 'a' && c <= 'z' ? static_cast<Unit>(c - 'a' + 'A') : c;
}

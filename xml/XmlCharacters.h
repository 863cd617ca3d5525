#pragma once
// What XML allows in a document and in a name. A reader that keeps what these refuse would
// hand its callers a tree that no XML file can hold, and a rewrite would change the file.
#include <cstdint>

#include "text/EWideString.h"

// A code point that a document may hold: tab, line feed, carriage return, and U+0020 up to
// U+10FFFF without the surrogates, U+FFFE and U+FFFF.
constexpr bool IsXmlCharacter(std::uint32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The characters that may begin a name; units of a surrogate pair count when the pair lies in
// U+10000-U+EFFFF (a high surrogate up to U+DB7F, any low one).
constexpr bool IsNameStartUnit(char16_t c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xDB7F) || (c >= 0xDC00 && c <= 0xDFFF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD);
}

// The characters that may continue a name.
constexpr bool IsNameUnit(char16_t c) {
  return IsNameStartUnit(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Whether `name` is an XML name: not empty, a start character, then name characters, with
// every surrogate in a pair.
inline bool IsXmlName(const EWideString& name) {
  const std::uint32_t length = name.GetLength();
  if (length == 0 || !IsNameStartUnit(name.GetAt(0))) return false;
  for (std::uint32_t i = 0; i < length; ++i) {
    const char16_t c = name.GetAt(i);
    if (!IsNameUnit(c)) return false;
    const bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && !(i + 1 < length && name.GetAt(i + 1) >= 0xDC00 && name.GetAt(i + 1) <= 0xDFFF)) return false;
    if (high) ++i;
    else if (low) return false;
  }
  return true;
}

// The first position in `text` of a unit that is not an XML character or that breaks a
// surrogate pair, or -1 when every character is allowed.
inline std::int64_t FindForbiddenCharacter(const char16_t* text, std::uint32_t length) {
  for (std::uint32_t i = 0; i < length; ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    if (!IsXmlCharacter(c)) return i;
  }
  return -1;
}

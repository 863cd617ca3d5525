#pragma once
// The UTF-16 string.
#include <cstdint>

#include "text/EGenString.h"

class EWideString : public EGenString<char16_t> {
  QAR_DECLARE_CLASS()

 public:
  using EGenString<char16_t>::EGenString;
  using EGenString<char16_t>::operator=;
  EWideString() = default;
  EWideString(const EWideString& other) = default;
  EWideString(EWideString&& other) noexcept = default;
  // One unit, in a buffer of capacity 15.
  explicit EWideString(char16_t unit);
  // Converts 8-bit text through the system code page; length -1 converts up to the terminator.
  // Explicit, so that no code-page conversion happens unseen.
  explicit EWideString(const char* text, std::int32_t length = -1);
  explicit EWideString(const EString& text);
  // The decimal text of the value.
  explicit EWideString(std::int32_t value);
  // The real-number text: at most nine fractional digits, no trailing zeros ("3." for 3.0).
  explicit EWideString(double value);
  ~EWideString() override = default;

  EWideString& operator=(const EWideString& other) = default;
  EWideString& operator=(const char* text);
  EWideString& operator=(const EString& text);
  EWideString& operator=(char16_t unit);

  // Exactly eight upper-case hexadecimal digits, zero-padded.
  static EWideString HexString(std::uint32_t value);

  // Unit i, or 0 beyond the end.
  char16_t GetAt(std::uint32_t index) const;
  // Index of the first `unit` at or after `start`, or -1.
  std::int32_t Find(char16_t unit, std::uint32_t start = 0) const;
  // Removes the leading units up to 32 (space and control characters).
  void TrimLeft();

  // The radix a number text is written in: 16 for a trailing "H", 8 for "O", 10 otherwise;
  // -1 when no digit comes before the first unit that is not part of a number.
  int DetectRadix(bool allowPoint) const;
  // The value of the digits in `radix`, 32-bit wrapping; blanks are skipped, one sign is taken
  // before the first digit when `signAllowed`. `failed` tells an empty string, a text without
  // digits and a digit beyond the radix.
  std::int32_t AsInteger(bool signAllowed, int radix, bool* failed = nullptr) const;
  // As AsInteger, with a fraction after one ".".
  double AsReal(int radix, bool* failed = nullptr) const;
};

EWideString operator+(const EWideString& left, const EWideString& right);
EWideString operator+(const EWideString& left, const char16_t* right);
EWideString operator+(const char16_t* left, const EWideString& right);

// Compares two UTF-16 texts with "a"-"z" folded to upper case; null texts sort first.
int CompareNoCase(const char16_t* a, const char16_t* b);

/*
 * Builds, converts and compares UTF-16 strings on the buffer and length inherited from EGenString.
 * Constructors and assignments from 8-bit text or numbers hand the work to the inherited Assign
 * functions. AsInteger and AsReal share one scan and differ in the callback that accumulates the
 * digits, while DetectRadix walks the text separately to give a radix that can be passed to them.
 */
#include "text/EWideString.h"

#include "text/AsciiUnits.h"
#include "text/EString.h"

QAR_IMPLEMENT_CLASS(EWideString, "EWideString", QARObject)

namespace {

// The one scan of AsInteger and AsReal: blanks are passed over, one sign is taken before the
// first digit where `signAllowed`, one "." where `pointAllowed`, and any other unit above 32
// ends the number; a digit of `radix` or above fails it. Each digit goes to `take(digit)`,
// which sees the scan as it was before that digit.
struct NumberScan {
  bool negative = false;
  bool digitSeen = false;
  bool pointSeen = false;
  bool failed = false;

  template <typename TakeDigit>
  void Run(const char16_t* text, std::uint32_t length, int radix, bool signAllowed, bool pointAllowed, TakeDigit take) {
    for (std::uint32_t i = 0; i < length; ++i) {
      char16_t c = text[i];
      int digit = HexValue(c);
      if (digit >= 0) {
        // Hexadecimal letters count as digits in every radix, so "12F" in radix 10 fails at the
        // "F" instead of ending quietly after 12.
        if (digit >= radix) {
          failed = true;
          break;
        }
        // Must run before digitSeen is set: AsInteger recognises the first digit by the flag still
        // being false.
        take(digit);
        digitSeen = true;
        signAllowed = false;
      } else if ((c == u'+' || c == u'-') && signAllowed) {
        negative = c == u'-';
        signAllowed = false;
      } else if (c == u'.' && pointAllowed && !pointSeen) {
        pointSeen = true;
      } else if (c > 32) {
        break;
      }
    }
  }
};

}  // namespace

EWideString::EWideString(char16_t unit) {
  if (AllocString(15) == nullptr) return;
  buffer_[0] = unit;
  buffer_[1] = 0;
  length_ = 1;
}

EWideString::EWideString(const char* text, std::int32_t length) {
  if (text != nullptr) AssignConverted(text, length);
}

EWideString::EWideString(const EString& text) {
  if (text.GetString() != nullptr) AssignConverted(text.GetString(), static_cast<std::int32_t>(text.GetLength()));
}

EWideString::EWideString(std::int32_t value) { AssignDecimal(value); }

EWideString::EWideString(double value) { AssignReal(value); }

EWideString& EWideString::operator=(const char* text) {
  // A null text empties the string.
  if (text != nullptr) AssignConverted(text, -1);
  else AssignUnits(emptyText, 0);
  return *this;
}

EWideString& EWideString::operator=(const EString& text) {
  AssignConverted(text.GetText(), static_cast<std::int32_t>(text.GetLength()));
  return *this;
}

EWideString& EWideString::operator=(char16_t unit) {
  if (AllocString(15) == nullptr) return *this;
  buffer_[0] = unit;
  buffer_[1] = 0;
  length_ = 1;
  return *this;
}

EWideString EWideString::HexString(std::uint32_t value) {
  EWideString text;
  text.AssignHex(value);
  return text;
}

char16_t EWideString::GetAt(std::uint32_t index) const {
  return buffer_ != nullptr && index < length_ ? buffer_[index] : 0;
}

std::int32_t EWideString::Find(char16_t unit, std::uint32_t start) const {
  for (std::uint32_t i = start; i < length_; ++i)
    if (buffer_[i] == unit) return static_cast<std::int32_t>(i);
  return -1;
}

void EWideString::TrimLeft() {
  if (buffer_ == nullptr) return;
  std::uint32_t blanks = 0;
  while (blanks < length_ && buffer_[blanks] <= 32) ++blanks;
  // The units are moved only once MakeOwned has succeeded; otherwise the string keeps its blanks.
  if (blanks == 0 || !MakeOwned()) return;
  // Runs through length_ so that the terminator moves too: with two blanks before "ab", units 2 to
  // 4 go to 0 to 2.
  for (std::uint32_t i = blanks; i <= length_; ++i) buffer_[i - blanks] = buffer_[i];
  length_ -= blanks;
}

// Letters A to F pass as digits, so "1FH" gives 16, but "1F" without the suffix gives 10, which
// AsInteger then reports as failed.
int EWideString::DetectRadix(bool allowPoint) const {
  if (length_ == 0) return -1;
  bool digitSeen = false, signAllowed = true, pointAllowed = allowPoint;
  for (std::uint32_t i = 0; i < length_; ++i) {
    char16_t c = buffer_[i];
    if (HexValue(c) >= 0) {
      digitSeen = true;
      signAllowed = false;
    } else if ((c == u'+' || c == u'-') && signAllowed) {
      signAllowed = false;
    } else if (c == u'.' && pointAllowed) {
      pointAllowed = false;
    } else if (c > 32) {
      if (!digitSeen) return -1;
      if (c == u'H' || c == u'h') return 16;
      if (c == u'O' || c == u'o') return 8;
      return 10;
    }
  }
  return digitSeen ? 10 : -1;
}

std::int32_t EWideString::AsInteger(bool signAllowed, int radix, bool* failed) const {
  NumberScan scan;
  // Without any digit the result is the lowest 32-bit value.
  std::uint32_t value = 0x80000000u;
  scan.Run(buffer_, length_, radix, signAllowed, false, [&](int digit) {
    // The first digit replaces the starting value and later ones shift it: "12" in radix 10 gives
    // 1, then 1 * 10 + 2.
    value = (scan.digitSeen ? value * static_cast<std::uint32_t>(radix) : 0) + static_cast<std::uint32_t>(digit);
  });
  // A failed scan still returns the digits before the bad one: "128" in radix 8 gives 10.
  if (failed != nullptr) *failed = scan.failed || !scan.digitSeen;
  // Negating unsigned keeps 0x80000000 defined, where a signed negation would overflow.
  if (scan.negative && scan.digitSeen) value = 0 - value;
  return static_cast<std::int32_t>(value);
}

double EWideString::AsReal(int radix, bool* failed) const {
  NumberScan scan;
  double value = 0, weight = 1;
  scan.Run(buffer_, length_, radix, true, true, [&](int digit) {
    if (scan.pointSeen) {
      // The weight shrinks before use: "1.25" adds 2 * 0.1, then 5 * 0.01.
      weight /= radix;
      value += digit * weight;
    } else {
      value = value * radix + digit;
    }
  });
  if (failed != nullptr) *failed = scan.failed || !scan.digitSeen;
  return scan.negative ? -value : value;
}

EWideString operator+(const EWideString& left, const EWideString& right) {
  EWideString result(left);
  result += right;
  return result;
}

EWideString operator+(const EWideString& left, const char16_t* right) {
  EWideString result(left);
  result += right;
  return result;
}

EWideString operator+(const char16_t* left, const EWideString& right) {
  EWideString result(left);
  result += right;
  return result;
}

int CompareNoCase(const char16_t* a, const char16_t* b) {
  // A null text equals an empty one.
  if (a == nullptr) return b != nullptr && b[0] != 0 ? -1 : 0;
  if (b == nullptr) return a[0] != 0 ? 1 : 0;
  std::size_t i = 0;
  for (; a[i] != 0; ++i) {
    // No length check on b is needed, since its terminator differs from a[i] and returns before
    // anything past it is read.
    char16_t x = FoldCase(a[i]), y = FoldCase(b[i]);
    if (x != y) return static_cast<int>(x) - static_cast<int>(y);
  }
  // Here a has ended: 0 if b has too, otherwise negative, as -67 for "ab" against "abc".
  return -static_cast<int>(FoldCase(b[i]));
}

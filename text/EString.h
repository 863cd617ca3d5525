#pragma once
// The 8-bit string, whose text is in the system code page.
#include <cstdint>

#include "text/EGenString.h"

class EString : public EGenString<char> {
  QAR_DECLARE_CLASS()

 public:
  using EGenString<char>::EGenString;
  using EGenString<char>::operator=;
  EString() = default;
  EString(const EString& other) = default;
  EString(EString&& other) noexcept = default;
  // Converts UTF-16 text through the system code page; length -1 converts up to the terminator.
  // Explicit, so that no code-page conversion happens unseen.
  explicit EString(const char16_t* text, std::int32_t length = -1);
  explicit EString(const EWideString& text);
  // The real-number text: at most nine fractional digits, no trailing zeros ("3." for 3.0).
  explicit EString(double value);
  ~EString() override = default;

  EString& operator=(const EString& other) = default;
  EString& operator=(const char16_t* text);
  EString& operator=(const EWideString& text);

  // Exactly eight upper-case hexadecimal digits, zero-padded.
  static EString HexString(std::uint32_t value);

  // Index of the first occurrence of `pattern`, or -1 when it is absent or the string is empty.
  std::int32_t Find(const char* pattern) const;
  // Compare with only "a"-"z" folded to upper case, bytes taken as unsigned.
  int CompareNoCase(const char* text) const;
  // The prefix up to and including the last "\" or "/", skipping the trail bytes of two-byte
  // characters; empty when there is no separator.
  EString GetFileDirectory() const;
  // Whether the last character is "\\" or "/": the trail byte of a two-byte character is none.
  bool EndsInSeparator() const;
  // The drive part of a path: the prefix up to and including a colon that comes before any "\"
  // or "/"; empty when a separator comes first or there is no colon ("D:" of "D:\game\").
  EString DrivePrefix() const;
  // `name` joined to `directory`: an empty name gives the directory, a name that starts with a
  // separator goes onto the directory's drive, a name with a drive ("E:\y.txt") stands alone,
  // and any other name follows the directory, with a "\" between unless the directory is empty
  // or already ends in a separator. Scans skip the trail bytes of two-byte characters.
  static EString CombinePath(const EString& directory, const char* name);
};

EString operator+(const EString& left, const EString& right);
EString operator+(const EString& left, const char* right);
EString operator+(const char* left, const EString& right);

// Compares two 8-bit texts with "a"-"z" folded to upper case; null texts sort first.
int CompareNoCase(const char* a, const char* b);

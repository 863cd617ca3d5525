/*
 * Converts, searches, compares and joins 8-bit strings, with much of the work in path handling. A
 * two-byte character can have a second byte equal to a separator, so the path scans run forward
 * from the start and step over the byte after a lead byte. CombinePath relies on two such scans,
 * one for a drive colon and one for a closing separator, to decide how a name joins a directory.
 * The comparisons fold letters and go byte by byte instead.
 */
#include "text/EString.h"

#include <cstring>

#include "platform/CodePage.h"
#include "text/AsciiUnits.h"
#include "text/EWideString.h"

QAR_IMPLEMENT_CLASS(EString, "EString", QARObject)

namespace {

bool IsSeparator(unsigned char c) { return c == '\\' || c == '/'; }

// Index of the first colon that comes before any separator, or -1.
std::int32_t DriveColon(const char* text, std::uint32_t length) {
  for (std::uint32_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (IsSeparator(c)) break;
    if (c == ':') return static_cast<std::int32_t>(i);
    if (platform::IsLeadByte(c)) ++i;
  }
  return -1;
}

// Whether the last character is a separator: a trail byte equal to "\\" is not one.
bool TextEndsInSeparator(const char* text, std::uint32_t length) {
  // The flag is set anew for each character, so the last one decides. Looking at the final byte
  // alone could not tell a separator from a trail byte. An empty text gives false.
  bool separator = false;
  for (std::uint32_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    separator = IsSeparator(c);
    if (platform::IsLeadByte(c)) ++i;
  }
  return separator;
}

}  // namespace

EString::EString(const char16_t* text, std::int32_t length) {
  if (text != nullptr) AssignConverted(text, length);
}

EString::EString(const EWideString& text) {
  if (text.GetString() != nullptr) AssignConverted(text.GetString(), static_cast<std::int32_t>(text.GetLength()));
}

EString::EString(double value) { AssignReal(value); }

EString& EString::operator=(const char16_t* text) {
  if (text != nullptr) AssignConverted(text, -1);
  else AssignUnits(emptyText, 0);
  return *this;
}

EString& EString::operator=(const EWideString& text) {
  AssignConverted(text.GetText(), static_cast<std::int32_t>(text.GetLength()));
  return *this;
}

EString EString::HexString(std::uint32_t value) {
  EString text;
  text.AssignHex(value);
  return text;
}

std::int32_t EString::Find(const char* pattern) const {
  if (length_ == 0 || pattern == nullptr) return -1;
  std::size_t size = std::strlen(pattern);
  // The 64-bit sum cannot wrap, and a pattern longer than the string ends the loop at once. An
  // empty pattern is found at 0 in a string that is not empty.
  for (std::uint32_t i = 0; i + std::uint64_t{size} <= length_; ++i)
    if (std::memcmp(buffer_ + i, pattern, size) == 0) return static_cast<std::int32_t>(i);
  return -1;
}

int EString::CompareNoCase(const char* text) const {
  // A string without a buffer sorts before any non-null text, even an empty one; a string with a
  // buffer but no length equals an empty text.
  if (buffer_ == nullptr) return text != nullptr ? -1 : 0;
  auto unit = [](char c) { return static_cast<int>(FoldCase(static_cast<unsigned char>(c))); };
  if (length_ == 0 || text == nullptr) {
    if (length_ != 0) return unit(buffer_[0]);
    return text != nullptr ? -unit(text[0]) : 0;
  }
  for (std::uint32_t i = 0; i < length_; ++i) {
    // A shorter `text` differs here at its terminator, so the loop does not read beyond it.
    if (unit(buffer_[i]) != unit(text[i])) return unit(buffer_[i]) - unit(text[i]);
    if (text[i] == 0) return 0;  // an embedded 0 meets the text's end
  }
  return -unit(text[length_]);
}

EString EString::GetFileDirectory() const {
  std::uint32_t end = 0;
  // "D:\game\x.txt" ends with 8 and gives "D:\game\". A colon does not count as a separator, so
  // "D:x" gives an empty result.
  for (std::uint32_t i = 0; i < length_; ++i) {
    auto c = static_cast<unsigned char>(buffer_[i]);
    if (IsSeparator(c)) end = i + 1;
    else if (platform::IsLeadByte(c)) ++i;
  }
  return Left(end);
}

bool EString::EndsInSeparator() const { return TextEndsInSeparator(GetText(), length_); }

EString EString::DrivePrefix() const {
  std::int32_t colon = DriveColon(GetText(), length_);
  return colon < 0 ? EString() : Left(static_cast<std::uint32_t>(colon) + 1);
}

EString EString::CombinePath(const EString& directory, const char* name) {
  if (name == nullptr || name[0] == 0) return directory;
  // "\a.txt" joined to "D:\game" becomes "D:\a.txt"; a directory without a drive contributes
  // nothing.
  if (IsSeparator(static_cast<unsigned char>(name[0]))) return directory.DrivePrefix() + name;
  auto nameLength = static_cast<std::uint32_t>(std::strlen(name));
  if (DriveColon(name, nameLength) >= 0) return EString(name);
  EString combined(directory);
  // A bare drive does not end in a separator, so "D:" and "x" give "D:\x".
  if (!combined.IsEmpty() && !TextEndsInSeparator(combined.GetText(), combined.GetLength())) combined += '\\';
  combined += name;
  return combined;
}

EString operator+(const EString& left, const EString& right) {
  EString result(left);
  result += right;
  return result;
}

EString operator+(const EString& left, const char* right) {
  EString result(left);
  result += right;
  return result;
}

EString operator+(const char* left, const EString& right) {
  EString result(left);
  result += right;
  return result;
}

int CompareNoCase(const char* a, const char* b) {
  // Null and an empty text compare equal here, unlike in the member function for a string without
  // a buffer.
  if (a == nullptr) return b != nullptr && b[0] != 0 ? -1 : 0;
  if (b == nullptr) return a[0] != 0 ? 1 : 0;
  std::size_t i = 0;
  for (; a[i] != 0; ++i) {
    unsigned x = FoldCase(static_cast<unsigned char>(a[i])), y = FoldCase(static_cast<unsigned char>(b[i]));
    if (x != y) return static_cast<int>(x) - static_cast<int>(y);
  }
  // Reached when `a` has ended: 0 if `b` ends there too, otherwise negative, so a prefix sorts
  // before its extensions.
  return -static_cast<int>(FoldCase(static_cast<unsigned char>(b[i])));
}

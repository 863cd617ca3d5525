#pragma once
// The buffer logic shared by the 8-bit string (system code page) and the UTF-16 string.
//
// A string holds a buffer of capacity + 1 units from the library heap. A null buffer is the empty
// string. The string owns its buffer exactly when the capacity is not 0; a non-null buffer with
// capacity 0 is borrowed and is copied into an owned one by the first operation that needs room.
// Appending grows the buffer to N + N/2 + 1 units once the new length N reaches the capacity.
#include <cstdint>
#include <type_traits>

#include "runtime/QARObject.h"

class EString;
class EWideString;

// The string class of each character width, so that sub-strings come back as that class.
template <typename C>
struct EStringClassOf;
template <>
struct EStringClassOf<char> {
  using Type = EString;
};
template <>
struct EStringClassOf<char16_t> {
  using Type = EWideString;
};

template <typename C>
class EGenString : public QARObject {
 public:
  using Char = C;
  using StringType = typename EStringClassOf<C>::Type;
  // The character of the other width, converted through the system code page.
  using OtherChar = std::conditional_t<sizeof(C) == 1, char16_t, char>;

  EGenString() = default;
  // A null text gives the empty string with a null buffer; "" gives a buffer of capacity 1.
  EGenString(const C* text);  // NOLINT(google-explicit-constructor): a text of the same width is a string
  // length < 0 measures up to the terminator; exactly `length` units are copied otherwise,
  // embedded 0 units included; length 0 gives a null buffer.
  EGenString(const C* text, std::int32_t length);
  EGenString(const EGenString& other);
  // Takes the buffer over; assignment always copies, by the rules of the string object form.
  EGenString(EGenString&& other) noexcept;
  ~EGenString() override;

  EGenString& operator=(const EGenString& other);
  EGenString& operator=(const C* text);

  EGenString& operator+=(const EGenString& other);
  EGenString& operator+=(const C* text);
  EGenString& operator+=(C unit);
  // Appends `count` units of `text`.
  EGenString& Append(const C* text, std::uint32_t count) {
    AppendUnits(text, count);
    return *this;
  }

  // Resizes the buffer to n units plus the terminator (n = 0 counts as 1), taking a private copy
  // of a borrowed buffer. Returns the buffer; a refused allocation leaves the empty string with a
  // null buffer and returns null.
  virtual C* AllocString(std::uint32_t n);
  // Releases an owned buffer and leaves the empty string with a null buffer.
  virtual void FreeString();

  // A buffer the caller may fill with up to n units, null when memory is refused.
  C* GetBuffer(std::uint32_t n);
  // Ends a GetBuffer: length >= 0 sets the length; length < 0 counts up to the first 0 unit,
  // always ending below the capacity.
  void ReleaseBuffer(std::int32_t length = -1);
  // Refers the string to `text` (length units followed by a 0 unit) without owning it.
  void Borrow(C* text, std::uint32_t length);

  // The buffer as it is: null for an empty string that has none.
  const C* GetString() const { return buffer_; }
  // The text, never null.
  const C* GetText() const { return buffer_ != nullptr ? buffer_ : emptyText; }
  std::uint32_t GetLength() const { return length_; }
  std::uint32_t GetCapacity() const { return capacity_; }
  bool IsEmpty() const { return length_ == 0; }

  StringType Left(std::uint32_t count) const;
  // The last `count` units; the whole string when it is shorter.
  StringType Right(std::uint32_t count) const;
  // count = -1 takes everything from start to the end.
  StringType Middle(std::uint32_t start, std::int32_t count = -1) const;

  // Case-sensitive comparison with a text: the difference of the first differing units (8-bit
  // units signed, 16-bit units unsigned), or minus the text's unit where the string ends.
  int Compare(const C* text) const;
  bool operator==(const C* text) const { return Compare(text) == 0; }
  bool operator==(const EGenString& other) const { return length_ == other.length_ && Compare(other.buffer_) == 0; }

 protected:
  // The decimal text of a signed 64-bit value.
  void AssignDecimal(std::int64_t value);
  // Nine fractional digits at most, rounded half up, trailing zeros dropped ("5." for 5.0);
  // values beyond the 64-bit range give "0.0".
  void AssignReal(double value);
  // Exactly eight upper-case hexadecimal digits.
  void AssignHex(std::uint32_t value);
  // Replaces the contents with `count` units of `text`, sized for growth as a text assignment.
  void AssignUnits(const C* text, std::uint32_t count);
  // Replaces the contents with text of the other width converted through the system code page;
  // length -1 converts up to the terminator.
  void AssignConverted(const OtherChar* text, std::int32_t length);
  // Appends `count` units, growing to N + N/2 + 1 when the new length N reaches the capacity.
  void AppendUnits(const C* text, std::uint32_t count);
  // Takes a private copy of a borrowed buffer before writing into it in place.
  bool MakeOwned();

  C* buffer_ = nullptr;
  std::uint32_t length_ = 0;
  std::uint32_t capacity_ = 0;

  static constexpr C emptyText[1] = {0};

 private:
  // Whether `text` points into this string's own buffer (so growth would move it).
  bool Overlaps(const C* text) const;
};

extern template class EGenString<char>;
extern template class EGenString<char16_t>;

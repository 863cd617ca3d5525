/*
 * Holds the storage handling, concatenation, comparison and number formatting for strings of 8-bit
 * and 16-bit units. Assignments, appends and conversions get their room through AllocString, which
 * turns a null or borrowed buffer into an owned one and on refusal leaves the string empty.
 * Callers therefore test its result before they touch buffer_, and set length_ and the closing 0
 * unit last. Capacity 0 marks a buffer that must be neither written nor freed.
 */
#include "text/EGenString.h"

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>

#include "platform/CodePage.h"
#include "runtime/QARHeap.h"
#include "text/EString.h"
#include "text/EWideString.h"

namespace {

// The largest unit count whose buffer (with its terminator) the heap can be asked for.
template <typename C>
constexpr std::uint32_t maximumUnits = 0x3FFFFFF0u / sizeof(C) - 1;

template <typename C>
std::uint32_t Measure(const C* text) {
  return text == nullptr ? 0 : static_cast<std::uint32_t>(std::char_traits<C>::length(text));
}

// Room for L units and half as much again, the size a text assignment or a growth asks for.
std::uint32_t WithGrowth(std::uint32_t length) {
  // The sum is made in 64 bits and capped rather than wrapped: 10 gives 16, while a length near
  // 2^32 gives 0xFFFFFFFF, which AllocString refuses as above maximumUnits.
  std::uint64_t n = std::uint64_t{length} + length / 2 + 1;
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
}

std::size_t Convert(const char* source, std::size_t length, char16_t* destination, std::size_t capacity) {
  return platform::SystemToWide(source, length, destination, capacity);
}
std::size_t Convert(const char16_t* source, std::size_t length, char* destination, std::size_t capacity) {
  return platform::WideToSystem(source, length, destination, capacity);
}

}  // namespace

template <typename C>
EGenString<C>::EGenString(const C* text) {
  if (text != nullptr) AssignUnits(text, Measure(text));
}

template <typename C>
EGenString<C>::EGenString(const C* text, std::int32_t length) {
  std::uint32_t count = length < 0 ? Measure(text) : static_cast<std::uint32_t>(length);
  if (text != nullptr && count != 0) AssignUnits(text, count);
}

template <typename C>
EGenString<C>::EGenString(const EGenString& other) : QARObject() {
  if (AllocString(other.length_) == nullptr) return;
  if (other.length_ != 0) std::memcpy(buffer_, other.buffer_, other.length_ * sizeof(C));
  length_ = other.length_;
  buffer_[length_] = 0;
}

template <typename C>
EGenString<C>::EGenString(EGenString&& other) noexcept
    : QARObject(), buffer_(other.buffer_), length_(other.length_), capacity_(other.capacity_) {
  // The source must forget the buffer, or both destructors would free it. A borrowed buffer moves
  // with capacity 0 and so stays borrowed.
  other.buffer_ = nullptr;
  other.length_ = other.capacity_ = 0;
}

template <typename C>
EGenString<C>::~EGenString() {
  if (capacity_ != 0) qarHeapFree(nullptr, buffer_, 0);
}

template <typename C>
EGenString<C>& EGenString<C>::operator=(const EGenString& other) {
  if (&other == this) return *this;
  // An empty source leaves an owned buffer in place for reuse. With capacity 0 the buffer is null
  // or borrowed, and the terminator below needs a buffer of the string's own.
  if (other.length_ != 0 || capacity_ == 0) {
    if (AllocString(other.length_ + 1) == nullptr) return *this;
    if (other.length_ != 0) std::memcpy(buffer_, other.buffer_, other.length_ * sizeof(C));
  }
  length_ = other.length_;
  buffer_[length_] = 0;
  return *this;
}

template <typename C>
EGenString<C>& EGenString<C>::operator=(const C* text) {
  if (text == buffer_ || (text == nullptr && length_ == 0)) return *this;
  if (Overlaps(text)) {
    // A piece of the own text: copy it aside, since resizing may move the buffer.
    EGenString piece(text);
    AssignUnits(piece.GetText(), piece.length_);
  } else {
    AssignUnits(text != nullptr ? text : emptyText, Measure(text));
  }
  return *this;
}

template <typename C>
EGenString<C>& EGenString<C>::operator+=(const EGenString& other) {
  AppendUnits(other.GetText(), other.length_);
  return *this;
}

template <typename C>
EGenString<C>& EGenString<C>::operator+=(const C* text) {
  AppendUnits(text != nullptr ? text : emptyText, Measure(text));
  return *this;
}

template <typename C>
EGenString<C>& EGenString<C>::operator+=(C unit) {
  AppendUnits(&unit, 1);
  return *this;
}

template <typename C>
C* EGenString<C>::AllocString(std::uint32_t n) {
  if (n == 0) n = 1;
  C* fresh = nullptr;
  // The limit is tested before the multiplication, so the byte count stays within 0x3FFFFFF0 and
  // cannot wrap.
  if (n <= maximumUnits<C>) {
    auto bytes = static_cast<std::uint32_t>((n + 1) * sizeof(C));
    if (capacity_ != 0) {
      fresh = static_cast<C*>(qarHeapReallocate(nullptr, buffer_, bytes, 0));
    } else {
      fresh = static_cast<C*>(qarHeapAllocate(nullptr, bytes, 0));
      if (fresh != nullptr) {
        // A null buffer starts empty; a borrowed one is copied and left to its owner.
        if (buffer_ == nullptr) length_ = 0;
        // A borrowed text longer than the room is cut: 10 units into n = 4 keep the first 4.
        if (length_ > n) length_ = n;
        if (length_ != 0) std::memcpy(fresh, buffer_, length_ * sizeof(C));
        fresh[length_] = 0;
      }
    }
  }
  if (fresh == nullptr) {
    // The heap keeps a block it could not resize; the string lets it go and is empty.
    if (capacity_ != 0) qarHeapFree(nullptr, buffer_, 0);
    buffer_ = nullptr;
    length_ = capacity_ = 0;
    return nullptr;
  }
  buffer_ = fresh;
  capacity_ = n;
  // A shrinking resize must not leave the length beyond the block.
  if (length_ > n) {
    length_ = n;
    buffer_[n] = 0;
  }
  return buffer_;
}

template <typename C>
void EGenString<C>::FreeString() {
  if (capacity_ != 0) qarHeapFree(nullptr, buffer_, 0);
  buffer_ = nullptr;
  length_ = capacity_ = 0;
}

template <typename C>
C* EGenString<C>::GetBuffer(std::uint32_t n) {
  // Growing already at n == capacity_ keeps a unit spare: GetBuffer(5) on capacity 5 asks for 6,
  // so five units and a 0 lie below the capacity, where ReleaseBuffer looks.
  if (n >= capacity_ && AllocString(n + 1) == nullptr) return nullptr;
  return buffer_;
}

template <typename C>
void EGenString<C>::ReleaseBuffer(std::int32_t length) {
  if (buffer_ == nullptr || !MakeOwned()) return;
  std::uint32_t n;
  if (length >= 0) {
    n = static_cast<std::uint32_t>(length);
    if (n > capacity_) n = capacity_;
  } else {
    n = 0;
    while (n < capacity_ && buffer_[n] != 0) ++n;
    // No 0 was found, so the last unit gives way to the terminator: a full capacity of 8 ends with
    // length 7. MakeOwned above ensures a capacity of at least 1.
    if (n == capacity_) n = capacity_ - 1;
  }
  buffer_[n] = 0;
  length_ = n;
}

template <typename C>
void EGenString<C>::Borrow(C* text, std::uint32_t length) {
  // FreeString leaves capacity 0, which is what marks the new buffer as borrowed. The text must
  // stay alive until the string lets it go or takes a copy.
  FreeString();
  if (text == nullptr) return;
  buffer_ = text;
  length_ = length;
}

template <typename C>
typename EGenString<C>::StringType EGenString<C>::Left(std::uint32_t count) const {
  return Middle(0, count > length_ ? static_cast<std::int32_t>(length_) : static_cast<std::int32_t>(count));
}

template <typename C>
typename EGenString<C>::StringType EGenString<C>::Right(std::uint32_t count) const {
  return Middle(count >= length_ ? 0 : length_ - count);
}

template <typename C>
typename EGenString<C>::StringType EGenString<C>::Middle(std::uint32_t start, std::int32_t count) const {
  // Testing start first keeps rest from wrapping. With 5 units, start 3 and count 9, rest is 2 and
  // two units are taken.
  if (buffer_ == nullptr || start >= length_) return StringType();
  std::uint32_t rest = length_ - start;
  std::uint32_t taken =
      count < 0 || static_cast<std::uint32_t>(count) > rest ? rest : static_cast<std::uint32_t>(count);
  return StringType(buffer_ + start, static_cast<std::int32_t>(taken));
}

template <typename C>
int EGenString<C>::Compare(const C* text) const {
  // 8-bit units compare as signed values, 16-bit units as unsigned ones.
  using Unit = std::conditional_t<sizeof(C) == 1, signed char, char16_t>;
  auto unit = [](C c) { return static_cast<int>(static_cast<Unit>(c)); };
  if (length_ == 0 || text == nullptr) {
    if (length_ != 0) return unit(buffer_[0]);
    return text != nullptr ? -unit(text[0]) : 0;
  }
  for (std::uint32_t i = 0; i < length_; ++i) {
    if (buffer_[i] != text[i]) return unit(buffer_[i]) - unit(text[i]);
    // An embedded 0 unit meets the text's end: nothing beyond it may be read.
    if (text[i] == 0) return 0;
  }
  // All own units matched, so the text's next unit decides: 0 means equal, and "ab" against "abc"
  // gives -99.
  return -unit(text[length_]);
}

template <typename C>
void EGenString<C>::AssignDecimal(std::int64_t value) {
  if (AllocString(32) == nullptr) return;
  std::uint32_t position = 0;
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    buffer_[position++] = '-';
    // Unsigned negation also covers the lowest 64-bit value, whose magnitude 2^63 has no signed
    // form.
    magnitude = 0 - magnitude;
  }
  std::uint32_t digits = 1;
  // At most 19 digits: 10^19 is above every magnitude and still fits 64 bits.
  for (std::uint64_t power = 10; power <= magnitude; power *= 10) ++digits;
  // Digits are written from the last place back: for -42, position is 1 and digits is 2, so '2'
  // goes to index 2, '4' to index 1, and the length becomes 3.
  for (std::uint32_t i = digits; i-- > 0;) {
    buffer_[position + i] = static_cast<C>('0' + magnitude % 10);
    magnitude /= 10;
  }
  length_ = position + digits;
  buffer_[length_] = 0;
}

template <typename C>
void EGenString<C>::AssignReal(double value) {
  if (AllocString(32) == nullptr) return;
  constexpr double scale = 1e9;
  std::uint32_t position = 0;
  if (value < 0) {
    buffer_[position++] = '-';
    value = -value;
  }
  // Values whose scaled form does not fit 64 bits (and NaN) have no text but "0.0".
  double scaled = value * scale + 0.5;
  // The comparison is negated because NaN compares false and must land here too. 1e10 scales to
  // 1e19 and also ends here.
  if (!(scaled < 9223372036854775808.0)) {
    for (char c : {'0', '.', '0'}) buffer_[position++] = static_cast<C>(c);
    length_ = position;
    buffer_[length_] = 0;
    return;
  }
  // The whole part comes from the rounded value, so a carry reaches it: 1.9999999999 scales to
  // about 2000000000.4, giving whole 2 and fraction 0, hence "2.".
  auto whole = static_cast<std::int64_t>(scaled) / 1000000000;
  char digits[24];
  int count = 0;
  std::int64_t rest = whole;
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  while (count > 0) buffer_[position++] = static_cast<C>(digits[--count]);
  buffer_[position++] = '.';
  auto fraction = static_cast<std::int64_t>((value - static_cast<double>(whole)) * scale + 0.5);
  // Rounding of the difference may touch 10^9; nine nines is the most nine digits can hold.
  if (fraction > 999999999) fraction = 999999999;
  if (fraction < 0) fraction = 0;
  // Stopping once nothing is left drops trailing zeros but keeps leading ones: 1.05 leaves
  // 50000000, which writes '0', then '5'.
  for (std::int64_t divisor = 100000000; fraction != 0 && divisor != 0; divisor /= 10) {
    buffer_[position++] = static_cast<C>('0' + fraction / divisor);
    fraction %= divisor;
  }
  length_ = position;
  buffer_[length_] = 0;
}

template <typename C>
void EGenString<C>::AssignHex(std::uint32_t value) {
  if (AllocString(32) == nullptr) return;
  for (int i = 7; i >= 0; --i, value >>= 4) buffer_[i] = static_cast<C>("0123456789ABCDEF"[value & 0xF]);
  length_ = 8;
  buffer_[8] = 0;
}

template <typename C>
void EGenString<C>::AssignUnits(const C* text, std::uint32_t count) {
  // The text must not lie in the own buffer, which may move here; operator= copies such a piece
  // aside first.
  if (AllocString(WithGrowth(count)) == nullptr) return;
  if (count != 0) std::memcpy(buffer_, text, count * sizeof(C));
  length_ = count;
  buffer_[length_] = 0;
}

template <typename C>
void EGenString<C>::AssignConverted(const OtherChar* text, std::int32_t length) {
  std::uint32_t count = length < 0 ? Measure(text) : static_cast<std::uint32_t>(length);
  std::size_t needed = count != 0 ? Convert(text, count, static_cast<C*>(nullptr), 0) : 0;
  if (needed > maximumUnits<C> || AllocString(WithGrowth(static_cast<std::uint32_t>(needed))) == nullptr) {
    FreeString();
    return;
  }
  length_ = count != 0 ? static_cast<std::uint32_t>(Convert(text, count, buffer_, needed)) : 0;
  buffer_[length_] = 0;
}

template <typename C>
void EGenString<C>::AppendUnits(const C* text, std::uint32_t count) {
  std::uint64_t total = std::uint64_t{length_} + count;
  // Too long a total leaves the string as it was, whereas a refused allocation below empties it.
  if (total > maximumUnits<C>) return;
  auto n = static_cast<std::uint32_t>(total);
  // Capacity 0 always passes this test, so a borrowed buffer is replaced before the writes below.
  // Appending 6 units to 4 gives n = 10 and, if that reaches the capacity, room for 16.
  if (n >= capacity_) {
    // Appending a piece of the own text: find it again after the buffer moved.
    bool own = Overlaps(text);
    std::size_t offset = own ? static_cast<std::size_t>(text - buffer_) : 0;
    if (AllocString(WithGrowth(n)) == nullptr) return;
    if (own) text = buffer_ + offset;
  }
  if (count != 0) std::memmove(buffer_ + length_, text, count * sizeof(C));
  length_ = n;
  buffer_[length_] = 0;
}

template <typename C>
bool EGenString<C>::MakeOwned() {
  // True for a null buffer as well, without allocating, so a caller about to write must test
  // buffer_ itself, as ReleaseBuffer does.
  return capacity_ != 0 || buffer_ == nullptr || AllocString(length_) != nullptr;
}

template <typename C>
bool EGenString<C>::Overlaps(const C* text) const {
  if (buffer_ == nullptr || text == nullptr) return false;
  // std::less orders unrelated pointers too, where the plain < operator gives no guarantee. The
  // end takes in the terminator; for a borrowed buffer, with capacity 0, the length sets it.
  std::less<const C*> before;
  const C* end = buffer_ + (capacity_ > length_ ? capacity_ : length_) + 1;
  return !before(text, buffer_) && before(text, end);
}

template class EGenString<char>;
template class EGenString<char16_t>;

/*
 * Fills a UTF-16 text from a file and reads it piece by piece from one shared position. The
 * loaders collect raw bytes and hand them to DecodeLoaded, which replaces the text and sets the
 * position back to 0. The skip and scan methods move the position forward; the word and token
 * readers note the start, call them, and cut out the units between with Middle. Numbers take two
 * passes when no radix is given: DetectNumber looks ahead and restores the position, then ReadReal
 * or ReadInteger consumes the digits.
 */
#include "text/EStreamWideString.h"

#include <algorithm>

#include "runtime/QARFileObject.h"
#include "text/AsciiUnits.h"
#include "text/CodeConv.h"
#include "text/EStreamBuffer.h"

QAR_IMPLEMENT_CLASS(EStreamWideString, "EStreamWideString", EWideString)

namespace {

// Control units, blanks and all ASCII punctuation except "?", "@" and "_" separate tokens.
constexpr std::uint32_t initialSeparators[4] = {0xFFFFFFFF, 0x7C00FFFF, 0x78000000, 0xF8000001};
// Quotes, parentheses, comma, semicolon and the angle, square and curly brackets stand alone.
constexpr std::uint32_t initialSingles[4] = {0x00000000, 0x58001384, 0x28000000, 0x28000000};

}  // namespace

EString EStreamWideString::MessageText(const EWideString& text) {
  EString bytes;
  EncodeText(encodingUTF8, bytes, text);
  return bytes;
}

EStreamWideString::EStreamWideString() {
  // Neither set has a default initializer, so each of these constructors must fill both before a
  // token is scanned.
  std::copy(initialSeparators, initialSeparators + 4, separators_);
  std::copy(initialSingles, initialSingles + 4, singles_);
}

EStreamWideString::EStreamWideString(const EWideString& text) : EWideString(text) {
  std::copy(initialSeparators, initialSeparators + 4, separators_);
  std::copy(initialSingles, initialSingles + 4, singles_);
}

void EStreamWideString::ResetText() {
  EWideString::operator=(char16_t{0});
  position_ = 0;
}

void EStreamWideString::DecodeLoaded(const EString& bytes, int encoding) {
  FreeString();
  // A negative index skips DecodeText altogether, which is how LoadAnsiText forces the system code
  // page.
  if (encoding < 0 || DecodeText(encoding, *this, bytes) != resultSuccess)
    AssignConverted(bytes.GetText(), static_cast<std::int32_t>(bytes.GetLength()));
  position_ = 0;
}

int EStreamWideString::LoadText(QARFileObject& file, const char* encodingName) {
  EString bytes;
  std::uint32_t position = file.GetPosition(), length = file.GetLength();
  if (position < length) {
    std::uint32_t rest = length - position;
    char* data = bytes.GetBuffer(rest);
    if (data == nullptr) return 1;
    // A short read is accepted here: the string's length is set from the count really read.
    bytes.ReleaseBuffer(static_cast<std::int32_t>(file.Read(data, rest)));
  } else {
    // A source that cannot tell its length is read in blocks until one comes back short.
    EStreamBuffer queue;
    for (;;) {
      std::uint8_t* block = queue.GetWriteBuffer(4096);
      if (block == nullptr) return 1;
      std::uint32_t got = file.Read(block, 4096);
      queue.CommitWrite(got);
      if (got < 4096) break;
    }
    std::uint32_t size = 0;
    // 0 asks for everything queued as one block, since the string is built from a single pointer
    // and length.
    const std::uint8_t* data = queue.GetReadBuffer(0, size);
    bytes = EString(reinterpret_cast<const char*>(data), static_cast<std::int32_t>(size));
  }
  const char* name = encodingName;
  const char* data = bytes.GetText();
  // The mark is looked for only when the caller named no encoding. Its two bytes are cut off so
  // that they do not become a text unit, and setting the name bypasses detection.
  if (name == nullptr && bytes.GetLength() >= 2 && static_cast<unsigned char>(data[0]) == 0xFF &&
      static_cast<unsigned char>(data[1]) == 0xFE) {
    name = encodingNames[encodingUTF16];
    bytes = bytes.Middle(2);
  }
  DecodeLoaded(bytes, name != nullptr ? FindEncodingName(name) : DetectEncoding(bytes));
  return 0;
}

int EStreamWideString::LoadAnsiText(QARFileObject& file) {
  std::uint32_t position = file.GetPosition(), length = file.GetLength();
  std::uint32_t rest = position < length ? length - position : 0;
  EString bytes;
  char* data = bytes.GetBuffer(rest);
  // A short read returns before DecodeLoaded, which leaves the old text and position as they were.
  if (data == nullptr || file.Read(data, rest) != rest) return 1;
  bytes.ReleaseBuffer(static_cast<std::int32_t>(rest));
  DecodeLoaded(bytes, -1);
  return 0;
}

int EStreamWideString::LoadUTF16Text(QARFileObject& file) {
  std::uint32_t position = file.GetPosition(), length = file.GetLength();
  // Only whole units are read: with 7 bytes left this gives 3 units, so 6 bytes are read and the
  // odd one stays in the file.
  std::uint32_t units = position < length ? (length - position) / 2 : 0;
  EString bytes;
  char* data = bytes.GetBuffer(units * 2);
  if (data == nullptr || file.Read(data, units * 2) != units * 2) return 1;
  bytes.ReleaseBuffer(static_cast<std::int32_t>(units * 2));
  DecodeLoaded(bytes, encodingUTF16);
  return 0;
}

bool EStreamWideString::SkipSpace() {
  while (position_ < length_ && buffer_[position_] <= 32) ++position_;
  return position_ >= length_;
}

bool EStreamWideString::SkipLine() {
  while (position_ < length_) {
    char16_t c = buffer_[position_++];
    if (c == '\r' || c == '\n') {
      // Only the opposite unit completes a pair, so CR LF is one break while LF LF is two.
      char16_t other = c == '\r' ? '\n' : '\r';
      if (position_ < length_ && buffer_[position_] == other) ++position_;
      break;
    }
  }
  return position_ >= length_;
}

void EStreamWideString::SkipToSpace() {
  while (position_ < length_ && buffer_[position_] > 32) ++position_;
}

void EStreamWideString::SkipToChar(char16_t c, int /*mode*/) {
  while (position_ < length_ && buffer_[position_] != c) ++position_;
}

void EStreamWideString::ScanToken(int& kind) {
  if (position_ >= length_) {
    kind = -1;
    return;
  }
  char16_t c = buffer_[position_++];
  // Singles are tested first, and a separator run stops in front of one: "+=(" yields "+=" as kind
  // 1, then "(" as kind 2. Blanks are not skipped here, and one at the position would begin a
  // separator run, so ReadToken calls SkipSpace beforehand.
  if (IsSingle(c)) {
    kind = 2;
  } else if (IsSeparator(c)) {
    kind = 1;
    while (position_ < length_) {
      char16_t d = buffer_[position_];
      if (d <= 32 || d >= 128 || !IsSeparator(d) || IsSingle(d)) break;
      ++position_;
    }
  } else {
    kind = 0;
    while (position_ < length_ && ContinuesName(buffer_[position_])) ++position_;
  }
}

void EStreamWideString::ScanToken() {
  int kind = 0;
  ScanToken(kind);
}

EWideString EStreamWideString::ReadWord() {
  SkipSpace();
  std::uint32_t start = position_;
  SkipToSpace();
  return Middle(start, static_cast<std::int32_t>(position_ - start));
}

EWideString EStreamWideString::ReadUpTo(char16_t c, int mode) {
  std::uint32_t start = position_;
  SkipToChar(c, mode);
  EWideString text = Middle(start, static_cast<std::int32_t>(position_ - start));
  // The delimiter is passed over but left out of the result. When there is none, the result is the
  // rest of the text and the position stays at the end.
  if (position_ < length_) ++position_;
  return text;
}

EWideString EStreamWideString::ReadToken(int* kind) {
  int scanned = -1;
  EWideString token;
  if (!SkipSpace()) {
    std::uint32_t start = position_;
    ScanToken(scanned);
    token = Middle(start, static_cast<std::int32_t>(position_ - start));
  }
  if (kind != nullptr) *kind = scanned;
  return token;
}

char16_t EStreamWideString::Accept(const char16_t* units) {
  // The blanks stay skipped even when no unit matches.
  if (SkipSpace()) return 0;
  char16_t c = buffer_[position_];
  for (const char16_t* u = units; *u != 0; ++u) {
    if (*u == c) {
      ++position_;
      return c;
    }
  }
  return 0;
}

int EStreamWideString::DetectNumber() {
  std::uint32_t saved = position_;
  int radix = -1;
  // The body runs once; the loop form lets a failed test break out to the line that restores the
  // position.
  do {
    if (SkipSpace()) break;
    if (buffer_[position_] == '+' || buffer_[position_] == '-') {
      ++position_;
      if (SkipSpace()) break;
    }
    // A hexadecimal number has to begin with a decimal digit or a point, so "0FFH" is taken as a
    // number and "FFH" is not.
    if (!IsDecimal(buffer_[position_]) && buffer_[position_] != '.') break;
    bool point = false, digit = false;
    int largest = -1;  // the largest digit before the last unit
    char16_t last = 0;
    while (position_ < length_) {
      char16_t c = buffer_[position_];
      int value = HexValue(c);
      if (value < 0) {
        if (c != '.' || point) break;
        point = true;
      }
      // Folding in the previous unit keeps the final one out of `largest`, because a closing "B"
      // also reads as a hexadecimal digit. For "101B" the loop ends with `last` "B" and `largest`
      // 1, which gives radix 2.
      largest = std::max(largest, HexValue(last));
      digit = digit || value >= 0;
      last = c;
      ++position_;
    }
    if (!digit) break;
    char16_t next = PeekChar();
    // The unit after the digits is tested before the last digit itself, so "10BH" comes out
    // hexadecimal and not binary.
    if ((next == 'O' || next == 'o') && largest < 8) {
      radix = 8;
    } else if ((next == 'T' || next == 't') && largest < 10) {
      radix = 10;
    } else if ((next == 'H' || next == 'h') && largest < 16) {
      radix = 16;
    } else if ((last == 'B' || last == 'b') && largest < 2) {
      radix = 2;
    } else if ((IsDecimal(last) || last == '.') && largest < 10) {
      radix = 0;
    }
  } while (false);
  position_ = saved;
  return radix;
}

bool EStreamWideString::ReadNumberStart(int& radix, bool& negative) {
  // When detection fails the position has not moved. When it succeeds, the blanks and sign that
  // DetectNumber rewound over are read again below.
  if (radix == 0) {
    radix = DetectNumber();
    if (radix < 0) return false;
    if (radix == 0) radix = 10;
  }
  SkipSpace();
  negative = false;
  if (PeekChar() == '+' || PeekChar() == '-') {
    negative = GetChar() == '-';
    SkipSpace();
  }
  return true;
}

void EStreamWideString::SkipRadixSuffix() {
  char16_t suffix = FoldCase(PeekChar());
  if (suffix == 'B' || suffix == 'H' || suffix == 'O' || suffix == 'T') ++position_;
}

double EStreamWideString::ReadReal(int radix) {
  bool negative;
  if (!ReadNumberStart(radix, negative)) return 0.0;
  double value = 0.0, scale = 1.0;
  bool point = false;
  while (position_ < length_) {
    char16_t c = buffer_[position_];
    int digit = HexValue(c);
    if (digit >= 0 && digit < radix) {
      if (point) {
        // Each digit after the point weighs one radix step less: "1.25" grows from 1 to 1.2 to
        // 1.25, and "0.8H" gives 8 / 16 = 0.5.
        scale /= radix;
        value += digit * scale;
      } else {
        value = value * radix + digit;
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    ++position_;
  }
  SkipRadixSuffix();
  return negative ? -value : value;
}

std::int64_t EStreamWideString::ReadInteger(int radix) {
  bool negative;
  if (!ReadNumberStart(radix, negative)) return 0;
  std::uint64_t value = 0;
  while (position_ < length_) {
    int digit = HexValue(buffer_[position_]);
    // A binary number ends at its "B" suffix, which is a hexadecimal digit as well.
    if (digit < 0 || (radix == 2 && digit >= 2)) break;
    // Unsigned arithmetic makes an overlong number wrap modulo 2 to the 64th. "1FH" gives 1 * 16 +
    // 15 = 31, and a point ends the number, so "3.7" yields 3 with the position on the point.
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    ++position_;
  }
  SkipRadixSuffix();
  return static_cast<std::int64_t>(negative ? 0 - value : value);
}

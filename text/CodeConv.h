#pragma once
// Conversion between the Japanese byte encodings (Shift-JIS, UTF-8, ISO-2022-JP, EUC-JP) and
// UTF-16, with the library's own code tables so that the result does not depend on the
// operating system's code pages. Characters the target cannot hold become "?", one for each
// consumed byte sequence or UTF-16 unit; nothing is reported.
#include <cstddef>
#include <cstdint>

#include "runtime/QARError.h"

class EString;
class EWideString;

// Encoding index, shared by the converters and the XML reader and writer.
enum : int {
  encodingShiftJIS = 0,
  encodingUTF8 = 1,
  encodingISO2022JP = 2,
  encodingEUCJP = 3,
  encodingUTF16 = 4,
};

// The encoding names in index order, ending with a null entry.
extern const char* const encodingNames[6];

// Converts all of `source` (embedded 0 bytes included). Shift-JIS and UTF-16 replace the
// destination's content; UTF-8, ISO-2022-JP and EUC-JP append to it. Returns resultSuccess, the
// message "不正な文字エンコーディングが指定されました。" for an unknown index (the destination is
// left alone), or resultFailure when memory is refused.
QARError DecodeText(int encoding, EWideString& destination, const EString& source);
// As DecodeText in the other direction; the destination's content is always replaced.
QARError EncodeText(int encoding, EString& destination, const EWideString& source);
// The encoding that `bytes` fits: 0, 1, 2 or 3, or -1 when none does. Plain ASCII gives 0.
int DetectEncoding(const EString& bytes);
// The index of an encoding name or of one of its common other names ("utf8", "sjis", "cp932",
// "eucjp", ...), compared without regard to ASCII case; -1 for an unknown name.
int FindEncoding(const char* name);
// As FindEncoding, with 0 (Shift-JIS) for an unknown name: the index (not a name) that a text
// of a named encoding is read with. The library's published name is kept for its callers.
int FindEncodingName(const char* name);

// Buffer converters. `length` is the source length in bytes or units, -1 for up to and including
// the terminating 0. With a null destination the output is only counted; otherwise at most
// `capacity` bytes or units are written, and a character that does not fit whole is cut where
// the capacity ends. Each returns the number of bytes or units produced; the encoders may have
// written over the room after them, never beyond the capacity.
std::uint32_t ShiftJISToUTF16(char16_t* destination, const char* source, std::int32_t length, std::uint32_t capacity);
std::uint32_t EUCToUTF16(char16_t* destination, const char* source, std::int32_t length, std::uint32_t capacity);
std::uint32_t UTF8ToUTF16(char16_t* destination, const char* source, std::int32_t length, std::uint32_t capacity);
std::uint32_t UTF16ToShiftJIS(char* destination, const char16_t* source, std::int32_t length, std::uint32_t capacity);
std::uint32_t UTF16ToUTF8(char* destination, const char16_t* source, std::int32_t length, std::uint32_t capacity);

// Decodes `length` bytes of well-formed UTF-8 into `destination` (replacing its content), with
// characters above U+FFFF as surrogate pairs. False, and the destination untouched, for any
// byte that is not where well-formed UTF-8 allows it: a stray or missing continuation byte, an
// overlong form, a lone surrogate, a value above U+10FFFF. A surrogate pair written as two
// three-byte forms (as UTF16ToUTF8 writes it) is taken as its character. For texts that must
// be refused rather than altered (names); UTF8ToUTF16 above takes every byte as it comes.
bool UTF8ToUTF16Strict(const char* source, std::size_t length, EWideString& destination);

// The surrogate pair that holds a character from U+10000 to U+10FFFF in UTF-16.
constexpr char16_t HighSurrogate(std::uint32_t code) { return static_cast<char16_t>(0xD800 | ((code - 0x10000) >> 10)); }
constexpr char16_t LowSurrogate(std::uint32_t code) { return static_cast<char16_t>(0xDC00 | (code & 0x3FF)); }
// Appends a character up to U+10FFFF, beyond U+FFFF as a surrogate pair.
void AppendCodePoint(EWideString& text, std::uint32_t code);

// The UTF-16 unit of a JIS or single-byte code: codes below 0x80 are themselves; -1 when the
// code has no mapping.
std::int32_t JISCodeToUTF16(std::uint32_t code);

// On Linux the system code page is UTF-8.
#include "platform/CodePage.h"

#include <cstdint>

#include "platform/Hooks.h"

namespace platform {

namespace {

// Converts text between UTF-8 bytes and UTF-16 units, one character at a time, putting "?" in
// place of malformed input instead of failing. Both converters serve two kinds of call: with a
// null destination they return the room the whole result needs, otherwise they return how much
// they wrote within the capacity. No terminator is added, so callers work with lengths.
void Put(char16_t unit, char16_t* destination, std::size_t capacity, std::size_t& written, std::size_t& needed) {
  if (destination != nullptr && written < capacity) destination[written++] = unit;
  ++needed;
}

}  // namespace

std::size_t SystemToWide(const char* source, std::size_t sourceLength, char16_t* destination, std::size_t capacity) {
  std::size_t written = 0, needed = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(source);
  std::size_t i = 0;
  while (i < sourceLength) {
    unsigned char lead = s[i];
    int extra = lead < 0x80             ? 0
                : (lead & 0xE0) == 0xC0 ? 1
                : (lead & 0xF0) == 0xE0 ? 2
                : (lead & 0xF8) == 0xF0 ? 3
                                        : -1;
    std::uint32_t code = extra == 0 ? lead : extra == 1 ? lead & 0x1F : extra == 2 ? lead & 0x0F : lead & 0x07;
    // The last continuation byte must lie inside the input, so a character cut off at the end is
    // malformed and nothing past the source is read.
    bool valid = extra >= 0 && i + extra < sourceLength;
    for (int k = 1; valid && k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) valid = false;
      else code = (code << 6) | (s[i + k] & 0x3F);
    }
    static constexpr std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values above the Unicode range and encoded surrogates. C0 80 decodes
    // to 0, below the two-byte minimum 0x80, so it is refused.
    if (valid && (code < minimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))) valid = false;
    if (!valid) {
      Put(u'?', destination, capacity, written, needed);
      // Only one byte is skipped, so decoding picks up again at the next possible lead byte; a
      // lone E2 82 gives two question marks.
      ++i;
      continue;
    }
    i += extra + 1;
    if (code >= 0x10000) {
      // The remaining 20 bits are split in two: U+1F600 leaves 0xF600, which gives D83D and DE00.
      code -= 0x10000;
      Put(static_cast<char16_t>(0xD800 + (code >> 10)), destination, capacity, written, needed);
      Put(static_cast<char16_t>(0xDC00 + (code & 0x3FF)), destination, capacity, written, needed);
    } else {
      Put(static_cast<char16_t>(code), destination, capacity, written, needed);
    }
  }
  return destination != nullptr ? written : needed;
}

std::size_t WideToSystem(const char16_t* source, std::size_t sourceLength, char* destination, std::size_t capacity) {
  std::size_t written = 0, needed = 0;
  for (std::size_t i = 0; i < sourceLength; ++i) {
    std::uint32_t code = source[i];
    // A high surrogate counts only with a low one right after it; an unpaired half of either sort
    // becomes "?".
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < sourceLength && source[i + 1] >= 0xDC00 && source[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (source[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = '?';
    }
    char bytes[4];
    int n;
    if (code < 0x80) {
      bytes[0] = static_cast<char>(code);
      n = 1;
    } else if (code < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (code >> 6));
      bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
      n = 2;
    } else if (code < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | (code >> 12));
      bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
      n = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (code >> 18));
      bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (code & 0x3F));
      n = 4;
    }
    needed += n;
    if (destination != nullptr) {
      // A character is written whole or not at all.
      if (written + n > capacity) break;
      for (int k = 0; k < n; ++k) destination[written++] = bytes[k];
    }
  }
  return destination != nullptr ? written : needed;
}

// The hook alone decides; the UTF-8 lead bytes decoded above play no part.
bool IsLeadByte(unsigned char byte) { return detail::PretendedLeadByte(byte); }

}  // namespace platform

#include "text/CodeConv.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/CodeTables.h"
#include "text/EString.h"
#include "text/EWideString.h"

const char* const encodingNames[6] = {"shift_jis", "utf-8", "iso-2022-jp", "euc-jp", "utf-16", nullptr};

namespace {

constexpr char16_t replacement = u'?';
constexpr unsigned char escape = 0x1B;

// Output of a converter when only counting.
class Counter {
 public:
  template <typename... Values>
  bool Put(Values...) {
    count_ += sizeof...(Values);
    return true;
  }
  template <std::size_t count, typename S>
  bool PutRun(const S*) {
    count_ += count;
    return true;
  }
  template <std::size_t count, typename S>
  bool PutPrefix(const S*, unsigned length) {
    count_ += length;
    return true;
  }
  template <std::size_t width>
  bool PutPacked(std::uint32_t, unsigned length) {
    count_ += length;
    return true;
  }
  std::uint32_t Count() const { return count_; }

 private:
  std::uint32_t count_ = 0;
};

// Output of a converter into a destination of `capacity` units. An unchecked writer serves a
// destination that holds the most the source can produce: it skips the room test of each
// character, which the decoders' inner loops would otherwise pay per unit.
template <typename T, bool checked = true>
class Writer {
 public:
  Writer(T* destination, std::uint32_t capacity) : destination_(destination), capacity_(capacity) {}

  // Writes the units of one character; false once the destination is full, which ends the
  // conversion. A character that does not fit whole is cut where the capacity ends.
  template <typename... Values>
  bool Put(Values... values) {
    if (!checked || capacity_ - count_ >= sizeof...(Values)) {
      ((destination_[count_++] = static_cast<T>(values)), ...);
      return true;
    }
    ((count_ < capacity_ ? (destination_[count_++] = static_cast<T>(values), 0) : 0), ...);
    return false;
  }

  // Copies `count` ASCII units as they are; false, writing nothing, when they do not all fit.
  template <std::size_t count, typename S>
  bool PutRun(const S* source) {
    if (checked && capacity_ - count_ < count) {
      return false;
    }
    StoreBlock<count>(source);
    count_ += count;
    return true;
  }

  // Copies the first `length` of the `count` ASCII units at `source`, all of which may be read.
  // Where `count` fit, all of them are stored as a block and the units after the prefix are
  // written over later or lie beyond the result, as in PutPacked; false, writing nothing, when
  // they do not fit.
  template <std::size_t count, typename S>
  bool PutPrefix(const S* source, unsigned length) {
    if (capacity_ - count_ < count) {
      return false;
    }
    StoreBlock<count>(source);
    count_ += length;
    return true;
  }

  // Stores the `count` units at `source` after the result, which must have room for them; the
  // count stays. Taken into a local copy first, so that the stores cannot alias the source and
  // the copy widens or narrows as a block.
  template <std::size_t count, typename S>
  void StoreBlock(const S* source) {
    S units[count];
    std::memcpy(units, source, sizeof units);
    T* to = destination_ + count_;
    for (std::size_t k = 0; k < count; ++k) {
      to[k] = static_cast<T>(units[k]);
    }
  }

  // Writes the first `length` bytes of `packed` (lowest byte first) as one character. Where
  // `width` bytes fit, all of them are stored without looking at the length, so that the
  // character's form takes no branch; the bytes after the character are written over later or
  // lie beyond the result.
  template <std::size_t width>
  bool PutPacked(std::uint32_t packed, unsigned length) {
    if (capacity_ - count_ >= width) {
      for (std::size_t k = 0; k < width; ++k) {
        destination_[count_ + k] = static_cast<T>(packed >> (8 * k));
      }
      count_ += length;
      return true;
    }
    for (unsigned k = 0; k < length; ++k) {
      if (count_ == capacity_) {
        return false;
      }
      destination_[count_++] = static_cast<T>(packed >> (8 * k));
    }
    return true;
  }
  std::uint32_t Count() const { return count_; }

 private:
  T* destination_;
  std::uint32_t capacity_;
  std::uint32_t count_ = 0;
};

// Runs `convert` on a counter for a null destination and on a writer otherwise, so that the
// counting pass compiles to a loop without stores; `most`, where the converter knows it, is the
// most units its source can produce, and a capacity that holds them gets the unchecked writer.
template <typename T, typename Convert>
std::uint32_t Produce(T* destination, std::uint32_t capacity, Convert convert, std::size_t most = SIZE_MAX) {
  if (destination == nullptr) {
    Counter out;
    convert(out);
    return out.Count();
  }
  if (capacity >= most) {
    Writer<T, false> out(destination, capacity);
    convert(out);
    return out.Count();
  }
  Writer<T> out(destination, capacity);
  convert(out);
  return out.Count();
}

template <typename T>
std::size_t SourceLength(const T* source, std::int32_t length) {
  if (source == nullptr) {
    return 0;
  }
  if (length >= 0) {
    return static_cast<std::size_t>(length);
  }
  std::size_t size = 0;
  while (source[size] != 0) {
    ++size;
  }
  return size + 1;
}

// The number of ASCII bytes with which the 8 bytes at `bytes` begin, 8 when all are: one test
// of their high bits.
unsigned AsciiPrefix(const unsigned char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  const std::uint64_t high = word & 0x8080808080808080u;
  if constexpr (std::endian::native == std::endian::little) {
    return high == 0 ? 8 : static_cast<unsigned>(std::countr_zero(high)) / 8;
  } else {
    return high == 0 ? 8 : static_cast<unsigned>(std::countl_zero(high)) / 8;
  }
}

// Whether the 8 UTF-16 units at `units` are all ASCII, four units a test.
bool IsAsciiRun(const char16_t* units) {
  std::uint64_t low;
  std::uint64_t high;
  std::memcpy(&low, units, sizeof low);
  std::memcpy(&high, units + 4, sizeof high);
  return ((low | high) & 0xFF80FF80FF80FF80u) == 0;
}

// The first four bytes at `bytes`, the first lowest.
std::uint32_t LoadWord(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<unsigned>(bytes[3]) << 24);
}

// The bits of a word from LoadWord that make its first three bytes one three-byte UTF-8
// character as the decoder reads it, and their values.
constexpr std::uint32_t threeByteMask = 0x8080F0;
constexpr std::uint32_t threeByteForm = 0x8080E0;

// ASCII runs are taken this many units at a time.
constexpr std::size_t asciiRun = 8;

// A byte that may continue a multi-byte sequence at `index`: there is one and it is not ASCII, so
// that a sequence cut short never swallows a terminator or markup such as "<" after it.
bool HasFollower(const unsigned char* bytes, std::size_t index, std::size_t size) {
  return index < size && bytes[index] >= 0x80;
}

char16_t DecodeCode(std::uint32_t code) {
  const std::uint16_t unit = CodeDecodeTable().Look(code);
  return unit != 0 ? static_cast<char16_t>(unit) : replacement;
}

// Shift-JIS byte pairs and JIS codes turn into each other through small tables instead of
// branches: a lead byte gives a row base, to which its trail byte adds 1 or 2 while giving the
// column; a row gives its lead byte and a column gives its trail byte by the row's parity.
struct ShiftJISTables {
  std::array<std::uint8_t, 256> isLead{};
  std::array<std::uint8_t, 256> isTrail{};
  std::array<std::uint8_t, 256> rowBases{};
  std::array<std::uint8_t, 256> trailRows{};
  std::array<std::uint8_t, 256> trailColumns{};
  std::array<std::uint8_t, 256> leadsOfRows{};
  std::array<std::uint8_t, 512> trailsOfColumns{};  // odd rows, then even rows
};

constexpr ShiftJISTables shiftJIS = [] {
  ShiftJISTables tables;
  for (unsigned byte = 0; byte < 256; ++byte) {
    // 0x80 and 0xFD-0xFF are lead bytes as well; they reach no page.
    tables.isLead[byte] = byte >= 0x80 && (byte < 0xA0 || byte >= 0xE0);
    tables.isTrail[byte] = byte >= 0x40 && byte <= 0xFC && byte != 0x7F;
    tables.rowBases[byte] = static_cast<std::uint8_t>(byte < 0xA0 ? 2 * byte - 0xE2 : 2 * byte - 0x62);
    const unsigned trail = byte >= 0x80 ? byte - 1 : byte;
    tables.trailRows[byte] = trail < 0x9E ? 1 : 2;
    tables.trailColumns[byte] = static_cast<std::uint8_t>(trail < 0x9E ? trail - 0x1F : trail - 0x7D);
    tables.leadsOfRows[byte] = static_cast<std::uint8_t>(((byte - 0x21) >> 1) + 0x81 + (byte >= 0x5F ? 0x40 : 0));
    const unsigned odd = byte + 0x1F;
    tables.trailsOfColumns[byte] = static_cast<std::uint8_t>(odd > 0x7E ? odd + 1 : odd);
    tables.trailsOfColumns[256 + byte] = static_cast<std::uint8_t>(byte + 0x7E);
  }
  return tables;
}();

// A code beyond every page, for a lead byte that has no trail.
constexpr std::uint32_t noCode = 0x10000;

// The code of a UTF-16 unit: itself below 0x80, else the encode table's entry, 0 for none.
unsigned EncodeUnit(char16_t unit) { return unit < 0x80 ? unit : CodeEncodeTable().Look(unit); }

bool IsMapped(char16_t unit, unsigned code) { return code != 0 || unit == 0; }

// The Shift-JIS bytes of every UTF-16 unit, first byte lowest: a single byte, or a lead byte and
// its trail (which is never 0, so an entry above 0xFF has two bytes). Filled on first use.
class ShiftJISEncoding {
 public:
  ShiftJISEncoding() {
    for (unsigned unit = 0; unit < 0x10000; ++unit) {
      const unsigned code = EncodeUnit(static_cast<char16_t>(unit));
      if (code > 0xFF) {
        const unsigned row = code >> 8;
        entries_[unit] = static_cast<std::uint16_t>(
            shiftJIS.leadsOfRows[row] | shiftJIS.trailsOfColumns[((row & 1) ^ 1) << 8 | (code & 0xFF)] << 8);
      } else {
        entries_[unit] = static_cast<std::uint16_t>(IsMapped(static_cast<char16_t>(unit), code) ? code : replacement);
      }
    }
  }
  std::uint16_t operator[](char16_t unit) const { return entries_[unit]; }

 private:
  std::array<std::uint16_t, 0x10000> entries_{};
};

// The UTF-8 form of every UTF-16 unit (a lone surrogate as three bytes), first byte lowest, with
// its length in the top byte. Filled on first use.
class UTF8Encoding {
 public:
  UTF8Encoding() {
    for (unsigned unit = 0; unit < 0x10000; ++unit) {
      if (unit < 0x80) {
        entries_[unit] = unit | 1u << 24;
      } else if (unit < 0x800) {
        entries_[unit] = ((0xC0 | (unit >> 6)) | (0x80 | (unit & 0x3F)) << 8) | 2u << 24;
      } else {
        entries_[unit] =
            ((0xE0 | (unit >> 12)) | (0x80 | ((unit >> 6) & 0x3F)) << 8 | (0x80 | (unit & 0x3F)) << 16) | 3u << 24;
      }
    }
  }
  std::uint32_t operator[](char16_t unit) const { return entries_[unit]; }

 private:
  std::array<std::uint32_t, 0x10000> entries_{};
};

// The tables are built on the heap at first use: as static objects, a compiler that works
// their filling out in advance stores them whole (half a megabyte) in the program image.
const UTF8Encoding& UTF8Encoder() {
  static const UTF8Encoding* const encoding = new UTF8Encoding;
  return *encoding;
}

// The UTF-16 unit of every Shift-JIS byte pair, first byte high: a lead byte with its trail, a
// lead byte whose follower is no trail (unmappable, standing alone), or a single byte whatever
// follows it. A last byte is looked up with a 0 after it. Filled on first use.
class ShiftJISDecoding {
 public:
  ShiftJISDecoding() {
    for (unsigned first = 0; first < 256; ++first) {
      for (unsigned second = 0; second < 256; ++second) {
        std::uint32_t code = first;
        if (shiftJIS.isLead[first] != 0) {
          code = shiftJIS.isTrail[second] != 0
                     ? static_cast<std::uint32_t>((shiftJIS.rowBases[first] + shiftJIS.trailRows[second]) << 8) |
                           shiftJIS.trailColumns[second]
                     : noCode;
        }
        const std::uint16_t unit = CodeDecodeTable().Look(code);
        units_[first << 8 | second] = unit != 0 || code == 0 ? unit : replacement;
      }
    }
  }
  char16_t Unit(unsigned first, unsigned second) const { return units_[first << 8 | second]; }

 private:
  std::array<char16_t, 0x10000> units_{};
};

const ShiftJISDecoding& ShiftJISDecoder() {
  static const ShiftJISDecoding* const decoding = new ShiftJISDecoding;
  return *decoding;
}

const ShiftJISEncoding& ShiftJISEncoder() {
  static const ShiftJISEncoding* const encoding = new ShiftJISEncoding;
  return *encoding;
}

// The number of bytes that follow each UTF-8 lead byte: 1 plus the 1 bits below the top two,
// at most 6, whatever the lead's form (10xxxxxx included).
constexpr auto continuationCounts = [] {
  std::array<std::uint8_t, 256> counts{};
  for (unsigned lead = 0; lead < 256; ++lead) {
    unsigned count = 1;
    for (unsigned bit = 0x20; bit != 0 && (lead & bit) != 0 && count < 6; bit >>= 1) {
      ++count;
    }
    counts[lead] = static_cast<std::uint8_t>(count);
  }
  return counts;
}();

std::uint32_t ISO2022JPToUTF16(char16_t* destination, const char* source, std::int32_t length, std::uint32_t capacity) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(source);
  const std::size_t size = SourceLength(source, length);
  return Produce(destination, capacity, [=](auto& out) {
    bool doubleByte = false;
    std::size_t i = 0;
    while (i < size) {
      while (size - i >= 3 && bytes[i] == escape) {
        const unsigned set = bytes[i + 1];
        const unsigned final = bytes[i + 2];
        if (set == '$' && (final == 'B' || final == '@')) {
          doubleByte = true;
        } else if (set == '(' && (final == 'B' || final == 'J')) {
          doubleByte = false;
        } else {
          break;
        }
        i += 3;
      }
      if (i == size) {
        break;
      }
      char16_t unit;
      if (!doubleByte) {
        // Our own encoder writes half-width katakana as 8-bit bytes; read them back as such.
        const unsigned byte = bytes[i++];
        unit = byte >= 0xA1 && byte <= 0xDF ? DecodeCode(byte) : static_cast<char16_t>(byte);
      } else {
        const unsigned first = bytes[i++];
        // Past the end the second byte is 0; a terminator is not taken as a second byte.
        const unsigned second = i < size && (first == 0 || bytes[i] != 0) ? bytes[i++] : 0;
        unit = first == 0 && second < 0x80 ? static_cast<char16_t>(second) : DecodeCode((first << 8) | second);
      }
      if (!out.Put(unit)) {
        break;
      }
    }
  });
}

std::uint32_t UTF16ToISO2022JP(char* destination, const char16_t* source, std::int32_t length, std::uint32_t capacity) {
  const std::size_t size = SourceLength(source, length);
  return Produce(destination, capacity, [=](auto& out) {
    bool inRun = false;
    bool room = true;
    for (std::size_t i = 0; i < size && room; ++i) {
      const unsigned code = EncodeUnit(source[i]);
      if (code > 0xFF) {
        if (!inRun) {
          room = out.Put(escape, '$', 'B');
          inRun = true;
        }
        room = room && out.Put(code >> 8, code & 0xFF);
        continue;
      }
      if (inRun) {
        room = out.Put(escape, '(', 'B');
        inRun = false;
      }
      room = room && out.Put(IsMapped(source[i], code) ? code : replacement);
    }
    if (inRun && room) {
      out.Put(escape, '(', 'B');
    }
  });
}

std::uint32_t UTF16ToEUC(char* destination, const char16_t* source, std::int32_t length, std::uint32_t capacity) {
  const std::size_t size = SourceLength(source, length);
  return Produce(destination, capacity, [=](auto& out) {
    for (std::size_t i = 0; i < size; ++i) {
      if (size - i >= asciiRun && IsAsciiRun(source + i) && out.template PutRun<asciiRun>(source + i)) {
        i += asciiRun - 1;
        continue;
      }
      const unsigned code = EncodeUnit(source[i]);
      bool room;
      if (code > 0xFF) {
        room = out.Put((code >> 8) | 0x80, (code & 0xFF) | 0x80);
      } else if (code >= 0xA0 && code <= 0xDF) {
        room = out.Put(0x8E, code);
      } else {
        room = out.Put(IsMapped(source[i], code) ? code : replacement);
      }
      if (!room) {
        break;
      }
    }
  });
}

// Converts into the destination after its first `keep` units. A buffer the destination holds
// from earlier work is tried first: a text that fits it with a unit to spare (which tells a fit
// from a cut) takes no heap work, so that a string reused for conversion keeps its buffer.
// Otherwise the buffer is sized by a counting pass, or by `bound`, an upper bound of the output,
// in one pass; a buffer that the bound left more than half empty is then cut down to the text
// and a unit over it.
template <typename Destination, typename Source, typename Converter>
QARError ConvertInto(Destination& destination, std::uint32_t keep, const Source& source, Converter convert,
                     std::uint32_t bound = 0) {
  const auto* text = source.GetString();
  const auto length = static_cast<std::int32_t>(source.GetLength());
  const std::uint32_t held = destination.GetCapacity();
  if (held > keep + 1) {
    auto* buffer = destination.GetBuffer(held - 1);
    const std::uint32_t room = held - 1 - keep;
    const std::uint32_t produced = convert(buffer + keep, text, length, room);
    if (produced < room) {
      destination.ReleaseBuffer(static_cast<std::int32_t>(keep + produced));
      return resultSuccess;
    }
  }
  const std::uint32_t room = bound != 0 ? bound : convert(nullptr, text, length, 0);
  auto* buffer = destination.GetBuffer(keep + room);
  if (buffer == nullptr) {
    return resultFailure;
  }
  const std::uint32_t total = keep + convert(buffer + keep, text, length, room);
  destination.ReleaseBuffer(static_cast<std::int32_t>(total));
  if (destination.GetCapacity() / 2 > total + 2 && destination.AllocString(total + 2) == nullptr) {
    return resultFailure;
  }
  return resultSuccess;
}

const char* const badEncodingMessage = "不正な文字エンコーディングが指定されました。";

}  // namespace

std::uint32_t ShiftJISToUTF16(char16_t* destination, const char* source, std::int32_t length, std::uint32_t capacity) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(source);
  const std::size_t size = SourceLength(source, length);
  const ShiftJISDecoding& decoding = ShiftJISDecoder();
  return Produce(destination, capacity, [=, &decoding](auto& out) {
    std::size_t i = 0;
    while (i < size) {
      if (size - i >= asciiRun) {
        // The ASCII bytes before the next other byte, as one block: Japanese text mixes in
        // short runs of them.
        const unsigned ascii = AsciiPrefix(bytes + i);
        if (ascii != 0 && out.template PutPrefix<asciiRun>(bytes + i, ascii)) {
          i += ascii;
          continue;
        }
      }
      const unsigned first = bytes[i++];
      if (shiftJIS.isLead[first] != 0 && i < size && shiftJIS.isTrail[bytes[i]] != 0) {
        // A pair, and the pairs that follow it in the same loop: Japanese text comes in runs of
        // them.
        unsigned lead = first;
        bool room;
        do {
          room = out.Put(decoding.Unit(lead, bytes[i]));
          ++i;
          if (!room || size - i < 2 || shiftJIS.isLead[bytes[i]] == 0 || shiftJIS.isTrail[bytes[i + 1]] == 0) break;
          lead = bytes[i++];
        } while (true);
        if (!room) {
          break;
        }
        continue;
      }
      char16_t unit;
      if (shiftJIS.isLead[first] != 0) {
        // A lead byte takes the next byte as its trail; without one (end of input, or a byte that
        // is no trail, such as "<") it stands alone and is unmappable.
        const unsigned second = i < size ? bytes[i] : 0;
        unit = decoding.Unit(first, second);
        if (shiftJIS.isTrail[second] != 0) {
          ++i;
        }
      } else {
        unit = decoding.Unit(first, 0);
      }
      if (!out.Put(unit)) {
        break;
      }
    }
  }, size);  // one unit per byte at most
}

std::uint32_t EUCToUTF16(char16_t* destination, const char* source, std::int32_t length, std::uint32_t capacity) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(source);
  const std::size_t size = SourceLength(source, length);
  return Produce(destination, capacity, [=](auto& out) {
    std::size_t i = 0;
    while (i < size) {
      if (size - i >= asciiRun) {
        // The ASCII bytes before the next other byte, as one block: Japanese text mixes in
        // short runs of them.
        const unsigned ascii = AsciiPrefix(bytes + i);
        if (ascii != 0 && out.template PutPrefix<asciiRun>(bytes + i, ascii)) {
          i += ascii;
          continue;
        }
      }
      const unsigned first = bytes[i++];
      char16_t unit = static_cast<char16_t>(first);
      if (first >= 0x80 && HasFollower(bytes, i, size)) {
        const unsigned second = bytes[i++];
        std::uint32_t code;
        if (first == 0x8E) {
          code = second;
        } else if (second < 0xA0) {
          code = (first << 8) | second;
        } else {
          // The three-byte JIS X 0212 form (lead 0x8F) is one character that the tables do not
          // hold: its pair has no page, and its third byte is taken with it.
          if (first == 0x8F && i < size && bytes[i] >= 0xA1 && bytes[i] <= 0xFE) {
            ++i;
          }
          code = ((first & 0x7F) << 8) | (second & 0x7F);
        }
        const std::int32_t mapped = JISCodeToUTF16(code);
        unit = mapped < 0 ? replacement : static_cast<char16_t>(mapped);
      }
      if (!out.Put(unit)) {
        break;
      }
    }
  }, size);  // one unit per byte at most (a surrogate pair takes four)
}

std::uint32_t UTF8ToUTF16(char16_t* destination, const char* source, std::int32_t length, std::uint32_t capacity) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(source);
  const std::size_t size = SourceLength(source, length);
  return Produce(destination, capacity, [=](auto& out) {
    std::size_t i = 0;
    while (i < size) {
      if (size - i >= asciiRun) {
        // The ASCII bytes before the next other byte, as one block: Japanese text mixes in
        // short runs of them.
        const unsigned ascii = AsciiPrefix(bytes + i);
        if (ascii != 0 && out.template PutPrefix<asciiRun>(bytes + i, ascii)) {
          i += ascii;
          continue;
        }
        // The three-byte form of most Japanese text, straight, and the three-byte characters
        // that follow it in the same loop (Japanese text comes in runs of them), each read as
        // one word: a lead 1110xxxx and two bytes that are not ASCII.
        std::uint32_t word = LoadWord(bytes + i);
        if ((word & threeByteMask) == threeByteForm) {
          bool room;
          do {
            room = out.Put(((word & 0x0F) << 12) | ((word >> 2) & 0x0FC0) | ((word >> 16) & 0x3F));
            i += 3;
            if (!room || size - i < sizeof word) break;
            word = LoadWord(bytes + i);
          } while ((word & threeByteMask) == threeByteForm);
          if (!room) {
            break;
          }
          continue;
        }
      }
      const unsigned lead = bytes[i++];
      if (lead < 0x80) {
        if (!out.Put(lead)) {
          break;
        }
        continue;
      }
      // The following non-ASCII bytes are taken without looking at their other high bits; an
      // ASCII byte ends the sequence as the end of the input does.
      const unsigned count = continuationCounts[lead];
      std::uint64_t value = lead & ((1U << (6 - count)) - 1);
      for (unsigned k = 0; k < count && HasFollower(bytes, i, size); ++k) {
        value = (value << 6) | (bytes[i++] & 0x3F);
      }
      bool room;
      if (value >= 0x10000 && value <= 0x10FFFF) {
        // Beyond the BMP: a surrogate pair, so the character survives.
        const auto code = static_cast<std::uint32_t>(value);
        room = out.Put(HighSurrogate(code), LowSurrogate(code));
      } else {
        room = out.Put(static_cast<unsigned>(value & 0xFFFF));
      }
      if (!room) {
        break;
      }
    }
  }, size);  // one unit per byte at most
}

std::uint32_t UTF16ToShiftJIS(char* destination, const char16_t* source, std::int32_t length, std::uint32_t capacity) {
  const std::size_t size = SourceLength(source, length);
  const ShiftJISEncoding& encoding = ShiftJISEncoder();
  return Produce(destination, capacity, [=, &encoding](auto& out) {
    for (std::size_t i = 0; i < size;) {
      if (size - i >= asciiRun && IsAsciiRun(source + i) && out.template PutRun<asciiRun>(source + i)) {
        i += asciiRun;
        continue;
      }
      const unsigned entry = encoding[source[i++]];
      // 2 for an entry above 0xFF, by arithmetic so that no branch is taken on it.
      if (!out.template PutPacked<2>(entry, 1 + ((entry + 0xFF00) >> 16))) {
        break;
      }
    }
  });
}

std::uint32_t UTF16ToUTF8(char* destination, const char16_t* source, std::int32_t length, std::uint32_t capacity) {
  const std::size_t size = SourceLength(source, length);
  const UTF8Encoding& encoding = UTF8Encoder();
  return Produce(destination, capacity, [=, &encoding](auto& out) {
    for (std::size_t i = 0; i < size; ++i) {
      const unsigned unit = source[i];
      bool room;
      if (size - i >= asciiRun && IsAsciiRun(source + i) && out.template PutRun<asciiRun>(source + i)) {
        i += asciiRun - 1;
        continue;
      }
      if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < size && source[i + 1] >= 0xDC00 && source[i + 1] < 0xE000) {
        // A surrogate pair is one character of four bytes; a lone surrogate keeps three.
        const unsigned value = 0x10000 + ((unit - 0xD800) << 10) + (source[++i] - 0xDC00);
        room = out.Put(0xF0 | (value >> 18), 0x80 | ((value >> 12) & 0x3F), 0x80 | ((value >> 6) & 0x3F),
                       0x80 | (value & 0x3F));
      } else {
        // One look-up instead of a branch on the form, which mixed text would often mispredict.
        const std::uint32_t entry = encoding[static_cast<char16_t>(unit)];
        room = out.template PutPacked<3>(entry, entry >> 24);
      }
      if (!room) {
        break;
      }
    }
  });
}

std::int32_t JISCodeToUTF16(std::uint32_t code) {
  if (code < 0x80) {
    return static_cast<std::int32_t>(code);
  }
  const std::uint16_t unit = CodeDecodeTable().Look(code);
  return unit != 0 ? unit : -1;
}

QARError DecodeText(int encoding, EWideString& destination, const EString& source) {
  switch (encoding) {
    // Each byte gives at most one unit (four give a surrogate pair); all but Shift-JIS append.
    case encodingShiftJIS: return ConvertInto(destination, 0, source, ShiftJISToUTF16, source.GetLength());
    case encodingUTF8:
      return ConvertInto(destination, destination.GetLength(), source, UTF8ToUTF16, source.GetLength());
    case encodingISO2022JP:
      return ConvertInto(destination, destination.GetLength(), source, ISO2022JPToUTF16, source.GetLength());
    case encodingEUCJP:
      return ConvertInto(destination, destination.GetLength(), source, EUCToUTF16, source.GetLength());
    case encodingUTF16: {
      // Little-endian units; an odd last byte is dropped.
      const auto* bytes = reinterpret_cast<const unsigned char*>(source.GetString());
      const std::uint32_t count = source.GetLength() / 2;
      char16_t* buffer = destination.GetBuffer(count);
      if (buffer == nullptr) {
        return resultFailure;
      }
      for (std::uint32_t i = 0; i < count; ++i) {
        buffer[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      }
      destination.ReleaseBuffer(static_cast<std::int32_t>(count));
      return resultSuccess;
    }
    default: return QARErrorFromText(badEncodingMessage);
  }
}

QARError EncodeText(int encoding, EString& destination, const EWideString& source) {
  switch (encoding) {
    case encodingShiftJIS:
      // At most two bytes a unit.
      return ConvertInto(destination, 0, source, UTF16ToShiftJIS, 2 * source.GetLength());
    case encodingUTF8:
      // At most three bytes a unit; a surrogate pair takes four.
      return ConvertInto(destination, 0, source, UTF16ToUTF8, 3 * source.GetLength());
    case encodingISO2022JP: return ConvertInto(destination, 0, source, UTF16ToISO2022JP);
    case encodingEUCJP:
      // At most two bytes a unit.
      return ConvertInto(destination, 0, source, UTF16ToEUC, 2 * source.GetLength());
    case encodingUTF16: {
      const char16_t* units = source.GetString();
      const std::uint32_t count = source.GetLength();
      char* buffer = destination.GetBuffer(2 * count);
      if (buffer == nullptr) {
        return resultFailure;
      }
      for (std::uint32_t i = 0; i < count; ++i) {
        buffer[2 * i] = static_cast<char>(units[i] & 0xFF);
        buffer[2 * i + 1] = static_cast<char>(units[i] >> 8);
      }
      destination.ReleaseBuffer(static_cast<std::int32_t>(2 * count));
      return resultSuccess;
    }
    default: return QARErrorFromText(badEncodingMessage);
  }
}

int DetectEncoding(const EString& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.GetText());
  const std::size_t size = bytes.GetLength();
  bool maybeShiftJIS = true;
  bool utf8 = true;
  bool iso2022JP = true;
  bool eucJP = true;
  bool shiftJISTrail = false;
  bool eucTrail = false;
  bool escapeSeen = false;
  unsigned continuations = 0;
  for (std::size_t i = 0; i < size && maybeShiftJIS + utf8 + iso2022JP + eucJP > 1; ++i) {
    const unsigned byte = data[i];
    if (byte < 0x80) {
      if (shiftJISTrail && byte < 0x40) {
        maybeShiftJIS = false;
      }
      shiftJISTrail = false;
      if (eucTrail) {
        eucJP = false;
        eucTrail = false;
      }
      if (continuations != 0) {
        utf8 = false;
      }
      if (iso2022JP && byte == escape && size - i >= 3 && data[i + 1] == '$' && data[i + 2] == 'B') {
        escapeSeen = true;
      }
      continue;
    }
    iso2022JP = false;
    if (byte >= 0xA0 || byte == 0x8E || byte == 0x8F) {
      eucTrail = !eucTrail;
    } else {
      eucJP = false;
    }
    if (shiftJISTrail) {
      if (byte > 0xFC) {
        maybeShiftJIS = false;
      }
      shiftJISTrail = false;
    } else if (byte >= 0xF0) {
      maybeShiftJIS = false;
    } else {
      shiftJISTrail = byte < 0xA0 || byte >= 0xE0;
    }
    if (utf8) {
      continuations = continuations == 0 ? continuationCounts[byte] : continuations - 1;
    }
  }
  if (iso2022JP && escapeSeen) {
    return encodingISO2022JP;
  }
  if (maybeShiftJIS && utf8 && eucJP) {
    return encodingShiftJIS;
  }
  if (eucJP) {
    return encodingEUCJP;
  }
  if (maybeShiftJIS) {
    return encodingShiftJIS;
  }
  if (utf8) {
    return encodingUTF8;
  }
  return -1;
}

int FindEncoding(const char* name) {
  struct Alias {
    const char* name;
    int encoding;
  };
  static constexpr Alias aliases[] = {
      {"sjis", encodingShiftJIS},     {"shift-jis", encodingShiftJIS},
      {"x-sjis", encodingShiftJIS},   {"windows-31j", encodingShiftJIS},
      {"cp932", encodingShiftJIS},    {"ms932", encodingShiftJIS},
      {"ms_kanji", encodingShiftJIS}, {"csshiftjis", encodingShiftJIS},
      {"utf8", encodingUTF8},         {"csiso2022jp", encodingISO2022JP},
      {"eucjp", encodingEUCJP},       {"euc_jp", encodingEUCJP},
      {"x-euc-jp", encodingEUCJP},    {"cseucpkdfmtjapanese", encodingEUCJP},
      {"utf16", encodingUTF16},
  };
  if (name == nullptr) {
    return -1;
  }
  for (int i = 0; encodingNames[i] != nullptr; ++i) {
    if (CompareNoCase(name, encodingNames[i]) == 0) {
      return i;
    }
  }
  for (const Alias& alias : aliases) {
    if (CompareNoCase(name, alias.name) == 0) {
      return alias.encoding;
    }
  }
  return -1;
}

void AppendCodePoint(EWideString& text, std::uint32_t code) {
  if (code < 0x10000) {
    text += static_cast<char16_t>(code);
    return;
  }
  text += HighSurrogate(code);
  text += LowSurrogate(code);
}

int FindEncodingName(const char* name) {
  const int encoding = FindEncoding(name);
  return encoding < 0 ? encodingShiftJIS : encoding;
}

bool UTF8ToUTF16Strict(const char* source, std::size_t length, EWideString& destination) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(source);
  // The first pass checks and counts, the second stores: a refused text leaves nothing.
  auto decode = [&](char16_t* units) -> std::int64_t {
    std::size_t count = 0;
    for (std::size_t i = 0; i < length;) {
      const unsigned lead = bytes[i];
      const unsigned extra = lead < 0x80 ? 0 : lead >= 0xC2 && lead < 0xE0 ? 1 : lead >= 0xE0 && lead < 0xF0 ? 2
                                             : lead >= 0xF0 && lead < 0xF5 ? 3 : 4;
      if (extra == 4 || length - i <= extra) return -1;
      std::uint32_t value = extra == 0 ? lead : lead & (0x3F >> extra);
      for (unsigned k = 1; k <= extra; ++k) {
        if ((bytes[i + k] & 0xC0) != 0x80) return -1;
        value = (value << 6) | (bytes[i + k] & 0x3F);
      }
      static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
      if (value < smallest[extra] || value > 0x10FFFF) return -1;
      i += extra + 1;
      if (value >= 0xD800 && value < 0xE000) {
        // A surrogate is accepted only as the first half of a pair whose second half follows
        // in three bytes of its own: the form in which UTF16ToUTF8 writes characters above
        // U+FFFF. A lone half is no character.
        if (value >= 0xDC00 || length - i < 3 || bytes[i] != 0xED || (bytes[i + 1] & 0xF0) != 0xB0 ||
            (bytes[i + 2] & 0xC0) != 0x80)
          return -1;
        value = 0x10000 + ((value - 0xD800) << 10) + (((bytes[i + 1] & 0x0F) << 6) | (bytes[i + 2] & 0x3F));
        i += 3;
      }
      if (value >= 0x10000) {
        if (units != nullptr) {
          units[count] = HighSurrogate(value);
          units[count + 1] = LowSurrogate(value);
        }
        count += 2;
      } else {
        if (units != nullptr) units[count] = static_cast<char16_t>(value);
        ++count;
      }
    }
    return static_cast<std::int64_t>(count);
  };
  const std::int64_t count = decode(nullptr);
  if (count < 0 || count > 0x7FFFFFFF) return false;
  char16_t* units = destination.GetBuffer(static_cast<std::uint32_t>(count));
  if (units == nullptr) return false;
  decode(units);
  destination.ReleaseBuffer(static_cast<std::int32_t>(count));
  return true;
}

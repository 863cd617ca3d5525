// Converts the input in every direction: as bytes in each encoding to UTF-16, and as UTF-16
// (little-endian unit pairs) to each encoding. Each buffer converter's count must equal what it
// writes into exactly that much room, and a short room must never be overrun; UTF-16 without
// surrogates must come back unchanged through UTF-8; converting into a string that holds a buffer
// gives what converting into a fresh one does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "text/CodeConv.h"
#include "text/EString.h"
#include "text/EWideString.h"

namespace {

// Runs one buffer converter counted, into the counted room, and into a room `cut` units short.
template <typename To, typename From>
void Check(std::uint32_t (*convert)(To*, const From*, std::int32_t, std::uint32_t), const From* source,
           std::int32_t length, std::uint32_t cut) {
  const std::uint32_t counted = convert(nullptr, source, length, 0);
  // Exactly sized blocks, so that the sanitizer sees any write past the room.
  std::unique_ptr<To[]> room(new To[counted + 1]);
  if (convert(room.get(), source, length, counted) != counted) std::abort();
  const std::uint32_t shorter = cut < counted ? counted - cut : 0;
  std::unique_ptr<To[]> small(new To[shorter + 1]);
  if (convert(small.get(), source, length, shorter) > shorter) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const std::uint32_t cut = data[0] % 8;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const auto length = static_cast<std::int32_t>(size - 1);

  std::unique_ptr<char16_t[]> units(new char16_t[length / 2 + 1]);
  bool surrogates = false;
  for (std::int32_t i = 0; i < length / 2; ++i) {
    units[i] = static_cast<char16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
    surrogates |= units[i] >= 0xD800 && units[i] < 0xE000;
  }
  units[length / 2] = 0;
  const std::int32_t unitCount = length / 2;

  Check(ShiftJISToUTF16, bytes, length, cut);
  Check(EUCToUTF16, bytes, length, cut);
  Check(UTF8ToUTF16, bytes, length, cut);
  Check(UTF16ToShiftJIS, units.get(), unitCount, cut);
  Check(UTF16ToUTF8, units.get(), unitCount, cut);

  const EString text(bytes, length);
  const EWideString wide(units.get(), unitCount);
  DetectEncoding(text);
  for (int encoding = encodingShiftJIS; encoding <= encodingUTF16 + 1; ++encoding) {
    EWideString decoded;
    DecodeText(encoding, decoded, text);
    EString encoded;
    const QARError fresh = EncodeText(encoding, encoded, wide);
    EString again;
    EncodeText(encoding, again, decoded);
    // A string that holds a buffer from earlier work ends with what a fresh one does.
    if (fresh == resultSuccess && EncodeText(encoding, again, wide) == resultSuccess && !(again == encoded))
      std::abort();
  }

  if (!surrogates) {
    EString utf8;
    EWideString back;
    if (EncodeText(encodingUTF8, utf8, wide) == resultSuccess &&
        DecodeText(encodingUTF8, back, utf8) == resultSuccess && !(back == wide))
      std::abort();
  }
  return 0;
}

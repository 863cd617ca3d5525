// Feeds raw bytes to the decode context as a NAVIK-N stream, and the same bytes as BSHF
// ciphertext in front of a NAVIK-N context, reading in uneven pieces until either stops.
#include <cstddef>
#include <cstdint>

#include "codec/navikn/NAVIKDecodeContext.h"
#include "system/EMemoryFile.h"

namespace {

// Damaged streams may decode to far more bytes than they hold; the cap keeps runs short.
constexpr std::uint32_t maxOutput = 1 << 20;

void Drain(NAVIKDecodeContext& decoder) {
  static std::uint8_t buffer[7001];
  std::uint32_t total = 0;
  for (std::uint32_t ask = 1; total < maxOutput; ask = ask * 3 % 7001 + 1) {
    const std::uint32_t got = decoder.Decode(buffer, ask);
    total += got;
    if (got < ask) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > UINT32_MAX) return 0;
  EMemoryFile file;
  if (file.Create(static_cast<std::uint32_t>(size)) != resultSuccess) return 0;
  file.Write(data, static_cast<std::uint32_t>(size));
  {
    file.Seek(0, FromBegin);
    NAVIKDecodeContext decoder;
    decoder.SetSource(&file);
    if (decoder.SetupNAVIKN() == resultSuccess) Drain(decoder);
  }
  {
    file.Seek(0, FromBegin);
    NAVIKDecodeContext cipher;
    cipher.SetSource(&file);
    NAVIKDecodeContext decoder;
    decoder.SetSource(&cipher);
    if (cipher.SetupBSHF(nullptr) == resultSuccess && decoder.SetupNAVIKN() == resultSuccess) Drain(decoder);
  }
  return 0;
}

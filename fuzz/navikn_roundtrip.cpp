// Encodes the input with NAVIK-N (copies searched, and runs as well when the first byte is odd),
// optionally enciphered with BSHF, decodes it again and stops on any difference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/navikn/NAVIKDecodeContext.h"
#include "codec/navikn/NAVIKEncodeContext.h"
#include "system/EMemoryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  // One byte steers the whole run and is not encoded itself: bit 0 turns on runs, bit 1 the
  // cipher, and its value modulo 61 sets the piece size. A one-byte input therefore tests an empty
  // payload.
  const std::uint8_t flags = data[0];
  const std::uint8_t* input = data + 1;
  const auto length = static_cast<std::uint32_t>(size - 1);
  const bool bshf = (flags & 2) != 0;

  EMemoryFile stream;
  if (stream.Create(0) != resultSuccess) return 0;
  {
    // Declared before the coder so that it is destroyed after it, as the coder may have it as its
    // sink.
    NAVIKEncodeContext cipher;
    NAVIKEncodeContext coder;
    if (bshf) {
      cipher.SetSink(&stream);
      if (cipher.SetupBSHFEncode("fuzz") != resultSuccess) return 0;
      coder.SetSink(&cipher);
    } else {
      coder.SetSink(&stream);
    }
    if (coder.SetupNAVIKNEncode() != resultSuccess) return 0;
    coder.SetOptions(NAVIKEncodeContext::searchCopies | ((flags & 1) != 0 ? NAVIKEncodeContext::searchRuns : 0u));
    // Uneven pieces: the bits must not depend on them.
    const std::uint32_t piece = 1 + flags % 61;
    // With flags 3 and length 10 the piece is 4, so the calls pass 4, 4 and 2 bytes.
    for (std::uint32_t at = 0; at < length; at += piece)
      coder.Encode(input + at, length - at < piece ? length - at : piece);
    // The coder finishes first: whatever it still emits goes into the cipher, which must not have
    // ended by then.
    if (coder.Finish() != resultSuccess) std::abort();
    if (bshf && cipher.Finish() != resultSuccess) std::abort();
  }
  stream.Seek(0, FromBegin);
  NAVIKDecodeContext cipher;
  NAVIKDecodeContext decoder;
  if (bshf) {
    cipher.SetSource(&stream);
    if (cipher.SetupBSHF("fuzz") != resultSuccess) return 0;
    decoder.SetSource(&cipher);
  } else {
    decoder.SetSource(&stream);
  }
  if (decoder.SetupNAVIKN() != resultSuccess) return 0;
  // The extra byte keeps an empty payload from asking for zero bytes, where malloc may return null
  // and look like a failure.
  auto* output = static_cast<std::uint8_t*>(std::malloc(length + 1));
  if (output == nullptr) return 0;
  const std::uint32_t got = decoder.Decode(output, length);
  if (got != length || (length > 0 && std::memcmp(output, input, length) != 0)) std::abort();
  std::free(output);
  return 0;
}

// Feeds raw bytes to the XML reader in each mode, writes whatever tree it built and reads that
// back.
#include <cstddef>
#include <cstdint>

#include "system/EMemoryFile.h"
#include "text/EStreamBuffer.h"
#include "xml/EDescription.h"

namespace {

int Read(EDescription& document, const std::uint8_t* data, std::size_t size, int mode, int encoding) {
  EStreamBuffer buffer;
  if (size != 0) {
    std::uint8_t* room = buffer.GetWriteBuffer(static_cast<std::uint32_t>(size));
    for (std::size_t i = 0; i < size; ++i) room[i] = data[i];
    buffer.CommitWrite(static_cast<std::uint32_t>(size));
  }
  return document.ReadDescription(buffer, mode, encoding);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  // The first byte picks the mode and the default encoding.
  const int mode = data[0] % 3, encoding = (data[0] / 3) % 4;
  EDescription document;
  Read(document, data + 1, size - 1, mode, encoding);
  EMemoryFile file;
  file.Create(4096);
  document.WriteDescription(file, 0, EDescription::modeAuto, 1);
  EDescription again;
  Read(again, file.GetBuffer(), file.GetLength(), EDescription::modeAuto, 1);
  return 0;
}

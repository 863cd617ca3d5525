// Feeds raw bytes to the XML reader in each mode, writes whatever tree it built and reads that
// back. From the first writing on the writer and the reader must agree: writing the tree read
// back from a writing gives the same bytes again, unless the writer refused the tree (its
// output then ends where it stopped). A document read without error is written as one that
// reads without error again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "system/EMemoryFile.h"
#include "text/CodeConv.h"
#include "text/EStreamBuffer.h"
#include "xml/EDescription.h"

namespace {

// Writes `document` in the mode with a declaration, as UTF-8; the writer's result.
int Write(EDescription& document, EMemoryFile& file) {
  file.Create(4096);
  return document.WriteDescription(file, 0, EDescription::modeAuto, encodingUTF8);
}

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
  const bool readWell = Read(document, data + 1, size - 1, mode, encoding) == 0;
  EMemoryFile first;
  const bool writtenWell = Write(document, first) == 0;
  EDescription again;
  const bool readAgain = Read(again, first.GetBuffer(), first.GetLength(), EDescription::modeAuto, encodingUTF8) == 0;
  if (readWell && writtenWell && size > 1 && !readAgain) std::abort();
  EMemoryFile second;
  if (Write(again, second) != 0) return 0;
  EDescription third;
  Read(third, second.GetBuffer(), second.GetLength(), EDescription::modeAuto, encodingUTF8);
  EMemoryFile last;
  if (Write(third, last) != 0) std::abort();
  if (last.GetLength() != second.GetLength() ||
      (second.GetLength() != 0 && std::memcmp(last.GetBuffer(), second.GetBuffer(), second.GetLength()) != 0))
    std::abort();
  return 0;
}

// Feeds raw bytes to the executable-image reader and looks up resources by name and by number,
// reading every view it gets to its end and seeking around in it.
#include <cstddef>
#include <cstdint>

#include "system/EMemoryFile.h"
#include "system/EXEImageFileObject.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x1000000) return 0;
  EMemoryFile file;
  if (file.Create(static_cast<std::uint32_t>(size)) != resultSuccess) return 0;
  file.Write(data, static_cast<std::uint32_t>(size));
  file.Seek(0, FromBegin);
  EXEImageFileObject image;
  if (image.OpenPEImageFile(&file) != resultSuccess) return 0;
  // Numbers for the lookups come from the input, so the fuzzer can steer them too.
  std::uint16_t number = size >= 2 ? static_cast<std::uint16_t>(data[0] | data[1] << 8) : 1;
  struct Key {
    const char* type;
    const char* name;
    std::uint16_t language;
  } keys[] = {
      {"RT_RCDATA", "IDR_ARCHIVE", 0},          {"RT_RCDATA", "IDR_ARCHIVE", 0x0411},
      {PEResourceId(16), PEResourceId(1), 0},   {PEResourceId(number), PEResourceId(number), number},
      {PEResourceId(number), "IDR_ARCHIVE", 0},
  };
  std::uint8_t buffer[4096];
  for (const Key& key : keys) {
    if (image.OpenResource(key.type, key.name, key.language) != resultSuccess) continue;
    while (image.Read(buffer, sizeof buffer) != 0) {}
    image.Seek(-7, FromEnd);
    image.Read(buffer, sizeof buffer);
    image.Seek(-0x7FFFFFFF, FromCurrent);
    image.Read(buffer, 3);
  }
  return 0;
}

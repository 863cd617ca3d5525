// Feeds raw bytes to the executable-image resource writer as an image, adds a resource and
// replaces one, writes the image and reads it back: the written image must load into the writer
// again, and our reader must find the new resource with its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "system/EMemoryFile.h"
#include "system/EXEImageFileObject.h"
#include "system/EXEResourceWriter.h"

namespace {

// The resource's bytes as our reader finds them in `image`; false when it does not.
bool ReadBack(const std::vector<std::uint8_t>& image, const char* type, const char* name, std::uint16_t language,
              std::vector<std::uint8_t>& data) {
  EMemoryFile file;
  if (file.Create(static_cast<std::uint32_t>(image.size())) != resultSuccess) return false;
  file.Write(image.data(), static_cast<std::uint32_t>(image.size()));
  file.Seek(0, FromBegin);
  EXEImageFileObject reader;
  if (reader.OpenPEImageFile(&file) != resultSuccess || reader.OpenResource(type, name, language) != resultSuccess)
    return false;
  data.resize(reader.GetLength());
  return data.empty() || reader.Read(data.data(), static_cast<std::uint32_t>(data.size())) == data.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Resources that share their bytes are each written whole: keep the worst case small.
  if (size > 0x20000) return 0;
  EXEResourceWriter writer;
  if (writer.Load(std::vector<std::uint8_t>(data, data + size)).Failed()) return 0;
  // The new resource's size and language come from the input, so the fuzzer can steer them.
  std::uint16_t seed = size >= 2 ? static_cast<std::uint16_t>(data[0] | data[1] << 8) : 1;
  std::vector<std::uint8_t> archive(seed % 5000 + 1);
  for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<std::uint8_t>(i * 31 + seed);
  writer.SetResource({0, u"RT_RCDATA"}, {0, u"IDR_ARCHIVE"}, seed, archive);
  writer.SetResource({16, {}}, {1, {}}, 0x0411, BuildVersionResource("ネムリカ", "1.01", "修正プログラム", ""));
  std::vector<std::uint8_t> image;
  if (writer.Build(image, (seed & 1) != 0).Failed()) return 0;

  std::vector<std::uint8_t> found;
  EXEResourceWriter again;
  if (again.Load(image).Failed() || !ReadBack(image, "RT_RCDATA", "IDR_ARCHIVE", seed, found) || found != archive)
    std::abort();
  return 0;
}

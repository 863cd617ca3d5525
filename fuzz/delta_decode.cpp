// Feeds any bytes to the delta decoder: the first 4 bytes (little-endian) give how many of the
// following bytes are the old file, the rest is the delta. The decoder must never read the old
// file outside its size nor deliver more than the delta's declared new size, and the check
// without the old file must walk the same instructions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "codec/delta/DeltaDecoder.h"

namespace {

// A damaged delta may declare a huge new size and copy the old file again and again; the cap
// keeps runs short.
constexpr std::uint64_t maxOutput = 64u << 20;

class GuardedFile : public delta::MemoryPositionalFile {
 public:
  using MemoryPositionalFile::MemoryPositionalFile;
  bool ReadAt(std::uint64_t position, void* buffer, std::uint32_t count) override {
    if (position > Size() || count > Size() - position) std::abort();
    return MemoryPositionalFile::ReadAt(position, buffer, count);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::size_t oldSize = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::size_t>(data[3]) << 24;
  if (oldSize > size - 4) oldSize = size - 4;
  const std::span<const std::uint8_t> oldBytes(data + 4, oldSize);
  const std::span<const std::uint8_t> deltaBytes(data + 4 + oldSize, size - 4 - oldSize);
  {
    GuardedFile oldFile(oldBytes);
    delta::MemoryDeltaSource source(deltaBytes);
    delta::DeltaDecoder decoder;
    if (decoder.Open(&source, &oldFile)) {
      static std::uint8_t buffer[65537];
      std::uint64_t total = 0;
      for (std::uint32_t ask = 1; total < maxOutput; ask = ask * 5 % 65537 + 1) {
        const std::uint32_t got = decoder.Read(buffer, ask);
        total += got;
        if (total > decoder.GetHeader().newSize) std::abort();
        if (got < ask) break;
      }
      if (decoder.GetStatus() == delta::DeltaDecoder::Status::ended && total != decoder.GetHeader().newSize)
        std::abort();
      if (decoder.BufferBytes() > delta::DeltaDecoder::MostBufferBytes()) std::abort();
    }
  }
  delta::MemoryDeltaSource source(deltaBytes);
  delta::DeltaDecoder checker;
  if (checker.Open(&source, nullptr)) checker.Check();
  return 0;
}

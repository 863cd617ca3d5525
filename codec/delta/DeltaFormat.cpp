/*
 * Turns headers and integers into the delta's bytes and back. Fixed-size fields go through Put and
 * Get, which shift byte by byte, so the layout is little-endian on any host. The load functions
 * check what they read, but neither computes nor compares the check value; that is left to the
 * caller.
 */
#include "codec/delta/DeltaFormat.h"

#include <cstring>

namespace delta {

namespace {

void Put(std::uint8_t* bytes, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t Get(const std::uint8_t* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return value;
}

}  // namespace

void StoreHeader(const Header& header, std::uint8_t* bytes) {
  std::memcpy(bytes, magic, sizeof magic);
  bytes[4] = formatVersion;
  bytes[5] = 0;
  Put(bytes + 6, 0, 2);
  Put(bytes + 8, header.oldSize, 8);
  Put(bytes + 16, header.oldCrc, 4);
  Put(bytes + 20, header.newSize, 8);
  Put(bytes + 28, header.streamSize, 8);
  Put(bytes + 36, header.checkValue, 4);
}

// Magic comes before version, so a foreign file is reported as notDelta and not as an unknown
// version. The size checks run after the fields are filled: use `header` only when the result is
// ok.
HeaderStatus LoadHeader(const std::uint8_t* bytes, Header& header) {
  if (std::memcmp(bytes, magic, sizeof magic) != 0) return HeaderStatus::notDelta;
  if (bytes[4] != formatVersion || bytes[5] != 0) return HeaderStatus::unknownVersion;
  if (Get(bytes + 6, 2) != 0) return HeaderStatus::damaged;
  header.oldSize = Get(bytes + 8, 8);
  header.oldCrc = static_cast<std::uint32_t>(Get(bytes + 16, 4));
  header.newSize = Get(bytes + 20, 8);
  header.streamSize = Get(bytes + 28, 8);
  header.checkValue = static_cast<std::uint32_t>(Get(bytes + 36, 4));
  // Sizes stay below 2^62 so that no sum of positions overflows; content needs a stream, and
  // an empty old file has the CRC-32 of nothing.
  constexpr std::uint64_t most = 1ull << 62;
  if (header.oldSize >= most || header.newSize >= most || header.streamSize >= most) return HeaderStatus::damaged;
  if ((header.newSize == 0) != (header.streamSize == 0)) return HeaderStatus::damaged;
  if (header.oldSize == 0 && header.oldCrc != 0) return HeaderStatus::damaged;
  return HeaderStatus::ok;
}

void StoreBlockHeader(const StreamInfo (&streams)[streamCount], std::uint8_t* bytes) {
  for (std::uint32_t s = 0; s < streamCount; ++s) {
    // Each entry takes 9 bytes: stream 2 has its method at 18, plain size at 19 and coded size at
    // 23.
    bytes[9 * s] = streams[s].method;
    Put(bytes + 9 * s + 1, streams[s].plainSize, 4);
    Put(bytes + 9 * s + 5, streams[s].codedSize, 4);
  }
}

bool LoadBlockHeader(const std::uint8_t* bytes, StreamInfo (&streams)[streamCount]) {
  for (std::uint32_t s = 0; s < streamCount; ++s) {
    StreamInfo& info = streams[s];
    info.method = bytes[9 * s];
    info.plainSize = static_cast<std::uint32_t>(Get(bytes + 9 * s + 1, 4));
    info.codedSize = static_cast<std::uint32_t>(Get(bytes + 9 * s + 5, 4));
    // Checked for both sizes before the method, so a reader can size its buffers by StreamLimit
    // whatever the bytes say.
    if (info.plainSize > StreamLimit(s) || info.codedSize > StreamLimit(s)) return false;
    if (info.method == methodStored) {
      // An empty sub-stream passes only here, as stored with both sizes 0.
      if (info.codedSize != info.plainSize) return false;
    } else if (info.method != methodNavikN || info.plainSize == 0) {
      return false;
    }
  }
  return true;
}

// Low seven bits go first, the high bit marking that more follow: 300 gives 0xAC 0x02. Zero still
// takes one byte, and `bytes` needs room for up to maximumVarintBytes.
std::uint32_t PutVarint(std::uint64_t value, std::uint8_t* bytes) {
  std::uint32_t n = 0;
  while (value >= 0x80) {
    bytes[n++] = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  bytes[n++] = static_cast<std::uint8_t>(value);
  return n;
}

std::uint32_t GetVarint(const std::uint8_t* bytes, std::size_t available, std::uint64_t& value) {
  value = 0;
  for (std::uint32_t n = 0; n < maximumVarintBytes && n < available; ++n) {
    const std::uint64_t part = bytes[n] & 0x7F;
    // The tenth byte holds the 64th bit only.
    if (n == maximumVarintBytes - 1 && part > 1) return 0;
    value |= part << (7 * n);
    if ((bytes[n] & 0x80) == 0) return n + 1;
  }
  // Reached when the bytes run out or the tenth still asks for more; `value` then holds only a
  // partial sum.
  return 0;
}

}  // namespace delta

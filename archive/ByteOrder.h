/*
 * Shifts build and split integers byte by byte, lowest byte first, so the pointers need no
 * alignment, only four or eight accessible bytes behind them.
 */
#pragma once
// Little-endian integers of the container and archive formats, independent of the host's order.
#include <cstdint>

inline std::uint32_t LoadLE32(const std::uint8_t* p) {
  // Widening before the shift keeps a high top byte out of int's sign bit; 78 56 34 12 gives
  // 0x12345678.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint64_t LoadLE64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(LoadLE32(p)) | static_cast<std::uint64_t>(LoadLE32(p + 4)) << 32;
}

inline void StoreLE32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void StoreLE64(std::uint8_t* p, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

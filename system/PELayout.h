#pragma once
// The layout of a Windows executable image that its resource reader and writer share: header
// sizes and fields, resource directory entries, and little-endian reads.
#include <cstdint>

namespace peLayout {

inline constexpr std::uint32_t dosHeaderSize = 64;
inline constexpr std::uint32_t peOffsetField = 0x3C;
inline constexpr std::uint32_t fileHeaderSize = 20;
inline constexpr std::uint32_t sectionHeaderSize = 40;
inline constexpr std::uint32_t directorySize = 16;
inline constexpr std::uint32_t entrySize = 8;
inline constexpr std::uint32_t dataEntrySize = 16;
inline constexpr std::uint32_t highBit = 0x80000000;
// No image has this many resources; a directory graph that makes a walk visit more entries than
// this is built to make it hang.
inline constexpr std::uint32_t walkBudget = 1u << 16;

inline std::uint16_t Le16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }

inline std::uint32_t Le32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

}  // namespace peLayout

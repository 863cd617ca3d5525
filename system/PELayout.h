#pragma once
// The layout of a Windows executable image that its resource reader and writer share: header
// sizes and the offsets of their fields, resource directory entries, and little-endian reads.
// Every offset is from the start of the structure it names.
#include <cstdint>

namespace peLayout {

// The MS-DOS header, whose field at 0x3C gives the file offset of "PE\0\0".
inline constexpr std::uint32_t dosHeaderSize = 64;
inline constexpr std::uint32_t peOffsetField = 0x3C;
inline constexpr std::uint32_t peSignatureSize = 4;  // "PE\0\0"

// The COFF file header, which follows the signature.
inline constexpr std::uint32_t fileHeaderSize = 20;
inline constexpr std::uint32_t sectionCountField = 2;
inline constexpr std::uint32_t symbolTableField = 8;  // the file offset of the COFF symbols, 0 for none
inline constexpr std::uint32_t optionalHeaderSizeField = 16;

// The optional header of a PE32+ image, which follows the file header.
inline constexpr std::uint32_t sizeOfInitializedDataField = 8;
inline constexpr std::uint32_t imageBaseField = 24;
inline constexpr std::uint32_t sectionAlignmentField = 32;
inline constexpr std::uint32_t fileAlignmentField = 36;
inline constexpr std::uint32_t sizeOfImageField = 56;
inline constexpr std::uint32_t sizeOfHeadersField = 60;
inline constexpr std::uint32_t checkSumField = 64;
inline constexpr std::uint32_t directoryCountField = 108;
inline constexpr std::uint32_t directoriesField = 112;
// A data directory: an address and a size.
inline constexpr std::uint32_t dataDirectorySize = 8;

// A section header of the table that follows the optional header.
inline constexpr std::uint32_t sectionHeaderSize = 40;
inline constexpr std::uint32_t virtualSizeField = 8;
inline constexpr std::uint32_t virtualAddressField = 12;
inline constexpr std::uint32_t rawSizeField = 16;
inline constexpr std::uint32_t rawPointerField = 20;
inline constexpr std::uint32_t characteristicsField = 36;

// An entry of the debug directory.
inline constexpr std::uint32_t debugEntrySize = 28;
inline constexpr std::uint32_t debugAddressField = 20;
inline constexpr std::uint32_t debugPointerField = 24;

// The resource directory: directories of entries (a name or id, and the offset it points to)
// and, at the leaves, data entries (address, size, code page).
inline constexpr std::uint32_t directorySize = 16;
inline constexpr std::uint32_t namedCountField = 12;
inline constexpr std::uint32_t idCountField = 14;
inline constexpr std::uint32_t entrySize = 8;
inline constexpr std::uint32_t entryTargetField = 4;
inline constexpr std::uint32_t dataEntrySize = 16;
inline constexpr std::uint32_t dataSizeField = 4;
inline constexpr std::uint32_t codePageField = 8;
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

#pragma once
// The layout of a delta: the instructions that rebuild a new file from an old one.
//
//   header (40 bytes, little-endian)
//     0  magic "NVKD"            4  version (2)   5  flags (0)   6  two bytes 0
//     8  old content's size (8)  16 old content's CRC-32 (4)
//     20 new content's size (8)  28 size of the instruction stream that follows (8)
//     36 check value: CRC-32 of the whole instruction stream followed by bytes 0..35
//   instruction stream: blocks, one after another, to its declared size
//     block header: five sub-streams, each as method (1), plain size (4), coded size (4)
//     then the five sub-streams' coded bytes in the same order:
//       kinds    one byte per instruction: kind (0 copy, 1 add, 2 new) | slot << 2
//       lengths  per instruction an unsigned varint, its length (at least 1)
//       offsets  per copy or add: signed (zigzag) varint of its old position minus the base
//                its slot names; a new instruction has slot 0
//       added    per add: `length` bytes, each added (mod 256) to the old byte
//       new      per new: `length` bytes, taken as they are
//     The bases: slot 0 where the last copy or add ended plus the new bytes since (the old
//     and the new file still in step, as after bytes overwritten), slots 1 to 3 where the
//     last three copies or adds ended, the latest first (all 0 at the start). An edit's
//     instructions go on from one of them, so that most offsets are 0.
//
// The check value proves the stored bytes intact without the old file; the content that
// results is proved by the check value of whoever stores the delta. A block never makes a
// sub-stream larger than StreamLimit, so that a reader holds one block at a time.
#include <cstddef>
#include <cstdint>

namespace delta {

inline constexpr std::uint8_t magic[4] = {'N', 'V', 'K', 'D'};
inline constexpr std::uint8_t formatVersion = 2;
inline constexpr std::uint32_t headerBytes = 40;
inline constexpr std::uint32_t streamCount = 5;
inline constexpr std::uint32_t blockHeaderBytes = 9 * streamCount;
inline constexpr std::uint32_t maximumStreamBytes = 8u << 20;
inline constexpr std::uint32_t slots = 4;
inline constexpr std::uint32_t recentEnds = slots - 1;

enum class Kind : std::uint8_t { copy = 0, add = 1, fresh = 2 };
enum Stream : std::uint32_t { kindStream = 0, lengthStream = 1, offsetStream = 2, addedStream = 3, newStream = 4 };
// The most bytes a block's sub-stream holds: kinds, lengths and offsets a quarter of what the
// added and the new bytes may.
inline constexpr std::uint32_t StreamLimit(std::uint32_t stream) {
  return stream < addedStream ? maximumStreamBytes / 4 : maximumStreamBytes;
}
// How a sub-stream's bytes are stored: as they are, or through the NAVIK-N coder.
enum Method : std::uint8_t { methodStored = 0, methodNavikN = 1 };

struct Header {
  std::uint64_t oldSize = 0;
  std::uint32_t oldCrc = 0;
  std::uint64_t newSize = 0;
  std::uint64_t streamSize = 0;
  std::uint32_t checkValue = 0;
};

struct StreamInfo {
  std::uint8_t method = methodStored;
  std::uint32_t plainSize = 0;
  std::uint32_t codedSize = 0;
};

enum class HeaderStatus { ok, notDelta, unknownVersion, damaged };

// Stores `header` in `bytes` (headerBytes); the check value as given.
void StoreHeader(const Header& header, std::uint8_t* bytes);
// Reads a header from `bytes` (headerBytes): not a delta (magic), a version or flags this
// reader does not know, or fields that contradict each other.
HeaderStatus LoadHeader(const std::uint8_t* bytes, Header& header);

void StoreBlockHeader(const StreamInfo (&streams)[streamCount], std::uint8_t* bytes);
// False for an unknown method or a size beyond what a block may hold.
bool LoadBlockHeader(const std::uint8_t* bytes, StreamInfo (&streams)[streamCount]);

// Unsigned LEB128 varints of up to 64 bits, and the zigzag form of signed ones.
inline constexpr std::uint32_t maximumVarintBytes = 10;
std::uint32_t PutVarint(std::uint64_t value, std::uint8_t* bytes);
// The bytes read from `bytes` (at most `available`), 0 for a varint cut short or too long.
std::uint32_t GetVarint(const std::uint8_t* bytes, std::size_t available, std::uint64_t& value);
inline std::uint64_t ZigZag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}
inline std::int64_t UnZigZag(std::uint64_t value) {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

}  // namespace delta

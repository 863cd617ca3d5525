#pragma once
// How the heap and the stack heap size what they take from the OS: whole pages, a default step
// of growth, and regions small enough for 32-bit sizes and in-region offsets.
#include <cstdint>

namespace heappages {

inline constexpr std::uint32_t pageSize = 4096;
inline constexpr std::uint32_t defaultRegionSize = 0x10000;
// Regions larger than this could not be addressed by 32-bit in-region offsets.
inline constexpr std::uint64_t maximumRegionSize = 0x7FFFF000u;

constexpr std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace heappages

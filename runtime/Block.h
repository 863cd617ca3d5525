#pragma once
// The library's fill and copy routines: non-temporal 16-byte stores for large counts when SSE
// is enabled, word steps otherwise.
#include <cstddef>

// Sets `count` bytes at `destination` to `value`.
void BlockFill(void* destination, int value, std::size_t count);

// Copies `count` bytes; the ranges may overlap in either direction.
void BlockMove(void* destination, const void* source, std::size_t count);

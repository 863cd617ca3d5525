#pragma once
#include <cstddef>

namespace platform {

// Commits `bytes` (a multiple of the page size) of zeroed, readable and writable memory
// straight from the OS; null when the OS refuses. Never executable.
void* CommitPages(std::size_t bytes);

// Returns memory obtained from CommitPages; `bytes` is the size given there.
void ReleasePages(void* address, std::size_t bytes);

// Calls `probe` and reports whether it ran to its end without a memory-access fault. Used
// where the library reads memory that may not be readable (heap dumps, chain checks).
bool RunGuarded(void (*probe)(void* context), void* context);

}  // namespace platform

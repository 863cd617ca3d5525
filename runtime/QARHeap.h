#pragma once
// The library heap, exported with C linkage and undecorated names.
//
// A heap is a chain of regions taken from the OS (or from a source heap). Each region starts
// with an 80-byte header, followed by its anchor block; every block carries an 8-byte header
// right before the address handed out, and handed-out addresses are multiples of 8. A block's
// link to its preceding block is a 32-bit offset from the region start, so the header stays 8
// bytes on 64-bit systems as well. Free blocks wait, by size, in quick lists (small ones, until
// their size is asked for again) or in the heap's bins, whatever region they lie in.
//
// In front of a heap with a lock, each thread keeps a small cache of free blocks of up to 1024
// bytes by exact size (runtime/HeapFront.h has its rules): such blocks are allocated and freed
// without the lock. A cached block is free to every function (its length is 0xFFFFFFFF, a dump
// does not list it, a chain check accepts it, a second free ignores it). A freed address is
// checked as always, but under the lock, together with the thread's other recent frees: the
// freeing thread sees the free at once, other threads from the freeing thread's next locked call
// on the heap, its 32nd free or its end. A thread's cache goes back to the heap when the thread
// ends, and before the heap grows for one of its requests; a destroyed heap leaves no cache
// behind. Heaps with heapNoLock and calls with it have no front.
#include <cstddef>
#include <cstdint>

#include "platform/Export.h"

using QARHeap = void*;
// Called when the OS refuses memory, with the attempt number; 0 or 6 retries.
using QARNoMemoryHook = std::uint32_t (*)(std::uint32_t attempt);

enum : std::uint32_t {
  heapZeroFill = 0x1,
  heapNoLock = 0x2,
  heapNoRetry = 0x4,
};

// Largest request a block can hold (its data size is kept in 28 bits of 4-byte units).
inline constexpr std::uint32_t heapMaximumRequest = 0x3FFFFFF8u;

QAR_EXPORT QARHeap qarHeapCreate(std::uint32_t initialSize, std::uint32_t growthSize, std::uint32_t flags,
                                 QARHeap source);
QAR_EXPORT void qarHeapDestroy(QARHeap heap);
QAR_EXPORT void* qarHeapAllocate(QARHeap heap, std::uint32_t size, std::uint32_t flags);
QAR_EXPORT void qarHeapFree(QARHeap heap, void* address, std::uint32_t flags);
QAR_EXPORT void* qarHeapReallocate(QARHeap heap, void* address, std::uint32_t newSize, std::uint32_t flags);
// The block's data size, or 0xFFFFFFFF when `address` is not a live block of `heap` (null: the
// global heap).
QAR_EXPORT std::uint32_t qarHeapGetLength(QARHeap heap, const void* address);
QAR_EXPORT void qarHeapLock(QARHeap heap);
QAR_EXPORT void qarHeapUnlock(QARHeap heap);
QAR_EXPORT std::uint32_t qarHeapGetGlobalFlag();
QAR_EXPORT std::uint32_t qarHeapSetGlobalFlag(std::uint32_t flags);
QAR_EXPORT void qarHeapDump(QARHeap heap, std::uint32_t maximumLines);
QAR_EXPORT QARNoMemoryHook qarHeapHookNoMemory(QARNoMemoryHook hook);
QAR_EXPORT std::uint32_t qarVerifyHeapChain(QARHeap heap);
QAR_EXPORT QARHeap qarGetGlobalHeap();
QAR_EXPORT void qarFreeGlobalHeap();

// The C runtime's allocator, through which the stream layer allocates.
QAR_EXPORT void* (*qar_stub_malloc)(std::size_t);
QAR_EXPORT void* (*qar_stub_relloc)(void*, std::size_t);
QAR_EXPORT void (*qar_stub_free)(void*);

#pragma once
// The library heap and the stack heap, exported with C linkage and undecorated names.
#include <cstdint>

#include "platform/Export.h"

using QARHeap = void*;
using QARStackHeap = void*;
// Called when the OS refuses memory, with the attempt number; 0 or 6 retries.
using QARNoMemoryHook = std::uint32_t (*)(std::uint32_t attempt);

enum : std::uint32_t {
  heapZeroFill = 0x1,
  heapNoLock = 0x2,
  heapNoRetry = 0x4,
};

QAR_EXPORT QARHeap qarHeapCreate(std::uint32_t initialSize, std::uint32_t growthSize, std::uint32_t flags,
                                 QARHeap source);
QAR_EXPORT void qarHeapDestroy(QARHeap heap);
QAR_EXPORT void* qarHeapAllocate(QARHeap heap, std::uint32_t size, std::uint32_t flags);
QAR_EXPORT void qarHeapFree(QARHeap heap, void* address, std::uint32_t flags);
QAR_EXPORT void* qarHeapReallocate(QARHeap heap, void* address, std::uint32_t newSize, std::uint32_t flags);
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

QAR_EXPORT QARStackHeap qarStackHeapCreate(std::uint32_t initialSize, std::uint32_t growthSize);
QAR_EXPORT void qarStackHeapDestroy(QARStackHeap heap);
QAR_EXPORT void* qarStackHeapAllocate(QARStackHeap heap, std::uint32_t size);
QAR_EXPORT void qarStackHeapLeave(QARStackHeap heap, void* address);
QAR_EXPORT void qarStackHeapFree(QARStackHeap heap);

// The C runtime's allocator, through which the stream layer allocates.
extern "C" {
extern void* (*qar_stub_malloc)(std::size_t);
extern void* (*qar_stub_relloc)(void*, std::size_t);
extern void (*qar_stub_free)(void*);
}

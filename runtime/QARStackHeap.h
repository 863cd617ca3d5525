#pragma once
// The stack heap, exported with C linkage and undecorated names: memory handed out in 16-byte
// steps from a chain of page-sized chunks and given back all at once, or down to a mark.
#include <cstdint>

#include "platform/Export.h"

using QARStackHeap = void*;

QAR_EXPORT QARStackHeap qarStackHeapCreate(std::uint32_t initialSize, std::uint32_t growthSize);
QAR_EXPORT void qarStackHeapDestroy(QARStackHeap heap);
QAR_EXPORT void* qarStackHeapAllocate(QARStackHeap heap, std::uint32_t size);
// Gives back everything allocated in the current chunk from `address` on.
QAR_EXPORT void qarStackHeapLeave(QARStackHeap heap, void* address);
// Gives back everything and releases every chunk but the first.
QAR_EXPORT void qarStackHeapFree(QARStackHeap heap);

// Provisional heap over the C runtime, replaced by the region heap.
#include "runtime/QARHeap.h"

#include <cstdlib>
#include <cstring>

extern "C" {
void* (*qar_stub_malloc)(std::size_t) = std::malloc;
void* (*qar_stub_relloc)(void*, std::size_t) = std::realloc;
void (*qar_stub_free)(void*) = std::free;
}

namespace {
std::uint32_t Aligned(std::uint32_t n) { return n == 0 ? 8 : (n + 7) & ~7u; }
}  // namespace

QARHeap qarHeapCreate(std::uint32_t, std::uint32_t, std::uint32_t, QARHeap) { return std::malloc(16); }
void qarHeapDestroy(QARHeap heap) { std::free(heap); }
void* qarHeapAllocate(QARHeap, std::uint32_t size, std::uint32_t flags) {
  if (size > 0x3FFFFFF8u) return nullptr;
  std::uint32_t n = Aligned(size);
  auto* p = static_cast<std::uint64_t*>(std::malloc(n + 8));
  if (p == nullptr) return nullptr;
  *p = n;
  if (flags & heapZeroFill) std::memset(p + 1, 0, n);
  return p + 1;
}
void qarHeapFree(QARHeap, void* address, std::uint32_t) {
  if (address != nullptr) std::free(static_cast<std::uint64_t*>(address) - 1);
}
void* qarHeapReallocate(QARHeap heap, void* address, std::uint32_t newSize, std::uint32_t flags) {
  if (address == nullptr) return qarHeapAllocate(heap, newSize, flags);
  void* fresh = qarHeapAllocate(heap, newSize, flags);
  if (fresh == nullptr) return nullptr;
  std::uint32_t old = qarHeapGetLength(heap, address);
  std::memcpy(fresh, address, old < newSize ? old : newSize);
  qarHeapFree(heap, address, 0);
  return fresh;
}
std::uint32_t qarHeapGetLength(QARHeap, const void* address) {
  return address == nullptr ? 0xFFFFFFFFu : static_cast<std::uint32_t>(static_cast<const std::uint64_t*>(address)[-1]);
}
void qarHeapLock(QARHeap) {}
void qarHeapUnlock(QARHeap) {}
std::uint32_t qarHeapGetGlobalFlag() { return 0; }
std::uint32_t qarHeapSetGlobalFlag(std::uint32_t flags) { return flags; }
void qarHeapDump(QARHeap, std::uint32_t) {}
QARNoMemoryHook qarHeapHookNoMemory(QARNoMemoryHook hook) { return hook; }
std::uint32_t qarVerifyHeapChain(QARHeap) { return 0; }
QARHeap qarGetGlobalHeap() { return nullptr; }
void qarFreeGlobalHeap() {}
QARStackHeap qarStackHeapCreate(std::uint32_t, std::uint32_t) { return nullptr; }
void qarStackHeapDestroy(QARStackHeap) {}
void* qarStackHeapAllocate(QARStackHeap, std::uint32_t) { return nullptr; }
void qarStackHeapLeave(QARStackHeap, void*) {}
void qarStackHeapFree(QARStackHeap) {}

/*
 * Hands out memory by advancing an offset through a chain of page-committed chunks. The heap
 * handle is the first chunk itself, whose current field names the chunk being filled, which is
 * also the last in the chain. Nothing here locks, so threads sharing a heap must take turns.
 */
#include "runtime/QARStackHeap.h"

#include <algorithm>
#include <new>

#include "platform/Memory.h"
#include "runtime/HeapPages.h"

namespace {

using heappages::defaultRegionSize;
using heappages::maximumRegionSize;
using heappages::pageSize;
using heappages::RoundUp;

// Stack-heap chunk header; the data follows it at the next 32 bytes.
struct StackChunk {
  StackChunk* next;
  StackChunk* current;  // first chunk only
  std::uint32_t growth;
  std::uint32_t capacity;
  std::uint32_t used;
  std::uint32_t reserved;
};
// The data starts right behind the header, so a multiple of 16 here keeps blocks aligned to 16
// bytes.
static_assert(sizeof(StackChunk) == 32);

unsigned char* ChunkData(StackChunk* chunk) { return reinterpret_cast<unsigned char*>(chunk) + sizeof(StackChunk); }

// The size includes the header: 65536 bytes leave a capacity of 65504.
StackChunk* CommitChunk(std::uint64_t size, std::uint32_t growth) {
  if (size > maximumRegionSize) return nullptr;
  void* memory = platform::CommitPages(size);
  if (memory == nullptr) return nullptr;
  auto* chunk = new (memory) StackChunk{};
  chunk->current = chunk;
  chunk->growth = growth;
  chunk->capacity = static_cast<std::uint32_t>(size - sizeof(StackChunk));
  return chunk;
}

void ReleaseChunk(StackChunk* chunk) { platform::ReleasePages(chunk, chunk->capacity + sizeof(StackChunk)); }

}  // namespace

QARStackHeap qarStackHeapCreate(std::uint32_t initialSize, std::uint32_t growthSize) {
  return CommitChunk(initialSize == 0 ? defaultRegionSize : RoundUp(initialSize, pageSize),
                     growthSize == 0 ? defaultRegionSize : growthSize);
}

void qarStackHeapDestroy(QARStackHeap heap) {
  if (heap == nullptr) return;
  qarStackHeapFree(heap);
  ReleaseChunk(static_cast<StackChunk*>(heap));
}

void* qarStackHeapAllocate(QARStackHeap heap, std::uint32_t size) {
  auto* first = static_cast<StackChunk*>(heap);
  if (first == nullptr) return nullptr;
  std::uint64_t n = RoundUp(size, 16);
  StackChunk* current = first->current;
  // The sum is 64-bit, so a large n cannot wrap past the test. A request for 100 bytes takes 112;
  // when it does not fit, the rest of the current chunk stays unused.
  while (current->used + n > current->capacity) {
    StackChunk* chunk = CommitChunk(RoundUp(std::max<std::uint64_t>(n + sizeof(StackChunk), current->growth), pageSize),
                                    current->growth);
    if (chunk == nullptr) return nullptr;
    current->next = chunk;
    first->current = current = chunk;
  }
  void* data = ChunkData(current) + current->used;
  current->used += static_cast<std::uint32_t>(n);
  return data;
}

void qarStackHeapLeave(QARStackHeap heap, void* address) {
  auto* first = static_cast<StackChunk*>(heap);
  if (first == nullptr) return;
  StackChunk* current = first->current;
  auto data = reinterpret_cast<std::uintptr_t>(ChunkData(current));
  auto target = reinterpret_cast<std::uintptr_t>(address);
  // An address outside the used part of the current chunk, or off the 16-byte step, is ignored.
  if (target >= data && target <= data + current->used && target % 16 == 0)
    current->used = static_cast<std::uint32_t>(target - data);
}

void qarStackHeapFree(QARStackHeap heap) {
  auto* first = static_cast<StackChunk*>(heap);
  if (first == nullptr) return;
  for (StackChunk* chunk = first->next; chunk != nullptr;) {
    // The link lies in the pages about to be released, so it is read first.
    StackChunk* next = chunk->next;
    ReleaseChunk(chunk);
    chunk = next;
  }
  first->next = nullptr;
  first->current = first;
  first->used = 0;
}

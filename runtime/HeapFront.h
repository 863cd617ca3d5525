#pragma once
// The heap's per-thread front: free blocks of up to `cachedLimit` data bytes wait, by exact size,
// in a cache of the thread that freed them, so that most allocations and frees of small blocks
// take no lock. Its rules:
//
// - A thread keeps a place for each of up to `placeCount` heaps it uses: a list of addresses it
//   freed that the heap has not checked yet, and its cached blocks. A heap met when every place is
//   taken is served as if the thread had no front.
// - A freed address is checked as every free is (a live block of this heap: its region, header and
//   links), under the heap's lock, when the thread hands its list over: when the list is full, when
//   the thread takes the lock for the heap (an allocation its cache cannot serve, a reallocation, a
//   length query, a dump or a chain check) and when it ends. The freeing thread therefore sees its
//   frees at once; other threads see the block live until the hand-over.
// - A cached block is free: its header is marked free and not valid, as a block in the heap's quick
//   lists is, so a length query gives 0xFFFFFFFF, a second free is ignored, dumps do not list it and
//   chain checks accept it. Neighbours do not merge with it until it goes back to the heap.
// - A cache is filled under the lock, from the thread's own checked frees and from the heap's quick
//   list of the size, and emptied into the heap when a size or the whole cache is full, before the
//   heap grows for a request of the same thread, and when the thread ends. Other threads' caches
//   stay theirs until then.
// - A reallocation takes back a free neighbour above the quick sizes that the calling thread
//   caches, so that a block grows or shrinks in place as it would without the front; one that
//   moves takes its new place from the cache and leaves its old one there.
// - Heaps created with heapNoLock, calls with it (or with it in the global flag word), larger
//   blocks and blocks of large-block regions bypass the front. Sub-heaps are heaps with fronts of
//   their own; the regions a sub-heap takes from its source are larger than any cached size and
//   come and go under the source's lock.
// - A thread's places live in memory of their own, handed over by the platform's thread-end hook
//   (the C++ run-time may release a thread's variables before their destructors run), for every
//   thread, the library's own and the host's.
// - A heap that is destroyed takes its places out of every thread (their blocks go with its
//   regions); one that a thread is handing its cache over to when it ends waits for that.
#include <cstdint>

namespace heapfront {

inline constexpr std::uint32_t cachedLimit = 1024;
inline constexpr unsigned placeCount = 4;

// A heap as the front knows it: its head, and a number that tells it from a later heap made at the
// same address.
struct HeapKey {
  void* head;
  std::uint64_t id;
};

std::uint64_t NewHeapId();

// Without the lock: a cached block of exactly `n` data bytes (still marked free), or null.
void* Allocate(HeapKey heap, std::uint32_t n);
// Without the lock: keeps `address` for the next hand-over; false when the thread has no place for
// the heap, and the caller frees at once.
bool Free(HeapKey heap, void* address);
// With the heap's lock held: the calling thread's pending frees checked and cached or freed.
void HandOver(HeapKey heap);
// With the heap's lock held: after a hand-over, a cached block of exactly `n` bytes, or null.
void* Refill(HeapKey heap, std::uint32_t n);
// With the heap's lock held: caches a block of `n` bytes that the heap marked as cached (a
// reallocation's old place); false when the thread has no place for the heap.
bool Keep(HeapKey heap, void* address, std::uint32_t n);
// With the heap's lock held: every block the calling thread holds for the heap goes back.
void Drain(HeapKey heap);
// With the heap's lock held: if the calling thread's cache holds the block at `address` of `n`
// bytes, it goes back to the heap.
void Reclaim(HeapKey heap, void* address, std::uint32_t n);
// At the heap's destruction, without its lock: no thread keeps a place for it any more.
void Detach(void* head);

// The heap's side, which the heap defines; all but LockHeap run with the heap's lock held.
void LockHeap(void* head);
void UnlockHeap(void* head);
// Checks a freed address: a live block of at most cachedLimit bytes in a region with a free list
// is marked free and its data size returned; any other live block is freed at once; 0 then and
// for an address that is no block.
std::uint32_t ClaimFreed(void* head, void* address);
// Gives a block that ClaimFreed or TakeQuick marked back to the heap.
void ReturnCached(void* head, void* address);
// A block of exactly `n` bytes from the heap's quick lists, marked as a cached block, or null.
void* TakeQuick(void* head, std::uint32_t n);

}  // namespace heapfront

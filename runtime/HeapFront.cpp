#include "runtime/HeapFront.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/Sync.h"
#include "platform/Thread.h"

namespace heapfront {
namespace {

constexpr std::uint32_t classCount = cachedLimit / 8;
constexpr std::uint32_t pendingCapacity = 32;
// A size keeps at most this many blocks, and a place at most this many bytes: enough for a burst
// of one size to come back from the cache, not so much that a thread sits on memory others need.
constexpr std::uint32_t classCapacity = 32;
constexpr std::uint32_t placeBytes = 128 * 1024;
// Blocks taken from the heap's quick list at once when a size has none cached.
constexpr std::uint32_t refillBatch = 8;

std::uint32_t ClassOf(std::uint32_t n) { return n / 8 - 1; }

void* Link(void* block) {
  void* next;
  std::memcpy(&next, block, sizeof next);
  return next;
}
void SetLink(void* block, void* next) { std::memcpy(block, &next, sizeof next); }

// One heap's share of a thread. Only the owning thread touches it, but for `head`, which a heap's
// destruction clears (under the registry's mutex) and which the owner reads to find its place.
struct Place {
  std::atomic<void*> head{nullptr};
  std::uint64_t id = 0;
  std::uint32_t pendingCount = 0;
  std::uint32_t bytes = 0;
  void* pending[pendingCapacity] = {};
  void* lists[classCount] = {};
  std::uint8_t counts[classCount] = {};

  void Clear() {
    pendingCount = bytes = 0;
    std::memset(lists, 0, sizeof lists);
    std::memset(counts, 0, sizeof counts);
  }
};

// A thread's places, in memory of their own: the thread-end hook gets it as its value, since the
// C++ run-time may release the thread's variables before the hook runs.
struct ThreadFront {
  Place places[placeCount];
  unsigned last = 0;
  // Registry links and the heap this thread is handing its cache over to as it ends; both under
  // the registry's mutex.
  ThreadFront* next = nullptr;
  ThreadFront* previous = nullptr;
  void* draining = nullptr;
};

// Every thread with a place in some heap, so that a heap's destruction can find them.
platform::Mutex registryMutex;
platform::Condition drained;
ThreadFront* registry = nullptr;

constinit thread_local ThreadFront* front = nullptr;

void Retire(void* value);

std::atomic<std::uint64_t> lastHeapId{0};

Place* Find(HeapKey heap) {
  if (front == nullptr) return nullptr;
  ThreadFront& f = *front;
  Place& recent = f.places[f.last];
  if (recent.head.load(std::memory_order_relaxed) == heap.head && recent.id == heap.id) return &recent;
  for (unsigned i = 0; i < placeCount; ++i) {
    Place& place = f.places[i];
    if (place.head.load(std::memory_order_relaxed) == heap.head && place.id == heap.id) {
      f.last = i;
      return &place;
    }
  }
  return nullptr;
}

Place* FindOrAttach(HeapKey heap) {
  if (Place* place = Find(heap)) return place;
  if (front == nullptr) {
    auto* made = new (std::nothrow) ThreadFront;
    if (made == nullptr) return nullptr;
    if (!platform::SetThreadEndValue(Retire, made)) {
      delete made;
      return nullptr;
    }
    std::lock_guard<platform::Mutex> lock(registryMutex);
    made->next = registry;
    if (registry != nullptr) registry->previous = made;
    registry = made;
    front = made;
  }
  ThreadFront& f = *front;
  std::lock_guard<platform::Mutex> lock(registryMutex);
  for (unsigned i = 0; i < placeCount; ++i) {
    Place& place = f.places[i];
    if (place.head.load(std::memory_order_relaxed) != nullptr) continue;
    place.Clear();
    place.id = heap.id;
    place.head.store(heap.head, std::memory_order_relaxed);
    f.last = i;
    return &place;
  }
  return nullptr;
}

void Push(Place& place, void* head, void* block, std::uint32_t n) {
  std::uint32_t c = ClassOf(n);
  if (place.counts[c] == classCapacity || place.bytes + n > placeBytes) return ReturnCached(head, block);
  SetLink(block, place.lists[c]);
  place.lists[c] = block;
  ++place.counts[c];
  place.bytes += n;
}

void* Pop(Place& place, std::uint32_t n) {
  std::uint32_t c = ClassOf(n);
  void* block = place.lists[c];
  if (block == nullptr) return nullptr;
  place.lists[c] = Link(block);
  --place.counts[c];
  place.bytes -= n;
  return block;
}

void HandOverPlace(Place& place, void* head) {
  // Count first: a checked free may release a region, and nothing it does comes back here.
  std::uint32_t count = place.pendingCount;
  place.pendingCount = 0;
  for (std::uint32_t i = 0; i < count; ++i)
    if (std::uint32_t n = ClaimFreed(head, place.pending[i])) Push(place, head, place.pending[i], n);
}

void Empty(Place& place, void* head) {
  HandOverPlace(place, head);
  for (std::uint32_t c = 0; c < classCount; ++c) {
    while (void* block = place.lists[c]) {
      place.lists[c] = Link(block);
      ReturnCached(head, block);
    }
    place.counts[c] = 0;
  }
  place.bytes = 0;
}

// The thread-end hook: hands every place over and leaves the registry.
void Retire(void* value) {
  auto& f = *static_cast<ThreadFront*>(value);
  for (Place& place : f.places) {
    void* head;
    {
      std::lock_guard<platform::Mutex> lock(registryMutex);
      head = place.head.load(std::memory_order_relaxed);
      if (head == nullptr) continue;
      place.head.store(nullptr, std::memory_order_relaxed);
      f.draining = head;
    }
    LockHeap(head);
    Empty(place, head);
    UnlockHeap(head);
    {
      std::lock_guard<platform::Mutex> lock(registryMutex);
      f.draining = nullptr;
    }
    drained.notify_all();
  }
  {
    std::lock_guard<platform::Mutex> lock(registryMutex);
    if (f.previous != nullptr) f.previous->next = f.next;
    else registry = f.next;
    if (f.next != nullptr) f.next->previous = f.previous;
  }
  delete &f;
  // Where the thread's variables still live, a heap call after this one starts a new front; where
  // they do not, this sets a fresh copy.
  front = nullptr;
}

}  // namespace

std::uint64_t NewHeapId() { return lastHeapId.fetch_add(1, std::memory_order_relaxed) + 1; }

void* Allocate(HeapKey heap, std::uint32_t n) {
  Place* place = Find(heap);
  return place != nullptr ? Pop(*place, n) : nullptr;
}

bool Free(HeapKey heap, void* address) {
  Place* place = FindOrAttach(heap);
  if (place == nullptr) return false;
  place->pending[place->pendingCount++] = address;
  if (place->pendingCount == pendingCapacity) {
    LockHeap(heap.head);
    HandOverPlace(*place, heap.head);
    UnlockHeap(heap.head);
  }
  return true;
}

void HandOver(HeapKey heap) {
  if (Place* place = Find(heap); place != nullptr && place->pendingCount != 0) HandOverPlace(*place, heap.head);
}

void* Refill(HeapKey heap, std::uint32_t n) {
  Place* place = FindOrAttach(heap);
  if (place == nullptr) return nullptr;
  HandOverPlace(*place, heap.head);
  if (void* block = Pop(*place, n)) return block;
  for (std::uint32_t i = 0; i < refillBatch; ++i) {
    void* block = TakeQuick(heap.head, n);
    if (block == nullptr) break;
    Push(*place, heap.head, block, n);
  }
  return Pop(*place, n);
}

bool Keep(HeapKey heap, void* address, std::uint32_t n) {
  Place* place = FindOrAttach(heap);
  if (place == nullptr) return false;
  Push(*place, heap.head, address, n);
  return true;
}

void Drain(HeapKey heap) {
  if (Place* place = Find(heap)) Empty(*place, heap.head);
}

void Reclaim(HeapKey heap, void* address, std::uint32_t n) {
  Place* place = Find(heap);
  if (place == nullptr || n > cachedLimit) return;
  std::uint32_t c = ClassOf(n);
  for (void *block = place->lists[c], *previous = nullptr; block != nullptr; previous = block, block = Link(block)) {
    if (block != address) continue;
    if (previous != nullptr) SetLink(previous, Link(block));
    else place->lists[c] = Link(block);
    --place->counts[c];
    place->bytes -= n;
    return ReturnCached(heap.head, address);
  }
}

void Detach(void* head) {
  std::unique_lock<platform::Mutex> lock(registryMutex);
  for (ThreadFront* f = registry; f != nullptr; f = f->next) {
    for (Place& place : f->places) {
      if (place.head.load(std::memory_order_relaxed) != head) continue;
      place.head.store(nullptr, std::memory_order_relaxed);
      place.Clear();
    }
  }
  auto handing = [head] {
    for (ThreadFront* f = registry; f != nullptr; f = f->next)
      if (f->draining == head) return true;
    return false;
  };
  drained.wait(lock, [&] { return !handing(); });
}

}  // namespace heapfront

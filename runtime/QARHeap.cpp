#include "runtime/QARHeap.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/Debug.h"
#include "platform/Memory.h"
#include "platform/MessageBox.h"
#include "platform/Sync.h"
#include "runtime/Block.h"
#include "runtime/HeapFront.h"
#include "runtime/HeapPages.h"

extern "C" {
void* (*qar_stub_malloc)(std::size_t) = std::malloc;
void* (*qar_stub_relloc)(void*, std::size_t) = std::realloc;
void (*qar_stub_free)(void*) = std::free;
}

namespace {

using heappages::defaultRegionSize;
using heappages::pageSize;
using heappages::RoundUp;

// Block header word 0: four flags over the data size in units of 4 bytes.
constexpr std::uint32_t blockFree = 0x80000000u;
constexpr std::uint32_t blockLast = 0x40000000u;
constexpr std::uint32_t blockAnchor = 0x20000000u;
constexpr std::uint32_t blockValid = 0x10000000u;
constexpr std::uint32_t blockSizeMask = 0x0FFFFFFFu;

constexpr std::uint32_t regionHeaderSize = 80;
constexpr std::uint32_t anchorOffset = regionHeaderSize;
constexpr std::uint32_t blockHeaderSize = 8;
// Region bytes that a fresh anchor does not cover: the region header and the anchor's header.
constexpr std::uint32_t regionOverhead = regionHeaderSize + blockHeaderSize;
// The largest data size a block header holds (28 bits of 4-byte units, kept a multiple of 8), and
// the largest region whose free space one anchor can describe. Only a region made for a single
// large block is bigger: its anchor keeps just the rest in front of the block.
constexpr std::uint32_t largestBlock = heapMaximumRequest;
constexpr std::uint64_t largestRegion = (std::uint64_t{largestBlock} + regionOverhead) / pageSize * pageSize;

// Freed blocks of up to 256 data bytes wait in a quick list of their size for the next request
// of that size, without touching their neighbours: they are marked free but not valid, so that
// neighbours do not merge with them, until a request that nothing else fits flushes the lists
// into the bins. Free blocks of 24 bytes and more sit in one of the heap's bins, by size,
// whatever region they lie in; smaller ones (only 8 or 16 bytes, left by a reallocation or a
// flush) wait unlisted until a neighbour merges with them.
constexpr std::uint32_t quickLimit = 256;
constexpr std::uint32_t smallestListed = 24;
// Below this size a bin holds one size; above it four bins share each doubling.
constexpr std::uint32_t exactLimit = 1024;
constexpr std::uint32_t exactBins = (exactLimit - smallestListed) / 8;
constexpr std::uint32_t binsPerDoubling = 4;
constexpr std::uint32_t binCount = exactBins + (31 - 10) * binsPerDoubling;
constexpr std::uint32_t mapWords = (binCount + 63) / 64;
// Blocks looked at in the request's own bin before a larger bin is taken.
constexpr int ownBinLooks = 4;
// Freed large-block regions kept for reuse: how many, how large each, and all together.
constexpr std::uint32_t cachedRegions = 8;
constexpr std::uint64_t cachedRegionLimit = std::uint64_t{4} << 20;
constexpr std::uint64_t cacheLimit = std::uint64_t{16} << 20;
constexpr std::uint32_t recentSlots = pageSize / sizeof(void*);

std::uint32_t BinOf(std::uint32_t size) {
  if (size < exactLimit) return size / 8 - smallestListed / 8;
  int log = std::bit_width(size) - 1;
  return exactBins + static_cast<std::uint32_t>(log - 10) * binsPerDoubling + ((size >> (log - 2)) & 3);
}


struct HeapState;

struct Region {
  Region* next;
  Region* previous;
  Region* last;  // head only; null while the chain has one region
  Region* source;
  void* sourceBlock;
  HeapState* state;         // head only, in a hidden block of the head region
  std::uint32_t firstFree;  // offset of the anchor; 0 in a region of one large block
  std::uint32_t growth;     // head only
  std::uint32_t flags;
  std::uint32_t size;
  std::uint32_t references;  // head only
  std::uint32_t reserved;
};
static_assert(sizeof(Region) <= regionHeaderSize);

// Where a region other than the head lies, for finding the region of an address.
struct RegionSpan {
  std::uintptr_t start;
  std::uintptr_t end;
  Region* region;
};

// The heap's recursive lock: one atomic exchange to take and one to leave when nobody waits
// (the common case by far). A thread that finds it held sleeps on a condition variable; the
// library's own wait on an atomic is not used, since where the system has no address wait it can
// miss a wake-up and leave a waiter asleep for good.
class HeapLock {
 public:
  void lock() {
    const void* self = &threadMarker;
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    std::uint32_t state = free;
    if (!state_.compare_exchange_strong(state, held, std::memory_order_acquire, std::memory_order_relaxed)) {
      // Marking the lock contended under the sleepers' mutex means the holder's wake-up, which
      // takes the same mutex, cannot come between the look at the state and the sleep.
      std::unique_lock<platform::Mutex> sleepers(sleepers_);
      while (state_.exchange(contended, std::memory_order_acquire) != free) awake_.wait(sleepers);
    }
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }

  void unlock() {
    if (--depth_ != 0) return;
    owner_.store(nullptr, std::memory_order_relaxed);
    if (state_.exchange(free, std::memory_order_release) == contended) {
      std::lock_guard<platform::Mutex> sleepers(sleepers_);
      awake_.notify_one();
    }
  }

 private:
  enum : std::uint32_t { free, held, contended };
  // Its address tells the threads apart.
  static thread_local const char threadMarker;
  std::atomic<std::uint32_t> state_{free};
  std::atomic<const void*> owner_{nullptr};
  std::uint32_t depth_ = 0;
  platform::Mutex sleepers_;
  platform::Condition awake_;
};
thread_local const char HeapLock::threadMarker = 0;

// What a heap keeps beside its region chain: the lock, the quick lists and bins of free blocks
// (links are block header addresses), the regions by address, and freed large regions.
struct HeapState {
  HeapLock lock;
  unsigned char* quick[quickLimit / 8] = {};
  std::uint64_t map[mapWords] = {};
  unsigned char* bins[binCount] = {};
  RegionSpan* spans = nullptr;  // in pages of their own
  Region** recent = nullptr;    // one page: the region last found per 64 KiB of address space
  std::uint32_t spanCount = 0;
  std::uint32_t spanCapacity = 0;
  Region* cache[cachedRegions] = {};
  std::uint32_t cacheCount = 0;
  std::uint64_t cacheBytes = 0;
  std::uint64_t id = heapfront::NewHeapId();  // tells the threads' fronts this heap from a later one
};
constexpr std::uint32_t stateBlockSize = (sizeof(HeapState) + 7) & ~7u;
static_assert(alignof(HeapState) <= 8);

std::atomic<Region*> globalHeap{nullptr};
platform::Mutex globalHeapCreation;
std::atomic<std::uint32_t> globalFlags{0};
std::atomic<QARNoMemoryHook> noMemoryHook{nullptr};

const char retryText[] =
    "メモリ確保に失敗しました。\n他のアプリケーションで使用しているメモリを解放してください。\n"
    "メモリ確保を再実行しますか？";
const char retryCaption[] = "◆ QAR メモリアロケーション ◆";

std::uintptr_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Header words are read and written as atomic words: a thread hands a block out of its front's
// cache by writing its header without the lock, while a neighbour's free under the lock reads it.
// Header words are read and written as atomic words: a thread hands a block out of its front's
// cache by writing its header without the lock, while a neighbour's free under the lock reads it.
std::atomic_ref<std::uint32_t> HeaderWord(const unsigned char* at) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(const_cast<unsigned char*>(at)));
}
std::uint32_t Word(const unsigned char* at) { return HeaderWord(at).load(std::memory_order_relaxed); }
void SetWord(unsigned char* at, std::uint32_t value) { HeaderWord(at).store(value, std::memory_order_relaxed); }
template <typename T>
T* Pointer(const unsigned char* at) {
  T* value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
void SetPointer(unsigned char* at, const void* value) { std::memcpy(at, &value, sizeof value); }

std::uint32_t SizeOf(const unsigned char* block) { return (Word(block) & blockSizeMask) * 4; }
// The size a free block is binned by: what a request may take from it (an anchor only gives
// pieces cut from its end and keeps room for itself), or 0 for a block too small to list.
std::uint32_t BinnedSize(const unsigned char* block) {
  std::uint32_t size = SizeOf(block);
  if (Word(block) & blockAnchor) size = size >= 32 ? size - 32 : 0;
  return size >= smallestListed ? size : 0;
}
// A free block that neighbours merge with: free and valid (quick-list blocks are not valid).
bool Mergeable(const unsigned char* block) { return (Word(block) & (blockFree | blockValid)) == (blockFree | blockValid); }

// A listed free block's links: previous and next in its bin, and its region.
unsigned char* PreviousFree(const unsigned char* block) { return Pointer<unsigned char>(block + 8); }
unsigned char* NextFree(const unsigned char* block) { return Pointer<unsigned char>(block + 16); }
Region* RegionOf(const unsigned char* block) { return Pointer<Region>(block + 24); }

// Puts a free block into the bin of its header's size, which must be listable.
void List(HeapState& state, Region* region, unsigned char* block) {
  std::uint32_t bin = BinOf(BinnedSize(block));
  unsigned char* first = state.bins[bin];
  SetPointer(block + 8, nullptr);
  SetPointer(block + 16, first);
  SetPointer(block + 24, region);
  if (first != nullptr) SetPointer(first + 8, block);
  else state.map[bin / 64] |= std::uint64_t{1} << (bin % 64);
  state.bins[bin] = block;
}

// Takes a listed block out of its bin; its header must be as it was listed.
void Unlist(HeapState& state, unsigned char* block) {
  unsigned char* previous = PreviousFree(block);
  unsigned char* next = NextFree(block);
  if (next != nullptr) SetPointer(next + 8, previous);
  if (previous != nullptr) {
    SetPointer(previous + 16, next);
    return;
  }
  std::uint32_t bin = BinOf(BinnedSize(block));
  state.bins[bin] = next;
  if (next == nullptr) state.map[bin / 64] &= ~(std::uint64_t{1} << (bin % 64));
}

// Access to the blocks of one region, addressed by offsets from its start.
class RegionView {
 public:
  explicit RegionView(Region* region) : base_(reinterpret_cast<unsigned char*>(region)) {}

  unsigned char* At(std::uint32_t block) const { return base_ + block; }
  std::uint32_t Word(std::uint32_t offset) const { return ::Word(base_ + offset); }
  void SetWord(std::uint32_t offset, std::uint32_t value) { ::SetWord(base_ + offset, value); }

  std::uint32_t Flags(std::uint32_t block) const { return Word(block) & ~blockSizeMask; }
  std::uint32_t Size(std::uint32_t block) const { return (Word(block) & blockSizeMask) * 4; }
  void SetSize(std::uint32_t block, std::uint32_t size) { SetWord(block, Flags(block) | size / 4); }
  void SetFlags(std::uint32_t block, std::uint32_t flags) { SetWord(block, flags | (Word(block) & blockSizeMask)); }
  bool Is(std::uint32_t block, std::uint32_t flag) const { return (Word(block) & flag) != 0; }
  bool Mergeable(std::uint32_t block) const { return ::Mergeable(base_ + block); }
  std::uint32_t Preceding(std::uint32_t block) const { return Word(block + 4); }
  void SetPreceding(std::uint32_t block, std::uint32_t preceding) { SetWord(block + 4, preceding); }
  std::uint32_t Following(std::uint32_t block) const { return block + blockHeaderSize + Size(block); }
  unsigned char* Data(std::uint32_t block) const { return base_ + block + blockHeaderSize; }
  std::uint32_t OffsetOf(const void* address) const {
    return static_cast<std::uint32_t>(static_cast<const unsigned char*>(address) - base_);
  }

 private:
  unsigned char* base_;
};

// Moves free block `from` to start at `to` with `size` data bytes.
void MoveFreeHeader(HeapState& state, Region* region, std::uint32_t from, std::uint32_t to, std::uint32_t size) {
  RegionView view(region);
  std::uint32_t flags = view.Flags(from), preceding = view.Preceding(from);
  if (BinnedSize(view.At(from)) != 0) Unlist(state, view.At(from));
  view.SetWord(to, flags | size / 4);
  view.SetPreceding(to, preceding);
  if (BinnedSize(view.At(to)) != 0) List(state, region, view.At(to));
  if (!(flags & blockLast)) view.SetPreceding(view.Following(to), to);
}

bool EntirelyFree(Region* region) { return (RegionView(region).Word(anchorOffset) & blockLast) != 0; }

// Takes a heap's lock unless the operation's flags say not to.
class HeapGuard {
 public:
  HeapGuard(Region* head, std::uint32_t flags)
      : lock_((flags & heapNoLock) || head->state == nullptr ? nullptr : &head->state->lock) {
    if (lock_ != nullptr) lock_->lock();
  }
  ~HeapGuard() {
    if (lock_ != nullptr) lock_->unlock();
  }
  HeapGuard(const HeapGuard&) = delete;
  HeapGuard& operator=(const HeapGuard&) = delete;

 private:
  HeapLock* lock_;
};

std::uint32_t EffectiveFlags(const Region* head, std::uint32_t flags) {
  return head->flags | globalFlags.load(std::memory_order_relaxed) | flags;
}

heapfront::HeapKey KeyOf(Region* head) { return {head, head->state->id}; }

// Calls that may take no lock bypass the threads' fronts (a heap made without a lock has none).
bool UsesFront(std::uint32_t effectiveFlags) { return (effectiveFlags & heapNoLock) == 0; }

// A block leaving a front's cache: marked handed out, and zeroed when asked.
void* HandOutCached(void* data, std::uint32_t n, std::uint32_t flags) {
  auto* at = static_cast<unsigned char*>(data) - blockHeaderSize;
  SetWord(at, (Word(at) & ~blockFree) | blockValid);
  if (flags & heapZeroFill) BlockFill(data, 0, n);
  return data;
}

void DestroyHeap(Region* head);

void ReleaseRegion(Region* region) {
  if (region->source != nullptr) {
    // A region carved from another heap is a heap of its own; destroying it gives the block back.
    region->next = region->previous = region->last = nullptr;
    region->references = 1;
    DestroyHeap(region);
  } else {
    platform::ReleasePages(region, region->size);
  }
}

std::size_t SpanBytes(std::uint32_t capacity) { return RoundUp(capacity * sizeof(RegionSpan), pageSize); }

bool AddSpan(HeapState& state, Region* region) {
  if (state.recent == nullptr) {
    state.recent = static_cast<Region**>(platform::CommitPages(pageSize));
    if (state.recent == nullptr) return false;
  }
  if (state.spanCount == state.spanCapacity) {
    std::size_t bytes = std::max<std::size_t>(pageSize, 2 * SpanBytes(state.spanCapacity));
    auto* spans = static_cast<RegionSpan*>(platform::CommitPages(bytes));
    if (spans == nullptr) return false;
    if (state.spans != nullptr) {
      std::memcpy(spans, state.spans, state.spanCount * sizeof(RegionSpan));
      platform::ReleasePages(state.spans, SpanBytes(state.spanCapacity));
    }
    state.spans = spans;
    state.spanCapacity = static_cast<std::uint32_t>(bytes / sizeof(RegionSpan));
  }
  RegionSpan span{Address(region), Address(region) + region->size, region};
  RegionSpan* end = state.spans + state.spanCount;
  RegionSpan* at = std::upper_bound(state.spans, end, span.start,
                                    [](std::uintptr_t start, const RegionSpan& s) { return start < s.start; });
  std::memmove(at + 1, at, static_cast<std::size_t>(end - at) * sizeof(RegionSpan));
  *at = span;
  ++state.spanCount;
  return true;
}

void RemoveSpan(HeapState& state, Region* region) {
  RegionSpan* end = state.spans + state.spanCount;
  RegionSpan* at = std::lower_bound(state.spans, end, Address(region),
                                    [](const RegionSpan& s, std::uintptr_t start) { return s.start < start; });
  std::memmove(at, at + 1, static_cast<std::size_t>(end - at - 1) * sizeof(RegionSpan));
  --state.spanCount;
  std::replace(state.recent, state.recent + recentSlots, region, static_cast<Region*>(nullptr));
}

// Cuts `n` bytes from the end of free block `block`; returns the new block's offset. Only the
// headers change: the caller keeps the bins.
std::uint32_t CutFromEnd(Region* region, std::uint32_t block, std::uint32_t n) {
  RegionView view(region);
  std::uint32_t remaining = view.Size(block) - n - blockHeaderSize;
  std::uint32_t taken = block + blockHeaderSize + remaining;
  bool last = view.Is(block, blockLast);
  view.SetWord(block, (view.Flags(block) & ~blockLast) | remaining / 4);
  view.SetWord(taken, blockValid | (last ? blockLast : 0) | n / 4);
  view.SetPreceding(taken, block);
  if (!last) view.SetPreceding(view.Following(taken), taken);
  return taken;
}

// Hands out `n` bytes from listed free block `at`: cut from its end, or the whole block.
void* TakeBlock(HeapState& state, unsigned char* at, std::uint32_t n) {
  Region* region = RegionOf(at);
  RegionView view(region);
  std::uint32_t block = view.OffsetOf(at);
  std::uint32_t size = view.Size(block);
  if (view.Is(block, blockAnchor) || size >= n + 32) {
    // The rest stays where it is, in the same bin when its size still belongs there.
    std::uint32_t before = BinnedSize(at);
    if (before >= n + blockHeaderSize + smallestListed && BinOf(before - n - blockHeaderSize) == BinOf(before))
      return view.Data(CutFromEnd(region, block, n));
    Unlist(state, at);
    std::uint32_t taken = CutFromEnd(region, block, n);
    if (BinnedSize(at) != 0) List(state, region, at);
    return view.Data(taken);
  }
  Unlist(state, at);
  view.SetFlags(block, view.Flags(block) & ~blockFree);
  return view.Data(block);
}

bool Fits(const unsigned char* block, std::uint32_t n) {
  // The anchor keeps room for its own links: allocations are only cut from it.
  std::uint32_t size = SizeOf(block);
  return (Word(block) & blockAnchor) != 0 ? size >= n + 32 : size >= n;
}

// A listed free block that holds `n` bytes: a few looks into the request's own bin, then the
// first block of the next bin that has any (each of which is large enough but for anchors).
unsigned char* FindFree(HeapState& state, std::uint32_t n) {
  std::uint32_t bin = BinOf(std::max(n, smallestListed));
  int looks = 0;
  for (unsigned char* block = state.bins[bin]; block != nullptr && looks < ownBinLooks; block = NextFree(block), ++looks)
    if (Fits(block, n)) return block;
  for (std::uint32_t word = (bin + 1) / 64; word < mapWords; ++word) {
    std::uint64_t bits = state.map[word];
    if (word == (bin + 1) / 64) bits &= ~std::uint64_t{0} << ((bin + 1) % 64);
    while (bits != 0) {
      std::uint32_t found = word * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
      for (unsigned char* block = state.bins[found]; block != nullptr; block = NextFree(block))
        if (Fits(block, n)) return block;
      bits &= bits - 1;
    }
  }
  return nullptr;
}

// Asks the hook or the user whether to try again after a refused request.
bool RetryAfterRefusal(std::uint32_t flags, std::uint32_t& attempt) {
  if (QARNoMemoryHook hook = noMemoryHook.load()) {
    std::uint32_t answer = hook(attempt++);
    return answer == 0 || answer == 6;
  }
  if ((flags | globalFlags.load()) & heapNoRetry) return false;
  return platform::ShowMessageBox(retryText, retryCaption, platform::mbYesNo) == platform::answerYes;
}

// Lays out a region of one large block: the block of `block` bytes fills the first `used` bytes
// of the region but for a small rest of the anchor in front of it; the region leaves the search.
void LayOutLarge(Region* region, std::uint64_t used, std::uint32_t block) {
  // A large region as a whole may be more than a size field holds: only the rest is the anchor's.
  auto anchorSize = static_cast<std::uint32_t>(used - regionOverhead - block - blockHeaderSize);
  region->firstFree = 0;
  RegionView view(region);
  view.SetWord(anchorOffset, blockFree | blockAnchor | blockValid | anchorSize / 4);
  view.SetPreceding(anchorOffset, 0);
  std::uint32_t large = view.Following(anchorOffset);
  view.SetWord(large, blockValid | blockLast | block / 4);
  view.SetPreceding(large, anchorOffset);
}

// Creates a region of `size` bytes (a multiple of 4096) with a free anchor over all of it, or,
// with `largeBlock`, laid out for that one block.
Region* CreateRegion(std::uint64_t size, std::uint32_t growth, std::uint32_t flags, Region* source,
                     std::uint32_t largeBlock = 0) {
  if (largeBlock == 0 && size > largestRegion) return nullptr;
  void* memory = nullptr;
  void* sourceBlock = nullptr;
  std::uint32_t attempt = 0;
  for (;;) {
    if (source == nullptr) {
      memory = platform::CommitPages(size);
    } else {
      sourceBlock =
          qarHeapAllocate(source, static_cast<std::uint32_t>(size + 16), heapZeroFill | (flags & heapNoRetry));
      memory = sourceBlock == nullptr ? nullptr : reinterpret_cast<void*>(RoundUp(Address(sourceBlock), 16));
    }
    if (memory != nullptr) break;
    if (!RetryAfterRefusal(flags, attempt)) return nullptr;
  }
  auto* region = new (memory) Region{};
  region->growth = growth;
  region->flags = flags;
  region->size = static_cast<std::uint32_t>(size);
  region->references = 1;
  region->source = source;
  region->sourceBlock = sourceBlock;
  if (source != nullptr) {
    HeapGuard guard(source, source->flags);
    ++source->references;
  }
  if (largeBlock != 0) {
    LayOutLarge(region, size, largeBlock);
    return region;
  }
  region->firstFree = anchorOffset;
  RegionView view(region);
  view.SetWord(anchorOffset, blockFree | blockLast | blockAnchor | blockValid | (region->size - regionOverhead) / 4);
  view.SetPreceding(anchorOffset, 0);
  return region;
}

// Gives a new head region its state, in a block without blockValid at the anchor's end: it can
// be neither freed nor listed as a leak.
void InitializeState(Region* head) {
  std::uint32_t block = CutFromEnd(head, anchorOffset, stateBlockSize);
  RegionView view(head);
  view.SetWord(block, view.Word(block) & ~blockValid);
  head->state = new (view.Data(block)) HeapState;
  List(*head->state, head, view.At(anchorOffset));
}

void FreeLocked(Region* head, Region* region, std::uint32_t block);
Region* FindLiveBlock(Region* head, const void* address, std::uint32_t& block);

// Frees a block of `head` (locked by its own flags) without a front: the heap's own frees.
void FreeNow(Region* head, void* address) {
  HeapGuard guard(head, head->flags);
  std::uint32_t block = 0;
  if (Region* region = FindLiveBlock(head, address, block)) FreeLocked(head, region, block);
}

void DestroyHeap(Region* head) {
  {
    HeapGuard guard(head, head->flags);
    if (--head->references != 0) return;
  }
  if (HeapState* state = head->state) {
    if (!(head->flags & heapNoLock)) heapfront::Detach(head);
    for (std::uint32_t i = 0; i < state->cacheCount; ++i) ReleaseRegion(state->cache[i]);
    if (state->spans != nullptr) platform::ReleasePages(state->spans, SpanBytes(state->spanCapacity));
    if (state->recent != nullptr) platform::ReleasePages(state->recent, pageSize);
    state->~HeapState();
  }
  Region* expected = head;
  globalHeap.compare_exchange_strong(expected, nullptr);
  for (Region* region = head; region != nullptr;) {
    Region* next = region->next;
    if (Region* source = region->source) {
      FreeNow(source, region->sourceBlock);
      DestroyHeap(source);
    } else {
      platform::ReleasePages(region, region->size);
    }
    region = next;
  }
}

void Unlink(Region* head, Region* region) {
  Region* previous = region->previous;
  Region* next = region->next;
  previous->next = next;
  if (next != nullptr) next->previous = previous;
  else head->last = previous == head ? nullptr : previous;
  region->next = region->previous = nullptr;
}

void InsertAfter(Region* head, Region* after, Region* region) {
  region->previous = after;
  region->next = after->next;
  if (after->next != nullptr) after->next->previous = region;
  else head->last = region;
  after->next = region;
}

// Takes a region out of the chain and gives it back.
void DropRegion(Region* head, Region* region) {
  HeapState& state = *head->state;
  if (region->firstFree != 0) Unlist(state, RegionView(region).At(anchorOffset));
  Unlink(head, region);
  RemoveSpan(state, region);
  ReleaseRegion(region);
}

// Keeps a freed large region for reuse while the cache has room, oldest out first.
void CacheOrRelease(HeapState& state, Region* region) {
  if (region->size > cachedRegionLimit) return ReleaseRegion(region);
  while (state.cacheCount == cachedRegions || state.cacheBytes + region->size > cacheLimit) {
    Region* oldest = state.cache[0];
    state.cacheBytes -= oldest->size;
    std::memmove(state.cache, state.cache + 1, --state.cacheCount * sizeof(Region*));
    ReleaseRegion(oldest);
  }
  state.cache[state.cacheCount++] = region;
  state.cacheBytes += region->size;
}

// The smallest cached region of at least `size` bytes and no more than twice that, taken out.
Region* TakeCached(HeapState& state, std::uint64_t size) {
  std::uint32_t best = state.cacheCount;
  for (std::uint32_t i = 0; i < state.cacheCount; ++i) {
    std::uint64_t candidate = state.cache[i]->size;
    if (candidate >= size && candidate <= 2 * size && (best == state.cacheCount || candidate < state.cache[best]->size))
      best = i;
  }
  if (best == state.cacheCount) return nullptr;
  Region* region = state.cache[best];
  state.cacheBytes -= region->size;
  std::memmove(state.cache + best, state.cache + best + 1, (--state.cacheCount - best) * sizeof(Region*));
  return region;
}

// The region of `head`'s chain that holds a block whose data starts at `address`, with the
// block lying wholly inside it; null for any other address. Nothing at the address is read.
Region* FindRegion(Region* head, const void* address, std::uint32_t& block) {
  std::uintptr_t data = Address(address);
  if (data % 8 != 0) return nullptr;
  auto inside = [&](std::uintptr_t start, std::uintptr_t end) {
    return data > start + anchorOffset + blockHeaderSize && data <= end;
  };
  Region* region = nullptr;
  if (inside(Address(head), Address(head) + head->size)) {
    region = head;
  } else if (HeapState* state = head->state; state != nullptr && state->spanCount != 0) {
    Region*& recent = state->recent[(data >> 16) % recentSlots];
    if (recent != nullptr && inside(Address(recent), Address(recent) + recent->size)) {
      region = recent;
    } else {
      const RegionSpan* spans = state->spans;
      const RegionSpan* after = std::upper_bound(spans, spans + state->spanCount, data,
                                                 [](std::uintptr_t at, const RegionSpan& s) { return at < s.start; });
      if (after != spans && inside(after[-1].start, after[-1].end)) region = recent = after[-1].region;
    }
  }
  if (region != nullptr) block = static_cast<std::uint32_t>(data - Address(region) - blockHeaderSize);
  return region;
}

// Whether `block` has the header of a handed-out block whose links stay inside its region.
bool IsLiveBlock(Region* region, std::uint32_t block) {
  RegionView view(region);
  std::uint32_t word = view.Word(block);
  if ((word & (blockValid | blockFree | blockAnchor)) != blockValid) return false;
  std::uint64_t end = std::uint64_t{block} + blockHeaderSize + view.Size(block);
  if (end > region->size || (!(word & blockLast) && end + blockHeaderSize > region->size)) return false;
  std::uint32_t preceding = view.Preceding(block);
  return preceding >= anchorOffset && preceding < block && view.Following(preceding) == block;
}

// Looks up `address` in `head`'s chain: the region and block offset of a live block, or null.
Region* FindLiveBlock(Region* head, const void* address, std::uint32_t& block) {
  Region* region = FindRegion(head, address, block);
  return region != nullptr && IsLiveBlock(region, block) ? region : nullptr;
}

// Frees a block into the bins, merged with free neighbours; keeps at most one entirely free
// growth region, right behind the head.
void MergeFree(Region* head, Region* region, std::uint32_t block) {
  HeapState& state = *head->state;
  RegionView view(region);
  std::uint32_t size = view.Size(block);
  std::uint32_t preceding = view.Preceding(block);
  std::uint32_t merged = block;
  std::uint32_t flags = (view.Flags(block) & ~blockLast) | blockFree;
  if (view.Mergeable(preceding)) {
    std::uint32_t precedingSize = view.Size(preceding);
    if (BinnedSize(view.At(preceding)) != 0) Unlist(state, view.At(preceding));
    merged = preceding;
    flags = view.Flags(preceding);
    size += precedingSize + blockHeaderSize;
  }
  bool last = view.Is(block, blockLast);
  if (!last) {
    std::uint32_t following = view.Following(block);
    if (view.Mergeable(following)) {
      std::uint32_t followingSize = view.Size(following);
      if (BinnedSize(view.At(following)) != 0) Unlist(state, view.At(following));
      last = view.Is(following, blockLast);
      size += followingSize + blockHeaderSize;
    }
  }
  view.SetWord(merged, (flags & ~blockLast) | (last ? blockLast : 0) | size / 4);
  if (!last) view.SetPreceding(view.Following(merged), merged);
  if (BinnedSize(view.At(merged)) != 0) List(state, region, view.At(merged));
  if (region == head || merged != anchorOffset || !last) return;
  Region* first = head->next;
  if (first == region) return;
  Unlink(head, region);
  InsertAfter(head, head, region);
  if (first->firstFree != 0 && EntirelyFree(first)) DropRegion(head, first);
}

// Empties the quick lists into the bins, so that their blocks merge; false when they were empty.
bool FlushQuick(Region* head) {
  HeapState& state = *head->state;
  bool flushed = false;
  for (unsigned char*& list : state.quick) {
    while (unsigned char* at = list) {
      list = Pointer<unsigned char>(at + 8);
      std::uint32_t block = 0;
      Region* region = FindRegion(head, at + blockHeaderSize, block);
      SetWord(at, (Word(at) & ~blockFree) | blockValid);
      MergeFree(head, region, block);
      flushed = true;
    }
  }
  return flushed;
}

void* AllocateLarge(Region* head, std::uint32_t n, std::uint32_t flags) {
  // The block fills its region but for a small rest of the anchor, and no more than a size field
  // holds. A cached region may be larger than needed: the block is laid out as in a fresh one.
  std::uint64_t regionSize = RoundUp(std::uint64_t{n} + 128, pageSize);
  auto block = static_cast<std::uint32_t>(
      std::min<std::uint64_t>((regionSize - regionOverhead - 29) & ~std::uint64_t{15}, largestBlock));
  HeapState& state = *head->state;
  Region* region = TakeCached(state, regionSize);
  if (region != nullptr) LayOutLarge(region, regionSize, block);
  else region = CreateRegion(regionSize, head->growth, heapNoLock | (flags & heapNoRetry), nullptr, block);
  if (region == nullptr) return nullptr;
  if (!AddSpan(state, region)) {
    ReleaseRegion(region);
    return nullptr;
  }
  InsertAfter(head, head->last != nullptr ? head->last : head, region);
  RegionView view(region);
  return view.Data(view.Following(anchorOffset));
}

void* AllocateLocked(Region* head, std::uint32_t size, std::uint32_t flags) {
  HeapState& state = *head->state;
  std::uint32_t n = size == 0 ? 8 : (size + 7) & ~7u;
  void* data = nullptr;
  // A growth region is at least the growth size, but no larger than an anchor can describe.
  std::uint64_t growthRegion = RoundUp(
      std::max<std::uint64_t>(std::uint64_t{n} + 168, std::min<std::uint64_t>(head->growth, largestRegion)), pageSize);
  if (n <= quickLimit && state.quick[n / 8 - 1] != nullptr) {
    unsigned char* at = state.quick[n / 8 - 1];
    state.quick[n / 8 - 1] = Pointer<unsigned char>(at + 8);
    SetWord(at, (Word(at) & ~blockFree) | blockValid);
    data = at + blockHeaderSize;
  } else if (head->source == nullptr && (n >= head->growth / 2 || growthRegion > largestRegion)) {
    data = AllocateLarge(head, n, flags);
    if (data == nullptr) return nullptr;
  } else {
    unsigned char* block = FindFree(state, n);
    if (block == nullptr) {
      // Before the heap grows, the blocks this thread's front holds go back and merge too.
      heapfront::Drain(KeyOf(head));
      if (FlushQuick(head)) block = FindFree(state, n);
    }
    if (block == nullptr) {
      std::uint64_t regionSize = head->source == nullptr ? growthRegion : RoundUp(std::uint64_t{n} + 168, pageSize);
      Region* region = CreateRegion(regionSize, head->growth, heapNoLock | (flags & heapNoRetry), head->source);
      if (region == nullptr) return nullptr;
      if (!AddSpan(state, region)) {
        ReleaseRegion(region);
        return nullptr;
      }
      InsertAfter(head, head, region);
      block = RegionView(region).At(anchorOffset);
      List(state, region, block);
    }
    data = TakeBlock(state, block, n);
  }
  if (flags & heapZeroFill) BlockFill(data, 0, n);
  return data;
}

void FreeLocked(Region* head, Region* region, std::uint32_t block) {
  HeapState& state = *head->state;
  if (region->firstFree == 0) {
    // A large block leaves with its region, unmerged: together with the anchor it could be
    // more than a size field holds.
    Unlink(head, region);
    RemoveSpan(state, region);
    CacheOrRelease(state, region);
    return;
  }
  RegionView view(region);
  std::uint32_t size = view.Size(block);
  if (size > quickLimit) return MergeFree(head, region, block);
  unsigned char* at = view.At(block);
  SetWord(at, (Word(at) & ~blockValid) | blockFree);
  SetPointer(at + 8, state.quick[size / 8 - 1]);
  state.quick[size / 8 - 1] = at;
}

// Marks a block that was handed out as cached and gives it to this thread's front; false when the
// front does not take it (a larger block, a large-block region, no place), the block unchanged.
bool KeepInFront(Region* head, Region* region, std::uint32_t block) {
  RegionView view(region);
  std::uint32_t size = view.Size(block);
  if (region->firstFree == 0 || size > heapfront::cachedLimit) return false;
  std::uint32_t word = view.Word(block);
  view.SetWord(block, (word & ~blockValid) | blockFree);
  if (heapfront::Keep(KeyOf(head), view.Data(block), size)) return true;
  view.SetWord(block, word);
  return false;
}

void* ReallocateLocked(Region* head, Region* region, std::uint32_t block, std::uint32_t newSize, std::uint32_t flags) {
  HeapState& state = *head->state;
  RegionView view(region);
  void* data = view.Data(block);
  std::uint32_t n = newSize == 0 ? 8 : (newSize + 7) & ~7u;
  std::uint32_t old = view.Size(block);
  bool last = view.Is(block, blockLast);
  std::uint32_t following = last ? 0 : view.Following(block);
  // A free neighbour above the quick sizes that this thread's front holds goes back first, so that
  // the block changes in place as it would have without the front.
  if (following != 0 && (view.Word(following) & (blockFree | blockValid)) == blockFree && UsesFront(flags) &&
      view.Size(following) > quickLimit)
    heapfront::Reclaim(KeyOf(head), view.Data(following), view.Size(following));
  bool followingFree = following != 0 && view.Mergeable(following);
  // A block that cannot change in place moves, keeping `copy` bytes.
  bool move = false;
  std::uint32_t copy = 0;
  if (old > n) {
    if (last) {
      move = n <= 256 || n <= head->growth / 16;
      copy = newSize;
    } else if (followingFree) {
      MoveFreeHeader(state, region, following, block + blockHeaderSize + n, view.Size(following) + (old - n));
      view.SetSize(block, n);
    }
    if (!move && (flags & heapZeroFill)) BlockFill(view.Data(block) + newSize, 0, view.Size(block) - newSize);
  } else if (old < n) {
    std::uint32_t room = old + (followingFree ? view.Size(following) + blockHeaderSize : 0);
    if (room < n) {
      move = true;
      copy = old;
    } else {
      std::uint32_t growth = n - old;
      std::uint32_t followingSize = view.Size(following);
      if (growth >= followingSize / 2) {
        bool followingLast = view.Is(following, blockLast);
        if (BinnedSize(view.At(following)) != 0) Unlist(state, view.At(following));
        view.SetSize(block, old + followingSize + blockHeaderSize);
        if (followingLast) view.SetFlags(block, view.Flags(block) | blockLast);
        else view.SetPreceding(view.Following(block), block);
      } else {
        MoveFreeHeader(state, region, following, following + growth, followingSize - growth);
        view.SetSize(block, n);
      }
      if (flags & heapZeroFill) BlockFill(view.Data(block) + old, 0, view.Size(block) - old);
    }
  }
  if (!move) return data;
  // A move goes through this thread's front as an allocation and a free would.
  std::uint32_t movedSize = newSize == 0 ? 8 : (newSize + 7) & ~7u;
  void* moved = UsesFront(flags) && movedSize <= heapfront::cachedLimit ? heapfront::Refill(KeyOf(head), movedSize) : nullptr;
  if (moved != nullptr) moved = HandOutCached(moved, movedSize, flags);
  else moved = AllocateLocked(head, newSize, flags);
  if (moved == nullptr) return nullptr;
  BlockMove(moved, data, copy);
  if (!UsesFront(flags) || !KeepInFront(head, region, block)) FreeLocked(head, region, block);
  return moved;
}

// The region of `heap`, or of the global heap when it is null; null while no global heap has
// been made. The calls on blocks already given out (and the dump and chain check) never make
// one, since a heap not yet made holds nothing; only allocation does.
Region* HeapOrExistingGlobal(QARHeap heap) {
  return heap != nullptr ? static_cast<Region*>(heap) : globalHeap.load(std::memory_order_acquire);
}

// Formats one dump line: the block's address, size and first bytes up to a fault or the region end.
struct DumpLine {
  const unsigned char* data;
  std::size_t readable;
  char* line;
  std::size_t length;
};

void FormatDumpBytes(void* context) {
  auto* dump = static_cast<DumpLine*>(context);
  for (std::size_t i = 0; i < dump->readable && i < 16; ++i) {
    int written = std::snprintf(dump->line + dump->length, 256 - dump->length, " %02X", dump->data[i]);
    dump->length += static_cast<std::size_t>(written);
  }
}

struct DumpWalk {
  Region* head;
  std::uint32_t maximum;
};

void WalkDump(void* context) {
  auto* walk = static_cast<DumpWalk*>(context);
  std::uint32_t lines = 0;
  for (Region* region = walk->head; region != nullptr; region = region->next) {
    RegionView view(region);
    for (std::uint32_t block = anchorOffset;;) {
      if ((view.Word(block) & (blockFree | blockValid)) == blockValid) {
        if (lines == walk->maximum) return;
        if (lines == 0) platform::DebugOutput("QAR の解放されていないメモリブロックがあります\n");
        char line[256];
        const unsigned char* data = view.Data(block);
        // The address as "%08llX" would give it, in two halves: C libraries differ in their
        // forms for 64-bit values.
        const auto address = static_cast<std::uint64_t>(Address(data));
        const auto high = static_cast<unsigned>(address >> 32);
        const auto low = static_cast<unsigned>(address);
        const int size = static_cast<int>(view.Size(block));
        int written = high != 0 ? std::snprintf(line, sizeof line, "block %X%08XH (%d bytes) :", high, low, size)
                                : std::snprintf(line, sizeof line, "block %08XH (%d bytes) :", low, size);
        std::size_t end = view.OffsetOf(data) < region->size ? region->size - view.OffsetOf(data) : 0;
        DumpLine dump{data, end, line, static_cast<std::size_t>(written)};
        platform::RunGuarded(FormatDumpBytes, &dump);
        std::snprintf(line + dump.length, sizeof line - dump.length, "\n");
        platform::DebugOutput(line);
        ++lines;
      }
      if (view.Is(block, blockLast) || view.Following(block) + blockHeaderSize > region->size) break;
      block = view.Following(block);
    }
  }
}

struct ChainCheck {
  Region* head;
  bool consistent;
};

// Every region's blocks tile it with matching back links and no two free neighbours left
// unmerged, and the bins hold exactly the listed free blocks, each in the bin of its size.
bool BlocksConsistent(Region* head) {
  std::uint64_t listed = 0;
  for (Region* region = head; region != nullptr; region = region->next) {
    RegionView view(region);
    for (std::uint32_t block = anchorOffset, previous = 0;;) {
      std::uint64_t end = std::uint64_t{block} + blockHeaderSize + view.Size(block);
      if (view.Preceding(block) != previous || end > region->size) return false;
      if (view.Mergeable(block)) {
        if (previous != 0 && view.Mergeable(previous)) return false;
        if (region->firstFree != 0 && BinnedSize(view.At(block)) != 0) ++listed;
      }
      if (view.Is(block, blockLast)) break;
      if (end + blockHeaderSize > region->size) return false;
      previous = block;
      block = static_cast<std::uint32_t>(end);
    }
  }
  const HeapState& state = *head->state;
  std::uint64_t binned = 0;
  for (std::uint32_t bin = 0; bin < binCount; ++bin) {
    bool marked = (state.map[bin / 64] >> (bin % 64) & 1) != 0;
    if (marked != (state.bins[bin] != nullptr)) return false;
    for (const unsigned char* block = state.bins[bin]; block != nullptr; block = NextFree(block))
      if (!Mergeable(block) || BinnedSize(block) == 0 || BinOf(BinnedSize(block)) != bin || ++binned > listed)
        return false;
  }
  return binned == listed;
}

void CheckChain(void* context) {
  auto* check = static_cast<ChainCheck*>(context);
  Region* region = check->head;
  while (region->next != nullptr) {
    if (region->next->previous != region) return;
    region = region->next;
  }
  check->consistent = (region == check->head || region == check->head->last) && BlocksConsistent(check->head);
}

}  // namespace

QARHeap qarHeapCreate(std::uint32_t initialSize, std::uint32_t growthSize, std::uint32_t flags, QARHeap source) {
  // A head region is no larger than its anchor can describe.
  std::uint64_t size = initialSize == 0 ? defaultRegionSize : std::min(RoundUp(initialSize, pageSize), largestRegion);
  Region* head = CreateRegion(size, growthSize == 0 ? defaultRegionSize : growthSize, flags, static_cast<Region*>(source));
  if (head != nullptr) InitializeState(head);
  return head;
}

void qarHeapDestroy(QARHeap heap) {
  if (heap != nullptr) DestroyHeap(static_cast<Region*>(heap));
}

void* qarHeapAllocate(QARHeap heap, std::uint32_t size, std::uint32_t flags) {
  if (size > heapMaximumRequest) return nullptr;
  Region* head = heap != nullptr ? static_cast<Region*>(heap) : static_cast<Region*>(qarGetGlobalHeap());
  if (head == nullptr) return nullptr;
  std::uint32_t effective = EffectiveFlags(head, flags);
  std::uint32_t n = size == 0 ? 8 : (size + 7) & ~7u;
  bool cached = UsesFront(effective) && n <= heapfront::cachedLimit;
  if (cached) {
    if (void* data = heapfront::Allocate(KeyOf(head), n)) return HandOutCached(data, n, effective);
  }
  HeapGuard guard(head, effective);
  if (cached) {
    if (void* data = heapfront::Refill(KeyOf(head), n)) return HandOutCached(data, n, effective);
  }
  return AllocateLocked(head, size, effective);
}

void qarHeapFree(QARHeap heap, void* address, std::uint32_t flags) {
  Region* head = HeapOrExistingGlobal(heap);
  if (address == nullptr || head == nullptr) return;
  std::uint32_t effective = EffectiveFlags(head, flags);
  // The front keeps the address for a check under the lock with others of the thread's frees.
  if (UsesFront(effective) && heapfront::Free(KeyOf(head), address)) return;
  HeapGuard guard(head, effective);
  std::uint32_t block = 0;
  if (Region* region = FindLiveBlock(head, address, block)) FreeLocked(head, region, block);
}

void* qarHeapReallocate(QARHeap heap, void* address, std::uint32_t newSize, std::uint32_t flags) {
  if (address == nullptr) return qarHeapAllocate(heap, newSize, flags);
  Region* head = HeapOrExistingGlobal(heap);
  if (head == nullptr || newSize > heapMaximumRequest) return nullptr;
  std::uint32_t effective = EffectiveFlags(head, flags);
  HeapGuard guard(head, effective);
  if (UsesFront(effective)) heapfront::HandOver(KeyOf(head));
  std::uint32_t block = 0;
  Region* region = FindLiveBlock(head, address, block);
  return region != nullptr ? ReallocateLocked(head, region, block, newSize, effective) : nullptr;
}

std::uint32_t qarHeapGetLength(QARHeap heap, const void* address) {
  Region* head = HeapOrExistingGlobal(heap);
  if (address == nullptr || head == nullptr) return 0xFFFFFFFFu;
  HeapGuard guard(head, head->flags);
  if (UsesFront(head->flags)) heapfront::HandOver(KeyOf(head));
  std::uint32_t block = 0;
  Region* region = FindLiveBlock(head, address, block);
  return region != nullptr ? RegionView(region).Size(block) : 0xFFFFFFFFu;
}

void qarHeapLock(QARHeap heap) {
  Region* head = heap != nullptr ? static_cast<Region*>(heap) : static_cast<Region*>(qarGetGlobalHeap());
  if (head != nullptr && !(head->flags & heapNoLock)) head->state->lock.lock();
}

void qarHeapUnlock(QARHeap heap) {
  Region* head = HeapOrExistingGlobal(heap);
  if (head != nullptr && !(head->flags & heapNoLock)) head->state->lock.unlock();
}

std::uint32_t qarHeapGetGlobalFlag() { return globalFlags.load(); }

std::uint32_t qarHeapSetGlobalFlag(std::uint32_t flags) {
  globalFlags.store(flags);
  return flags;
}

void qarHeapDump(QARHeap heap, std::uint32_t maximumLines) {
  Region* head = HeapOrExistingGlobal(heap);
  if (head == nullptr) return;
  HeapGuard guard(head, head->flags);
  if (UsesFront(head->flags)) heapfront::HandOver(KeyOf(head));
  DumpWalk walk{head, maximumLines};
  platform::RunGuarded(WalkDump, &walk);
}

QARNoMemoryHook qarHeapHookNoMemory(QARNoMemoryHook hook) {
  noMemoryHook.store(hook);
  return hook;
}

std::uint32_t qarVerifyHeapChain(QARHeap heap) {
  Region* head = HeapOrExistingGlobal(heap);
  if (head == nullptr) return 0;  // no global heap yet: no chain to be broken
  HeapGuard guard(head, head->flags);
  if (UsesFront(head->flags)) heapfront::HandOver(KeyOf(head));
  ChainCheck check{head, false};
  return platform::RunGuarded(CheckChain, &check) && check.consistent ? 0 : 1;
}

QARHeap qarGetGlobalHeap() {
  if (Region* heap = globalHeap.load(std::memory_order_acquire)) return heap;
  std::lock_guard<platform::Mutex> creation(globalHeapCreation);
  if (globalHeap.load() == nullptr) globalHeap.store(static_cast<Region*>(qarHeapCreate(0, 0, 0, nullptr)));
  return globalHeap.load();
}

void qarFreeGlobalHeap() {
  if (Region* heap = globalHeap.load()) {
    qarHeapDump(heap, 100);
    qarHeapDestroy(heap);
    globalHeap.store(nullptr);
  }
}

// The heap's side of the threads' fronts.
namespace heapfront {

void LockHeap(void* head) { static_cast<Region*>(head)->state->lock.lock(); }

void UnlockHeap(void* head) { static_cast<Region*>(head)->state->lock.unlock(); }

std::uint32_t ClaimFreed(void* head, void* address) {
  auto* heap = static_cast<Region*>(head);
  std::uint32_t block = 0;
  Region* region = FindLiveBlock(heap, address, block);
  if (region == nullptr) return 0;
  RegionView view(region);
  std::uint32_t size = view.Size(block);
  if (region->firstFree == 0 || size > cachedLimit) {
    FreeLocked(heap, region, block);
    return 0;
  }
  view.SetWord(block, (view.Word(block) & ~blockValid) | blockFree);
  return size;
}

void ReturnCached(void* head, void* address) {
  auto* heap = static_cast<Region*>(head);
  auto* at = static_cast<unsigned char*>(address) - blockHeaderSize;
  SetWord(at, (Word(at) & ~blockFree) | blockValid);
  std::uint32_t block = 0;
  Region* region = FindRegion(heap, address, block);
  FreeLocked(heap, region, block);
}

void* TakeQuick(void* head, std::uint32_t n) {
  if (n > quickLimit) return nullptr;
  HeapState& state = *static_cast<Region*>(head)->state;
  unsigned char* at = state.quick[n / 8 - 1];
  if (at == nullptr) return nullptr;
  state.quick[n / 8 - 1] = Pointer<unsigned char>(at + 8);
  return at + blockHeaderSize;
}

}  // namespace heapfront

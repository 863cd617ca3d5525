#include "runtime/QARHeap.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/Debug.h"
#include "platform/Memory.h"
#include "platform/MessageBox.h"
#include "runtime/Block.h"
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
constexpr std::uint32_t lockBlockSize = (sizeof(std::recursive_mutex) + 7) & ~7u;
static_assert(alignof(std::recursive_mutex) <= 8);

struct Region {
  Region* next;
  Region* previous;
  Region* last;  // head only; null while the chain has one region
  Region* source;
  void* sourceBlock;
  std::recursive_mutex* lock;  // head only, in the region's hidden lock block; null with heapNoLock
  std::uint32_t firstFree;     // offset of the anchor; 0 in a region of one large block
  std::uint32_t freeBytes;
  std::uint32_t hint;
  std::uint32_t growth;  // head only
  std::uint32_t flags;
  std::uint32_t size;
  std::uint32_t references;  // head only
  std::uint32_t reserved;
};
static_assert(sizeof(Region) <= regionHeaderSize);

std::atomic<Region*> globalHeap{nullptr};
std::mutex globalHeapCreation;
std::atomic<std::uint32_t> globalFlags{0};
std::atomic<QARNoMemoryHook> noMemoryHook{nullptr};

const char retryText[] =
    "メモリ確保に失敗しました。\n他のアプリケーションで使用しているメモリを解放してください。\n"
    "メモリ確保を再実行しますか？";
const char retryCaption[] = "◆ QAR メモリアロケーション ◆";

// Access to the 32-bit words of blocks inside one region, addressed by offsets from its start.
class RegionView {
 public:
  explicit RegionView(Region* region) : base_(reinterpret_cast<unsigned char*>(region)) {}

  std::uint32_t Word(std::uint32_t offset) const {
    std::uint32_t value;
    std::memcpy(&value, base_ + offset, sizeof value);
    return value;
  }
  void SetWord(std::uint32_t offset, std::uint32_t value) { std::memcpy(base_ + offset, &value, sizeof value); }

  std::uint32_t Flags(std::uint32_t block) const { return Word(block) & ~blockSizeMask; }
  std::uint32_t Size(std::uint32_t block) const { return (Word(block) & blockSizeMask) * 4; }
  void SetSize(std::uint32_t block, std::uint32_t size) { SetWord(block, Flags(block) | size / 4); }
  void SetFlags(std::uint32_t block, std::uint32_t flags) { SetWord(block, flags | (Word(block) & blockSizeMask)); }
  bool Is(std::uint32_t block, std::uint32_t flag) const { return (Word(block) & flag) != 0; }
  std::uint32_t Preceding(std::uint32_t block) const { return Word(block + 4); }
  void SetPreceding(std::uint32_t block, std::uint32_t preceding) { SetWord(block + 4, preceding); }
  std::uint32_t Following(std::uint32_t block) const { return block + blockHeaderSize + Size(block); }
  std::uint32_t FreePrevious(std::uint32_t block) const { return Word(block + 8); }
  std::uint32_t FreeNext(std::uint32_t block) const { return Word(block + 12); }
  void SetFreePrevious(std::uint32_t block, std::uint32_t other) { SetWord(block + 8, other); }
  void SetFreeNext(std::uint32_t block, std::uint32_t other) { SetWord(block + 12, other); }
  unsigned char* Data(std::uint32_t block) const { return base_ + block + blockHeaderSize; }
  std::uint32_t OffsetOf(const void* address) const {
    return static_cast<std::uint32_t>(static_cast<const unsigned char*>(address) - base_);
  }

  void Unlink(std::uint32_t block) {
    std::uint32_t previous = FreePrevious(block), next = FreeNext(block);
    if (previous != 0) SetFreeNext(previous, next);
    if (next != 0) SetFreePrevious(next, previous);
  }
  // Freed blocks go to the front of the list, right behind the anchor that never leaves it.
  void InsertAfterAnchor(std::uint32_t block) {
    std::uint32_t next = FreeNext(anchorOffset);
    SetFreePrevious(block, anchorOffset);
    SetFreeNext(block, next);
    if (next != 0) SetFreePrevious(next, block);
    SetFreeNext(anchorOffset, block);
  }
  // Moves the header and list links of free block `from` to `to`, where it now starts.
  void MoveFreeHeader(std::uint32_t from, std::uint32_t to, std::uint32_t newSize) {
    std::uint32_t flags = Flags(from), preceding = Preceding(from);
    std::uint32_t previous = FreePrevious(from), next = FreeNext(from);
    SetWord(to, flags | newSize / 4);
    SetPreceding(to, preceding);
    SetFreePrevious(to, previous);
    SetFreeNext(to, next);
    if (previous != 0) SetFreeNext(previous, to);
    if (next != 0) SetFreePrevious(next, to);
    if (!(flags & blockLast)) SetPreceding(Following(to), to);
  }

 private:
  unsigned char* base_;
};

std::uintptr_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

bool EntirelyFree(Region* region) { return (RegionView(region).Word(anchorOffset) & blockLast) != 0; }

// Takes a heap's lock unless the operation's flags say not to.
class HeapGuard {
 public:
  HeapGuard(Region* head, std::uint32_t flags) : lock_((flags & heapNoLock) ? nullptr : head->lock) {
    if (lock_ != nullptr) lock_->lock();
  }
  ~HeapGuard() {
    if (lock_ != nullptr) lock_->unlock();
  }
  HeapGuard(const HeapGuard&) = delete;
  HeapGuard& operator=(const HeapGuard&) = delete;

 private:
  std::recursive_mutex* lock_;
};

std::uint32_t EffectiveFlags(const Region* head, std::uint32_t flags) {
  return head->flags | globalFlags.load(std::memory_order_relaxed) | flags;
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

// Hands out `n` bytes from free block `block`: cut from its end, or the whole block.
void* TakeBlock(Region* region, std::uint32_t block, std::uint32_t n) {
  RegionView view(region);
  std::uint32_t size = view.Size(block);
  if (block == anchorOffset || size >= n + 32) {
    std::uint32_t remaining = size - n - blockHeaderSize;
    std::uint32_t taken = block + blockHeaderSize + remaining;
    bool last = view.Is(block, blockLast);
    view.SetWord(block, (view.Flags(block) & ~blockLast) | remaining / 4);
    view.SetWord(taken, blockValid | (last ? blockLast : 0) | n / 4);
    view.SetPreceding(taken, block);
    if (!last) view.SetPreceding(view.Following(taken), taken);
    region->freeBytes -= n + blockHeaderSize;
    return view.Data(taken);
  }
  view.Unlink(block);
  view.SetFlags(block, view.Flags(block) & ~blockFree);
  region->freeBytes -= size;
  return view.Data(block);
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

// Creates a region of `size` bytes (a multiple of 4096) as a heap of its own. With `largeBlock`,
// the region holds that one block at the end of its anchor and leaves the search.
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
  // A large region as a whole may be more than a size field holds: its block is cut before the
  // anchor is written.
  std::uint32_t anchorSize = region->size - regionOverhead;
  if (largeBlock != 0) anchorSize -= largeBlock + blockHeaderSize;
  region->firstFree = largeBlock != 0 ? 0 : anchorOffset;
  region->freeBytes = region->hint = anchorSize;
  RegionView view(region);
  view.SetWord(anchorOffset, blockFree | (largeBlock != 0 ? 0 : blockLast) | blockAnchor | blockValid | anchorSize / 4);
  view.SetPreceding(anchorOffset, 0);
  view.SetFreePrevious(anchorOffset, 0);
  view.SetFreeNext(anchorOffset, 0);
  if (largeBlock != 0) {
    std::uint32_t block = view.Following(anchorOffset);
    view.SetWord(block, blockValid | blockLast | largeBlock / 4);
    view.SetPreceding(block, anchorOffset);
  }
  if (!(flags & heapNoLock)) {
    // The lock lives in the region itself, in a block without blockValid: it can be neither
    // freed nor listed as a leak.
    void* data = TakeBlock(region, anchorOffset, lockBlockSize);
    std::uint32_t block = view.OffsetOf(data) - blockHeaderSize;
    view.SetWord(block, view.Word(block) & ~blockValid);
    region->lock = new (data) std::recursive_mutex;
    region->hint = region->freeBytes;
  }
  return region;
}

void DestroyHeap(Region* head) {
  {
    HeapGuard guard(head, head->flags);
    if (--head->references != 0) return;
  }
  if (head->lock != nullptr) head->lock->~recursive_mutex();
  Region* expected = head;
  globalHeap.compare_exchange_strong(expected, nullptr);
  for (Region* region = head; region != nullptr;) {
    Region* next = region->next;
    if (Region* source = region->source) {
      void* block = region->sourceBlock;
      qarHeapFree(source, block, 0);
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

// The region of `head`'s chain that holds a block whose data starts at `address`, with the
// block lying wholly inside it; null for any other address. Nothing at the address is read.
Region* FindRegion(Region* head, const void* address, std::uint32_t& block) {
  std::uintptr_t data = Address(address);
  if (data % 8 != 0) return nullptr;
  for (Region* region = head; region != nullptr; region = region->next) {
    std::uintptr_t start = Address(region);
    if (data > start + anchorOffset + blockHeaderSize && data <= start + region->size) {
      block = static_cast<std::uint32_t>(data - start - blockHeaderSize);
      return region;
    }
  }
  return nullptr;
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

// First fit in one region's free list, or 0; lowers the hint after a fruitless walk.
std::uint32_t SearchRegion(Region* region, std::uint32_t n) {
  std::int64_t counter = std::int64_t{region->freeBytes} - 32;
  if (counter < n) return 0;
  RegionView view(region);
  std::uint32_t largest = 0;
  for (std::uint32_t block = region->firstFree; block != 0; block = view.FreeNext(block)) {
    std::uint32_t size = view.Size(block);
    // The anchor keeps room for its own list links; other blocks are split or taken whole.
    if (block == anchorOffset ? size >= n + 32 : size >= n + 8) return block;
    largest = std::max(largest, size);
    counter -= size;
    if (counter < n) break;
  }
  std::int64_t bound = std::max<std::int64_t>(largest, counter);
  region->hint = static_cast<std::uint32_t>(std::min<std::int64_t>(region->hint, bound));
  return 0;
}

void* AllocateLocked(Region* head, std::uint32_t size, std::uint32_t flags) {
  std::uint32_t n = size == 0 ? 8 : (size + 7) & ~7u;
  void* data = nullptr;
  // A growth region is at least the growth size, but no larger than an anchor can describe.
  std::uint64_t growthRegion = RoundUp(
      std::max<std::uint64_t>(std::uint64_t{n} + 168, std::min<std::uint64_t>(head->growth, largestRegion)), pageSize);
  if (head->source == nullptr && (n >= head->growth / 2 || growthRegion > largestRegion)) {
    // A large block fills a region of its own that leaves the search and goes back when freed:
    // all of it but a small rest of the anchor, and no more than a size field holds.
    std::uint64_t regionSize = RoundUp(std::uint64_t{n} + 128, pageSize);
    auto block = static_cast<std::uint32_t>(
        std::min<std::uint64_t>((regionSize - regionOverhead - 29) & ~std::uint64_t{15}, largestBlock));
    Region* region = CreateRegion(regionSize, head->growth, heapNoLock | (flags & heapNoRetry), nullptr, block);
    if (region == nullptr) return nullptr;
    InsertAfter(head, head->last != nullptr ? head->last : head, region);
    RegionView view(region);
    data = view.Data(view.Following(anchorOffset));
  } else {
    for (Region* region = head; region != nullptr && region->firstFree != 0; region = region->next) {
      if (region->hint < n) continue;
      if (std::uint32_t block = SearchRegion(region, n)) {
        data = TakeBlock(region, block, n);
        break;
      }
    }
    if (data == nullptr) {
      std::uint64_t regionSize = head->source == nullptr ? growthRegion : RoundUp(std::uint64_t{n} + 168, pageSize);
      Region* region = CreateRegion(regionSize, head->growth, heapNoLock | (flags & heapNoRetry), head->source);
      if (region == nullptr) return nullptr;
      InsertAfter(head, head, region);
      data = TakeBlock(region, anchorOffset, n);
    }
  }
  if (flags & heapZeroFill) BlockFill(data, 0, n);
  return data;
}

void FreeLocked(Region* head, Region* region, std::uint32_t block) {
  if (region->firstFree == 0) {
    // A large block leaves with its region, unmerged: together with the anchor it could be
    // more than a size field holds.
    Unlink(head, region);
    ReleaseRegion(region);
    return;
  }
  RegionView view(region);
  std::uint32_t size = view.Size(block);
  bool last = view.Is(block, blockLast);
  std::uint32_t preceding = view.Preceding(block);
  std::uint32_t merged;
  if (view.Is(preceding, blockFree)) {
    merged = preceding;
    view.SetSize(merged, view.Size(merged) + size + blockHeaderSize);
    if (last) view.SetFlags(merged, view.Flags(merged) | blockLast);
    else view.SetPreceding(view.Following(merged), merged);
    region->freeBytes += size + blockHeaderSize;
  } else {
    merged = block;
    view.SetFlags(block, view.Flags(block) | blockFree);
    view.InsertAfterAnchor(block);
    region->freeBytes += size;
  }
  if (!view.Is(merged, blockLast)) {
    std::uint32_t following = view.Following(merged);
    if (view.Is(following, blockFree)) {
      view.Unlink(following);
      bool followingLast = view.Is(following, blockLast);
      view.SetSize(merged, view.Size(merged) + view.Size(following) + blockHeaderSize);
      if (followingLast) view.SetFlags(merged, view.Flags(merged) | blockLast);
      else view.SetPreceding(view.Following(merged), merged);
      region->freeBytes += blockHeaderSize;
    }
  }
  region->hint = std::max(region->hint, view.Size(merged));
  if (region == head) return;
  if (merged == anchorOffset && view.Is(merged, blockLast)) {
    // Keep at most one entirely free growth region, right behind the head.
    Region* first = head->next;
    if (first == region) return;
    Unlink(head, region);
    InsertAfter(head, head, region);
    if (first->firstFree != 0 && EntirelyFree(first)) {
      Unlink(head, first);
      ReleaseRegion(first);
    }
  } else if (region->previous != head && region->previous->freeBytes < region->freeBytes) {
    Region* before = region->previous->previous;
    Unlink(head, region);
    InsertAfter(head, before, region);
  }
}

void* ReallocateLocked(Region* head, Region* region, std::uint32_t block, std::uint32_t newSize, std::uint32_t flags) {
  RegionView view(region);
  void* data = view.Data(block);
  std::uint32_t n = newSize == 0 ? 8 : (newSize + 7) & ~7u;
  std::uint32_t old = view.Size(block);
  bool last = view.Is(block, blockLast);
  std::uint32_t following = last ? 0 : view.Following(block);
  bool followingFree = following != 0 && view.Is(following, blockFree);
  // A block that cannot change in place moves, keeping `copy` bytes.
  bool move = false;
  std::uint32_t copy = 0;
  if (old > n) {
    if (last) {
      move = n <= 256 || n <= head->growth / 16;
      copy = newSize;
    } else if (followingFree) {
      std::uint32_t grown = view.Size(following) + (old - n);
      view.MoveFreeHeader(following, block + blockHeaderSize + n, grown);
      view.SetSize(block, n);
      region->freeBytes += old - n;
      region->hint = std::max(region->hint, grown);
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
        view.Unlink(following);
        view.SetSize(block, old + followingSize + blockHeaderSize);
        if (followingLast) view.SetFlags(block, view.Flags(block) | blockLast);
        else view.SetPreceding(view.Following(block), block);
        region->freeBytes -= followingSize;
      } else {
        view.MoveFreeHeader(following, following + growth, followingSize - growth);
        view.SetSize(block, n);
        region->freeBytes -= growth;
      }
      if (flags & heapZeroFill) BlockFill(view.Data(block) + old, 0, view.Size(block) - old);
    }
  }
  if (!move) return data;
  void* moved = AllocateLocked(head, newSize, flags);
  if (moved == nullptr) return nullptr;
  BlockMove(moved, data, copy);
  FreeLocked(head, region, block);
  return moved;
}

Region* HeapOrGlobal(QARHeap heap) {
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
        int written = std::snprintf(line, sizeof line, "block %08" PRIXPTR "H (%d bytes) :", Address(data),
                                    static_cast<int>(view.Size(block)));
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

void CheckChain(void* context) {
  auto* check = static_cast<ChainCheck*>(context);
  Region* region = check->head;
  while (region->next != nullptr) {
    if (region->next->previous != region) return;
    region = region->next;
  }
  check->consistent = region == check->head || region == check->head->last;
}

}  // namespace

QARHeap qarHeapCreate(std::uint32_t initialSize, std::uint32_t growthSize, std::uint32_t flags, QARHeap source) {
  // A head region is no larger than its anchor can describe.
  std::uint64_t size = initialSize == 0 ? defaultRegionSize : std::min(RoundUp(initialSize, pageSize), largestRegion);
  return CreateRegion(size, growthSize == 0 ? defaultRegionSize : growthSize, flags, static_cast<Region*>(source));
}

void qarHeapDestroy(QARHeap heap) {
  if (heap != nullptr) DestroyHeap(static_cast<Region*>(heap));
}

void* qarHeapAllocate(QARHeap heap, std::uint32_t size, std::uint32_t flags) {
  if (size > heapMaximumRequest) return nullptr;
  Region* head = heap != nullptr ? static_cast<Region*>(heap) : static_cast<Region*>(qarGetGlobalHeap());
  if (head == nullptr) return nullptr;
  std::uint32_t effective = EffectiveFlags(head, flags);
  HeapGuard guard(head, effective);
  return AllocateLocked(head, size, effective);
}

void qarHeapFree(QARHeap heap, void* address, std::uint32_t flags) {
  Region* head = HeapOrGlobal(heap);
  if (address == nullptr || head == nullptr) return;
  HeapGuard guard(head, EffectiveFlags(head, flags));
  std::uint32_t block = 0;
  if (Region* region = FindLiveBlock(head, address, block)) FreeLocked(head, region, block);
}

void* qarHeapReallocate(QARHeap heap, void* address, std::uint32_t newSize, std::uint32_t flags) {
  if (address == nullptr) return qarHeapAllocate(heap, newSize, flags);
  Region* head = HeapOrGlobal(heap);
  if (head == nullptr || newSize > heapMaximumRequest) return nullptr;
  std::uint32_t effective = EffectiveFlags(head, flags);
  HeapGuard guard(head, effective);
  std::uint32_t block = 0;
  Region* region = FindLiveBlock(head, address, block);
  return region != nullptr ? ReallocateLocked(head, region, block, newSize, effective) : nullptr;
}

std::uint32_t qarHeapGetLength(QARHeap heap, const void* address) {
  Region* head = HeapOrGlobal(heap);
  if (address == nullptr || head == nullptr) return 0xFFFFFFFFu;
  HeapGuard guard(head, head->flags);
  std::uint32_t block = 0;
  Region* region = FindLiveBlock(head, address, block);
  return region != nullptr ? RegionView(region).Size(block) : 0xFFFFFFFFu;
}

void qarHeapLock(QARHeap heap) {
  Region* head = heap != nullptr ? static_cast<Region*>(heap) : static_cast<Region*>(qarGetGlobalHeap());
  if (head != nullptr && head->lock != nullptr) head->lock->lock();
}

void qarHeapUnlock(QARHeap heap) {
  Region* head = HeapOrGlobal(heap);
  if (head != nullptr && head->lock != nullptr) head->lock->unlock();
}

std::uint32_t qarHeapGetGlobalFlag() { return globalFlags.load(); }

std::uint32_t qarHeapSetGlobalFlag(std::uint32_t flags) {
  globalFlags.store(flags);
  return flags;
}

void qarHeapDump(QARHeap heap, std::uint32_t maximumLines) {
  Region* head = HeapOrGlobal(heap);
  if (head == nullptr) return;
  HeapGuard guard(head, head->flags);
  DumpWalk walk{head, maximumLines};
  platform::RunGuarded(WalkDump, &walk);
}

QARNoMemoryHook qarHeapHookNoMemory(QARNoMemoryHook hook) {
  noMemoryHook.store(hook);
  return hook;
}

std::uint32_t qarVerifyHeapChain(QARHeap heap) {
  Region* head = HeapOrGlobal(heap);
  if (head == nullptr) return 0;  // no global heap yet: no chain to be broken
  ChainCheck check{head, false};
  return platform::RunGuarded(CheckChain, &check) && check.consistent ? 0 : 1;
}

QARHeap qarGetGlobalHeap() {
  if (Region* heap = globalHeap.load(std::memory_order_acquire)) return heap;
  std::lock_guard<std::mutex> creation(globalHeapCreation);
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

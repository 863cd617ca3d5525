#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/Thread.h"
#include "runtime/QARHeap.h"
#include "tests/support/Capture.h"

namespace {

constexpr std::uint32_t invalidLength = 0xFFFFFFFFu;

// A private heap destroyed at the end of the test.
class ScopedHeap {
 public:
  explicit ScopedHeap(std::uint32_t initial = 0, std::uint32_t growth = 0, std::uint32_t flags = 0,
                      QARHeap source = nullptr)
      : heap_(qarHeapCreate(initial, growth, flags, source)) {}
  ~ScopedHeap() { qarHeapDestroy(heap_); }
  ScopedHeap(const ScopedHeap&) = delete;
  ScopedHeap& operator=(const ScopedHeap&) = delete;
  QARHeap get() const { return heap_; }

 private:
  QARHeap heap_;
};

bool InRange(const void* address, const void* start, std::size_t bytes) {
  auto a = reinterpret_cast<std::uintptr_t>(address), s = reinterpret_cast<std::uintptr_t>(start);
  return a >= s && a < s + bytes;
}

std::string Dump(QARHeap heap, std::uint32_t maximum) {
  qartest::DebugCapture capture;
  qarHeapDump(heap, maximum);
  return capture.Text();
}

TEST(Heap, DataSizesAreAlignedToEightWithZeroCountingAsOne) {
  ScopedHeap heap;
  struct Case {
    std::uint32_t request, length;
  } cases[] = {{0, 8}, {1, 8}, {8, 8}, {13, 16}, {16, 16}, {17, 24}, {1000, 1000}, {1001, 1008}};
  for (const Case& c : cases) {
    void* p = qarHeapAllocate(heap.get(), c.request, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u);
    EXPECT_EQ(qarHeapGetLength(heap.get(), p), c.length) << c.request;
  }
  EXPECT_EQ(qarVerifyHeapChain(heap.get()), 0u);
}

TEST(Heap, HalfTheGrowthSizeGetsARegionOfItsOwnThatGoesBackOnFree) {
  ScopedHeap heap;
  void* small = qarHeapAllocate(heap.get(), 100, 0);
  void* large = qarHeapAllocate(heap.get(), 32768, 0);
  ASSERT_NE(large, nullptr);
  EXPECT_FALSE(InRange(large, heap.get(), 0x10000));
  // Region of (32768 + 128) rounded to 36864 bytes; the block fills it but for the anchor's rest.
  EXPECT_EQ(qarHeapGetLength(heap.get(), large), 36736u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large) % 16, 0u);
  std::memset(large, 0xAB, 36736);
  EXPECT_EQ(qarVerifyHeapChain(heap.get()), 0u);
  // Just below half stays in the head's lists or a growth region.
  void* below = qarHeapAllocate(heap.get(), 32760, 0);
  EXPECT_EQ(qarHeapGetLength(heap.get(), below), 32760u);
  qarHeapFree(heap.get(), large, 0);
  EXPECT_EQ(qarHeapGetLength(heap.get(), large), invalidLength);
  EXPECT_EQ(qarVerifyHeapChain(heap.get()), 0u);
  EXPECT_EQ(qarHeapGetLength(heap.get(), small), 104u);
  qarHeapFree(heap.get(), below, 0);
  qarHeapFree(heap.get(), small, 0);
  EXPECT_EQ(Dump(heap.get(), 100), "");
}

TEST(Heap, RequestsBeyondTheBlockLimitFail) {
  ScopedHeap heap;
  EXPECT_EQ(qarHeapAllocate(heap.get(), heapMaximumRequest + 1, heapNoRetry), nullptr);
  EXPECT_EQ(qarHeapAllocate(heap.get(), 0xFFFFFFFFu, heapNoRetry), nullptr);
  void* p = qarHeapAllocate(heap.get(), 64, 0);
  std::memset(p, 0x5A, 64);
  EXPECT_EQ(qarHeapReallocate(heap.get(), p, 0xFFFFFFFFu, heapNoRetry), nullptr);
  EXPECT_EQ(qarHeapGetLength(heap.get(), p), 64u);
  EXPECT_EQ(static_cast<unsigned char*>(p)[63], 0x5A);
}

// Blocks up to the limit keep their whole size in the header. The regions are only reserved:
// the test touches a few of their pages.
TEST(Heap, BlocksUpToTheLimitKeepTheirSize) {
  ScopedHeap heap;
  for (std::uint32_t request : {0x3FFFFF80u, 0x3FFFFF88u, heapMaximumRequest}) {
    auto* p = static_cast<unsigned char*>(qarHeapAllocate(heap.get(), request, heapNoRetry));
    ASSERT_NE(p, nullptr) << request;
    std::uint32_t length = qarHeapGetLength(heap.get(), p);
    EXPECT_GE(length, request);
    EXPECT_LE(length, heapMaximumRequest);
    p[0] = 1;
    p[length - 1] = 2;
    // Shrinking by a little keeps the block and its bytes.
    EXPECT_EQ(qarHeapReallocate(heap.get(), p, request - 64, heapNoRetry), p);
    EXPECT_EQ(qarHeapGetLength(heap.get(), p), length);
    EXPECT_EQ(p[length - 1], 2);
    EXPECT_EQ(qarVerifyHeapChain(heap.get()), 0u);
    std::string sizeText = "(";
    sizeText.append(std::to_string(static_cast<int>(length))).append(" bytes)");
    EXPECT_NE(Dump(heap.get(), 100).find(sizeText), std::string::npos);
    qarHeapFree(heap.get(), p, 0);
    EXPECT_EQ(qarHeapGetLength(heap.get(), p), invalidLength);
    EXPECT_EQ(qarVerifyHeapChain(heap.get()), 0u);
  }
  // Growing a small block to the limit moves it with its bytes; shrinking it back moves it again.
  auto* small = static_cast<unsigned char*>(qarHeapAllocate(heap.get(), 64, 0));
  std::memset(small, 0x3C, 64);
  auto* grown = static_cast<unsigned char*>(qarHeapReallocate(heap.get(), small, heapMaximumRequest, heapNoRetry));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(qarHeapGetLength(heap.get(), grown), heapMaximumRequest);
  EXPECT_EQ(grown[63], 0x3C);
  grown[heapMaximumRequest - 1] = 7;
  auto* back = static_cast<unsigned char*>(qarHeapReallocate(heap.get(), grown, 64, 0));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(qarHeapGetLength(heap.get(), back), 64u);
  EXPECT_EQ(back[0], 0x3C);
  qarHeapFree(heap.get(), back, 0);
  EXPECT_EQ(Dump(heap.get(), 100), "");
}

// Regions never outgrow what one anchor describes, whatever the initial and growth sizes ask.
TEST(Heap, HugeInitialAndGrowthSizesGiveUsableRegions) {
  ScopedHeap heap(0x60000000u, 0x60000000u);
  ASSERT_NE(heap.get(), nullptr);
  std::vector<unsigned char*> blocks;
  // Half a GiB apiece: the head takes one, each further one needs a growth region.
  for (int i = 0; i < 3; ++i) {
    auto* p = static_cast<unsigned char*>(qarHeapAllocate(heap.get(), 0x20000000u, heapNoRetry));
    ASSERT_NE(p, nullptr) << i;
    EXPECT_EQ(qarHeapGetLength(heap.get(), p), 0x20000000u);
    p[0x1FFFFFFF] = static_cast<unsigned char>(i);
    blocks.push_back(p);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(blocks[i][0x1FFFFFFF], i);
  for (unsigned char* p : blocks) qarHeapFree(heap.get(), p, 0);
  EXPECT_EQ(qarVerifyHeapChain(heap.get()), 0u);
  EXPECT_EQ(Dump(heap.get(), 100), "");
}

TEST(Heap, PointersTheHeapNeverHandedOutChangeNothing) {
  ScopedHeap heap;
  ScopedHeap other;
  auto* a = static_cast<unsigned char*>(qarHeapAllocate(heap.get(), 64, 0));
  auto* b = static_cast<unsigned char*>(qarHeapAllocate(heap.get(), 64, 0));
  void* foreignBlock = qarHeapAllocate(other.get(), 64, 0);
  std::memset(a, 0, 64);
  std::memset(b, 0x11, 64);
  int onStack = 0;
  std::vector<unsigned char> outside(64);
  const std::string before = Dump(heap.get(), 100);
  void* foreign[] = {a + 1,        a + 8,
                     a + 16,       b + 4,
                     &onStack,     outside.data() + 8,
                     foreignBlock, static_cast<unsigned char*>(heap.get()) + 8};
  for (void* p : foreign) {
    qarHeapFree(heap.get(), p, 0);
    EXPECT_EQ(qarHeapReallocate(heap.get(), p, 16, 0), nullptr);
    EXPECT_EQ(qarHeapGetLength(heap.get(), p), invalidLength);
  }
  EXPECT_EQ(Dump(heap.get(), 100), before);
  EXPECT_EQ(qarHeapGetLength(other.get(), foreignBlock), 64u);
  // A block freed twice is free the second time: nothing happens either.
  qarHeapFree(heap.get(), a, 0);
  const std::string afterFree = Dump(heap.get(), 100);
  qarHeapFree(heap.get(), a, 0);
  EXPECT_EQ(Dump(heap.get(), 100), afterFree);
  EXPECT_EQ(qarVerifyHeapChain(heap.get()), 0u);
  qarHeapFree(heap.get(), nullptr, 0);
  EXPECT_EQ(qarHeapGetLength(heap.get(), nullptr), invalidLength);
}

TEST(Heap, ReallocateShrinksAndGrowsInPlaceIntoAFreeNeighbour) {
  ScopedHeap heap;
  // Blocks are cut from the anchor's end, so each new block lies below the previous one.
  void* top = qarHeapAllocate(heap.get(), 512, 0);
  void* middle = qarHeapAllocate(heap.get(), 256, 0);
  void* bottom = qarHeapAllocate(heap.get(), 64, 0);
  ASSERT_LT(middle, top);
  std::memset(middle, 0x77, 256);
  qarHeapFree(heap.get(), top, 0);
  EXPECT_EQ(qarHeapReallocate(heap.get(), middle, 100, 0), middle);
  EXPECT_EQ(qarHeapGetLength(heap.get(), middle), 104u);
  // The released 152 bytes joined the free neighbour, so growing back fits in place.
  EXPECT_EQ(qarHeapReallocate(heap.get(), middle, 600, 0), middle);
  EXPECT_GE(qarHeapGetLength(heap.get(), middle), 600u);
  EXPECT_EQ(static_cast<unsigned char*>(middle)[99], 0x77);
  // No free neighbour and no room: the block moves with its bytes.
  std::memset(bottom, 0x42, 64);
  void* moved = qarHeapReallocate(heap.get(), bottom, 4000, 0);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, bottom);
  EXPECT_EQ(std::count(static_cast<unsigned char*>(moved), static_cast<unsigned char*>(moved) + 64, 0x42), 64);
  EXPECT_EQ(qarHeapGetLength(heap.get(), bottom), invalidLength);
  // Equal sizes change nothing; a null address allocates.
  EXPECT_EQ(qarHeapReallocate(heap.get(), moved, 4000, 0), moved);
  void* fresh = qarHeapReallocate(heap.get(), nullptr, 24, 0);
  EXPECT_EQ(qarHeapGetLength(heap.get(), fresh), 24u);
  EXPECT_EQ(qarVerifyHeapChain(heap.get()), 0u);
}

TEST(Heap, ZeroFillCoversNewBlocksAndEveryByteAReallocationGains) {
  ScopedHeap heap;
  auto* a = static_cast<unsigned char*>(qarHeapAllocate(heap.get(), 200, 0));
  std::memset(a, 0xEE, 200);
  qarHeapFree(heap.get(), a, 0);
  auto* zeroed = static_cast<unsigned char*>(qarHeapAllocate(heap.get(), 200, heapZeroFill));
  EXPECT_EQ(std::count(zeroed, zeroed + 200, 0), 200);

  auto* top = static_cast<unsigned char*>(qarHeapAllocate(heap.get(), 1024, 0));
  auto* block = static_cast<unsigned char*>(qarHeapAllocate(heap.get(), 64, 0));
  std::memset(top, 0xCD, 1024);
  std::memset(block, 0xCD, 64);
  qarHeapFree(heap.get(), top, 0);
  // In place into the free neighbour, whose old bytes are stale.
  auto* grown = static_cast<unsigned char*>(qarHeapReallocate(heap.get(), block, 700, heapZeroFill));
  ASSERT_EQ(grown, block);
  EXPECT_EQ(std::count(grown, grown + 64, 0xCD), 64);
  EXPECT_EQ(std::count(grown + 64, grown + qarHeapGetLength(heap.get(), grown), 0),
            qarHeapGetLength(heap.get(), grown) - 64);
  // Moved.
  auto* moved = static_cast<unsigned char*>(qarHeapReallocate(heap.get(), grown, 20000, heapZeroFill));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(std::count(moved, moved + 64, 0xCD), 64);
  EXPECT_EQ(std::count(moved + 700, moved + 20000, 0), 20000 - 700);
  // Shrinking clears the released tail of a block that keeps its size.
  std::memset(moved, 0xCD, 20000);
  auto* shrunk = static_cast<unsigned char*>(qarHeapReallocate(heap.get(), moved, 19000, heapZeroFill));
  std::uint32_t length = qarHeapGetLength(heap.get(), shrunk);
  EXPECT_EQ(std::count(shrunk + 19000, shrunk + length, 0), length - 19000);
}

TEST(Heap, StressAgainstAShadowModel) {
  // A small growth size brings growth regions, large-block regions and region reordering.
  ScopedHeap heap(0x4000, 0x4000);
  std::mt19937 random(20261215);
  struct Live {
    std::uint32_t size;
    unsigned char fill;
  };
  std::map<unsigned char*, Live> live;
  auto check = [&](unsigned char* p, const Live& l) {
    ASSERT_EQ(std::count(p, p + l.size, l.fill), static_cast<std::ptrdiff_t>(l.size));
  };
  auto pickSize = [&] {
    std::uint32_t kind = random() % 100;
    if (kind < 80) return random() % 256;
    if (kind < 97) return random() % 4096;
    return 8192 + random() % 30000;
  };
  auto noOverlap = [&](unsigned char* p, std::uint32_t length) {
    auto after = live.upper_bound(p);
    if (after != live.end()) {
      ASSERT_LE(p + length, after->first);
    }
    if (after != live.begin()) {
      auto before = std::prev(after);
      ASSERT_LE(before->first + qarHeapGetLength(heap.get(), before->first), p);
    }
  };
  for (int step = 0; step < 20000; ++step) {
    std::uint32_t op = random() % 10;
    if (op < 5 || live.empty()) {
      std::uint32_t size = pickSize();
      auto* p = static_cast<unsigned char*>(qarHeapAllocate(heap.get(), size, 0));
      ASSERT_NE(p, nullptr);
      std::uint32_t length = qarHeapGetLength(heap.get(), p);
      ASSERT_GE(length, std::max(size, 1u));
      ASSERT_EQ(length % 8, 0u);
      ASSERT_NO_FATAL_FAILURE(noOverlap(p, length));
      unsigned char fill = static_cast<unsigned char>(random());
      std::memset(p, fill, size);
      live[p] = {size, fill};
    } else {
      auto it = std::next(live.begin(), static_cast<std::ptrdiff_t>(random() % live.size()));
      unsigned char* p = it->first;
      Live l = it->second;
      ASSERT_NO_FATAL_FAILURE(check(p, l));
      live.erase(it);
      if (op < 8) {
        qarHeapFree(heap.get(), p, 0);
      } else {
        std::uint32_t size = pickSize();
        auto* q = static_cast<unsigned char*>(qarHeapReallocate(heap.get(), p, size, 0));
        ASSERT_NE(q, nullptr);
        ASSERT_NO_FATAL_FAILURE(check(q, {std::min(size, l.size), l.fill}));
        ASSERT_GE(qarHeapGetLength(heap.get(), q), size);
        ASSERT_NO_FATAL_FAILURE(noOverlap(q, qarHeapGetLength(heap.get(), q)));
        std::memset(q, l.fill, size);
        live[q] = {size, l.fill};
      }
    }
    if (step % 64 == 0) {
      ASSERT_EQ(qarVerifyHeapChain(heap.get()), 0u);
    }
  }
  std::vector<unsigned char*> order;
  for (auto& [p, l] : live) order.push_back(p);
  std::shuffle(order.begin(), order.end(), random);
  for (unsigned char* p : order) {
    ASSERT_NO_FATAL_FAILURE(check(p, live[p]));
    qarHeapFree(heap.get(), p, 0);
  }
  EXPECT_EQ(qarVerifyHeapChain(heap.get()), 0u);
  EXPECT_EQ(Dump(heap.get(), 100), "");
}

TEST(Heap, DumpListsEachLiveBlockWithSixteenBytes) {
  ScopedHeap heap;
  // Blocks are cut downwards and listed upwards: b, a, top.
  auto* top = static_cast<unsigned char*>(qarHeapAllocate(heap.get(), 32, 0));
  auto* a = static_cast<unsigned char*>(qarHeapAllocate(heap.get(), 8, 0));
  auto* b = static_cast<unsigned char*>(qarHeapAllocate(heap.get(), 40, 0));
  void* freed = qarHeapAllocate(heap.get(), 24, 0);
  qarHeapFree(heap.get(), freed, 0);
  for (int i = 0; i < 40; ++i) b[i] = static_cast<unsigned char>(0xF0 + i);
  std::memcpy(a, "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
  std::memset(top, 0, 32);
  const std::string text = Dump(heap.get(), 100);
  const std::string heading = "QAR の解放されていないメモリブロックがあります\n";
  ASSERT_EQ(text.rfind(heading, 0), 0u);
  EXPECT_EQ(text.find(heading, 1), std::string::npos);
  std::vector<std::string> addresses, sizes, bytes;
  std::string rest = text.substr(heading.size());
  for (std::size_t end; (end = rest.find('\n')) != std::string::npos; rest.erase(0, end + 1)) {
    const std::string line = rest.substr(0, end);
    const std::size_t open = line.find("H ("), colon = line.find(" bytes) :");
    ASSERT_EQ(line.rfind("block ", 0), 0u) << line;
    ASSERT_NE(colon, std::string::npos) << line;
    addresses.push_back(line.substr(6, open - 6));
    sizes.push_back(line.substr(open + 3, colon - open - 3));
    bytes.push_back(line.substr(colon + 9));
    EXPECT_GE(addresses.back().size(), 8u);
    EXPECT_EQ(addresses.back().find_first_not_of("0123456789ABCDEF"), std::string::npos);
  }
  EXPECT_EQ(rest, "");
  ASSERT_EQ(sizes, (std::vector<std::string>{"40", "8", "32"}));
  EXPECT_EQ(std::stoull(addresses[0], nullptr, 16), reinterpret_cast<std::uintptr_t>(b));
  EXPECT_EQ(std::stoull(addresses[1], nullptr, 16), reinterpret_cast<std::uintptr_t>(a));
  EXPECT_EQ(bytes[0], " F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF");
  // Always 16 bytes, running on past a small block into what follows it.
  ASSERT_EQ(bytes[1].size(), 48u);
  EXPECT_EQ(bytes[1].substr(0, 24), " 01 02 03 04 05 06 07 08");
  EXPECT_EQ(bytes[2], " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");

  const std::string limited = Dump(heap.get(), 1);
  EXPECT_EQ(limited.find("block", limited.find("block") + 1), std::string::npos);
  EXPECT_EQ(Dump(heap.get(), 0), "");
}

TEST(Heap, VerifyHeapChainFindsABrokenLink) {
  ScopedHeap heap(0, 0x4000);
  ScopedHeap stranger;
  std::vector<void*> blocks;
  for (int i = 0; i < 40; ++i) blocks.push_back(qarHeapAllocate(heap.get(), 1000, 0));
  EXPECT_EQ(qarVerifyHeapChain(heap.get()), 0u);
  // The head's first word links the next region; a region whose back link names another fails.
  void* saved;
  std::memcpy(&saved, heap.get(), sizeof saved);
  void* wrong = stranger.get();
  std::memcpy(heap.get(), &wrong, sizeof wrong);
  EXPECT_EQ(qarVerifyHeapChain(heap.get()), 1u);
  std::memcpy(heap.get(), &saved, sizeof saved);
  EXPECT_EQ(qarVerifyHeapChain(heap.get()), 0u);
}

// A source heap refuses requests beyond the block limit, which makes region creation fail.
constexpr std::uint32_t refusedRegion = 0x3FFFFFF0u;

std::vector<std::uint32_t> hookAttempts;
std::vector<std::uint32_t> hookAnswers;
std::uint32_t ScriptedHook(std::uint32_t attempt) {
  hookAttempts.push_back(attempt);
  return hookAnswers.at(hookAttempts.size() - 1);
}

TEST(Heap, NoMemoryHookDecidesRetriesWithoutAMessageBox) {
  ScopedHeap source;
  qartest::MessageBoxScript boxes({}, 6);
  EXPECT_EQ(qarHeapHookNoMemory(ScriptedHook), ScriptedHook);
  hookAttempts.clear();
  hookAnswers = {1};
  EXPECT_EQ(qarHeapCreate(refusedRegion, 0, 0, source.get()), nullptr);
  EXPECT_EQ(hookAttempts, (std::vector<std::uint32_t>{0}));
  hookAttempts.clear();
  hookAnswers = {0, 6, 2};
  EXPECT_EQ(qarHeapCreate(refusedRegion, 0, heapNoRetry, source.get()), nullptr);
  EXPECT_EQ(hookAttempts, (std::vector<std::uint32_t>{0, 1, 2}));
  // A growth region of a sub-heap comes from its source too.
  ScopedHeap sub(0, 0, 0, source.get());
  hookAttempts.clear();
  hookAnswers = {7};
  EXPECT_EQ(qarHeapAllocate(sub.get(), 0x3FFFFF00u, 0), nullptr);
  EXPECT_EQ(hookAttempts.size(), 1u);
  EXPECT_EQ(qarHeapHookNoMemory(nullptr), nullptr);
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST(Heap, RefusedMemoryAsksTheUserUnlessNoRetry) {
  ScopedHeap source;
  {
    qartest::MessageBoxScript boxes({6, 7});
    EXPECT_EQ(qarHeapCreate(refusedRegion, 0, 0, source.get()), nullptr);
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[0].text,
              "メモリ確保に失敗しました。\n他のアプリケーションで使用しているメモリを解放してください。\n"
              "メモリ確保を再実行しますか？");
    EXPECT_EQ(boxes.Boxes()[0].caption, "◆ QAR メモリアロケーション ◆");
    EXPECT_EQ(boxes.Boxes()[0].style, 0x4u);
  }
  qartest::MessageBoxScript boxes({}, 6);
  EXPECT_EQ(qarHeapCreate(refusedRegion, 0, heapNoRetry, source.get()), nullptr);
  ScopedHeap sub(0, 0, 0, source.get());
  EXPECT_EQ(qarHeapAllocate(sub.get(), 0x3FFFFF00u, heapNoRetry), nullptr);
  qarHeapSetGlobalFlag(heapNoRetry);
  EXPECT_EQ(qarHeapGetGlobalFlag(), heapNoRetry);
  EXPECT_EQ(qarHeapAllocate(sub.get(), 0x3FFFFF00u, 0), nullptr);
  qarHeapSetGlobalFlag(0);
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST(Heap, SubHeapsKeepTheirSourceAliveAndGiveTheirBlocksBack) {
  QARHeap source = qarHeapCreate(0, 0, 0, nullptr);
  QARHeap sub = qarHeapCreate(8192, 0x2000, 0, source);
  ASSERT_NE(sub, nullptr);
  // The sub-heap's head lies inside a block of its source, on a 16-byte boundary.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(sub) % 16, 0u);
  std::vector<void*> blocks;
  for (int i = 0; i < 20; ++i) {
    void* p = qarHeapAllocate(sub, 3000, heapZeroFill);
    ASSERT_NE(p, nullptr);
    blocks.push_back(p);
  }
  // Growth regions of the sub-heap are carved from the source as well.
  EXPECT_NE(Dump(source, 100), "");
  qarHeapDestroy(source);
  for (void* p : blocks) qarHeapFree(sub, p, 0);
  EXPECT_EQ(qarVerifyHeapChain(sub), 0u);
  void* again = qarHeapAllocate(sub, 100, 0);
  EXPECT_EQ(qarHeapGetLength(sub, again), 104u);
  qarHeapDestroy(sub);
}

TEST(Heap, NoLockHeapsAndTheRecursiveLock) {
  ScopedHeap unlocked(0, 0, heapNoLock);
  void* p = qarHeapAllocate(unlocked.get(), 10, 0);
  EXPECT_EQ(qarHeapGetLength(unlocked.get(), p), 16u);
  qarHeapLock(unlocked.get());
  qarHeapUnlock(unlocked.get());
  ScopedHeap heap;
  qarHeapLock(heap.get());
  qarHeapLock(heap.get());
  void* q = qarHeapAllocate(heap.get(), 10, 0);
  std::thread other([&] { qarHeapFree(heap.get(), q, 0); });
  qarHeapUnlock(heap.get());
  EXPECT_EQ(qarHeapGetLength(heap.get(), q), 16u);  // the other thread still waits
  qarHeapUnlock(heap.get());
  other.join();
  EXPECT_EQ(qarHeapGetLength(heap.get(), q), invalidLength);
}

TEST(Heap, ThreadsShareAHeap) {
  ScopedHeap heap(0, 0x8000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&heap, t] {
      std::mt19937 random(t);
      std::vector<unsigned char*> mine;
      for (int i = 0; i < 3000; ++i) {
        if (mine.empty() || random() % 3 != 0) {
          std::uint32_t size = random() % 2000;
          auto* p = static_cast<unsigned char*>(qarHeapAllocate(heap.get(), size, 0));
          std::memset(p, t, size);
          mine.push_back(p);
        } else {
          std::size_t k = random() % mine.size();
          qarHeapFree(heap.get(), mine[k], 0);
          mine[k] = mine.back();
          mine.pop_back();
        }
      }
      for (unsigned char* p : mine) qarHeapFree(heap.get(), p, 0);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(qarVerifyHeapChain(heap.get()), 0u);
  EXPECT_EQ(Dump(heap.get(), 100), "");
}

// Threads that keep handing the lock to each other all get it in the end: a wake-up lost between
// a waiter's look at the lock and its sleep would leave that thread asleep for good.
TEST(Heap, ContendedLockWakesEveryWaiter) {
  ScopedHeap heap;
  constexpr int threadCount = 4;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([&heap, &finished] {
      for (int i = 0; i < 1000000; ++i) {
        qarHeapLock(heap.get());
        qarHeapUnlock(heap.get());
      }
      ++finished;
    });
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (finished.load() < threadCount && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (finished.load() < threadCount) {
    // A stranded thread cannot be joined; the test program ends here with the failure.
    std::fprintf(stderr, "a thread waiting for the heap's lock was never woken\n");
    std::_Exit(1);
  }
  for (auto& thread : threads) thread.join();
}

// Blocks allocated on one thread are reallocated and freed on others, through every size path
// (quick lists, bins, growth regions, large regions and their reuse), while lengths stay right.
TEST(Heap, ThreadsHandBlocksToEachOther) {
  ScopedHeap heap(0, 0x10000);
  constexpr int threadCount = 4;
  constexpr int rounds = 4000;
  std::vector<std::atomic<unsigned char*>> mailboxes(threadCount * 16);
  std::vector<std::thread> threads;
  std::atomic<int> faults{0};
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(100 + t);
      for (int i = 0; i < rounds; ++i) {
        std::uint32_t kind = random() % 100;
        std::uint32_t size = kind < 60 ? random() % 256 : kind < 98 ? random() % 8000 : 40000 + random() % 100000;
        auto* p = static_cast<unsigned char*>(qarHeapAllocate(heap.get(), size, 0));
        if (p == nullptr || qarHeapGetLength(heap.get(), p) < size) {
          ++faults;
          continue;
        }
        // The first byte names the size class the block was filled for.
        std::memset(p, static_cast<int>(size % 251), size);
        unsigned char* taken = mailboxes[random() % mailboxes.size()].exchange(p);
        if (taken == nullptr) continue;
        std::uint32_t length = qarHeapGetLength(heap.get(), taken);
        if (length == invalidLength) {
          ++faults;
          continue;
        }
        if (random() % 4 == 0) {
          std::uint32_t grown = static_cast<std::uint32_t>(random() % 3000);
          unsigned char before = taken[0];
          auto* q = static_cast<unsigned char*>(qarHeapReallocate(heap.get(), taken, grown, 0));
          if (q == nullptr || (grown > 0 && length > 0 && q[0] != before)) ++faults;
          taken = q;
        }
        qarHeapFree(heap.get(), taken, 0);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (auto& mailbox : mailboxes) qarHeapFree(heap.get(), mailbox.exchange(nullptr), 0);
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(qarVerifyHeapChain(heap.get()), 0u);
  EXPECT_EQ(Dump(heap.get(), 100), "");
}

// Small blocks freed wait for their size, but a request that only fits once they merge again
// gets them back: emptying the head of small blocks leaves room for one block of most of it.
TEST(Heap, FreedSmallBlocksMergeBeforeTheHeapGrows) {
  ScopedHeap heap;
  std::vector<void*> small;
  for (int i = 0; i < 400; ++i) small.push_back(qarHeapAllocate(heap.get(), 8 + (i % 32) * 8, 0));
  for (std::size_t i = 0; i < small.size(); i += 2) qarHeapFree(heap.get(), small[i], 0);
  for (std::size_t i = 1; i < small.size(); i += 2) qarHeapFree(heap.get(), small[i], 0);
  EXPECT_EQ(Dump(heap.get(), 100), "");
  void* big = qarHeapAllocate(heap.get(), 30000, 0);
  EXPECT_TRUE(InRange(big, heap.get(), 0x10000));
  // A freed block of a quick size serves the next request of that size again.
  void* a = qarHeapAllocate(heap.get(), 40, 0);
  qarHeapFree(heap.get(), a, 0);
  EXPECT_EQ(qarHeapGetLength(heap.get(), a), invalidLength);
  void* b = qarHeapAllocate(heap.get(), 40, 0);
  EXPECT_EQ(qarHeapGetLength(heap.get(), b), 40u);
  EXPECT_EQ(qarVerifyHeapChain(heap.get()), 0u);
}

// A freed large region may serve a later large request, which then gets exactly the block a
// fresh region would give.
TEST(Heap, ReusedLargeRegionsGiveTheSizesOfFreshOnes) {
  ScopedHeap fresh;
  void* reference = qarHeapAllocate(fresh.get(), 60000, 0);
  const std::uint32_t expected = qarHeapGetLength(fresh.get(), reference);
  EXPECT_EQ(expected, 61312u);
  ScopedHeap heap;
  void* larger = qarHeapAllocate(heap.get(), 100000, 0);
  qarHeapFree(heap.get(), larger, 0);
  EXPECT_EQ(qarHeapGetLength(heap.get(), larger), invalidLength);
  auto* p = static_cast<unsigned char*>(qarHeapAllocate(heap.get(), 60000, heapZeroFill));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(qarHeapGetLength(heap.get(), p), expected);
  EXPECT_EQ(std::count(p, p + 60000, 0), 60000);
  std::memset(p, 0x6B, expected);
  EXPECT_EQ(qarVerifyHeapChain(heap.get()), 0u);
  qarHeapFree(heap.get(), p, 0);
  EXPECT_EQ(Dump(heap.get(), 100), "");
}

// Verification looks inside the regions too: a block whose back link is wrong fails it.
TEST(Heap, VerifyHeapChainFindsABrokenBlockLink) {
  ScopedHeap heap;
  auto* a = static_cast<unsigned char*>(qarHeapAllocate(heap.get(), 64, 0));
  auto* b = static_cast<unsigned char*>(qarHeapAllocate(heap.get(), 64, 0));
  EXPECT_EQ(qarVerifyHeapChain(heap.get()), 0u);
  unsigned char saved[4];
  std::memcpy(saved, a - 4, 4);
  std::memset(a - 4, 0, 4);
  EXPECT_EQ(qarVerifyHeapChain(heap.get()), 1u);
  std::memcpy(a - 4, saved, 4);
  EXPECT_EQ(qarVerifyHeapChain(heap.get()), 0u);
  qarHeapFree(heap.get(), b, 0);
  qarHeapFree(heap.get(), a, 0);
}

// A block freed twice before the thread's frees are checked is handed out once.
TEST(Heap, ABlockFreedTwiceComesBackOnce) {
  ScopedHeap heap;
  void* a = qarHeapAllocate(heap.get(), 48, 0);
  void* b = qarHeapAllocate(heap.get(), 600, 0);
  qarHeapFree(heap.get(), a, 0);
  qarHeapFree(heap.get(), a, 0);
  qarHeapFree(heap.get(), b, 0);
  qarHeapFree(heap.get(), b, 0);
  void* first = qarHeapAllocate(heap.get(), 48, 0);
  void* second = qarHeapAllocate(heap.get(), 48, 0);
  EXPECT_NE(first, second);
  void* third = qarHeapAllocate(heap.get(), 600, 0);
  void* fourth = qarHeapAllocate(heap.get(), 600, 0);
  EXPECT_NE(third, fourth);
  EXPECT_EQ(qarVerifyHeapChain(heap.get()), 0u);
}

// A thread keeps blocks of a heap that another thread destroys, and of more heaps than it keeps
// places for; then it uses a new heap (often at the old one's address) and ends. Nothing of the
// old heap may come back: neither a cached block nor the hand-over at the thread's end.
TEST(Heap, ThreadsLetGoOfDestroyedHeaps) {
  constexpr int heapCount = 6;
  std::vector<QARHeap> heaps;
  std::vector<std::vector<void*>> blocks(heapCount);
  for (int h = 0; h < heapCount; ++h) {
    heaps.push_back(qarHeapCreate(0, 0, 0, nullptr));
    for (int i = 0; i < 40; ++i) blocks[h].push_back(qarHeapAllocate(heaps[h], 8 + (i % 4) * 104, 0));
  }
  std::mutex mutex;
  std::condition_variable changed;
  int phase = 0;
  QARHeap fresh = nullptr;
  std::vector<void*> freshBlocks;
  std::thread other([&] {
    for (int h = 0; h < heapCount; ++h)
      for (void* p : blocks[h]) qarHeapFree(heaps[h], p, 0);
    std::unique_lock<std::mutex> lock(mutex);
    phase = 1;
    changed.notify_all();
    changed.wait(lock, [&] { return phase == 2; });
    for (int i = 0; i < 40; ++i) {
      auto* p = static_cast<unsigned char*>(qarHeapAllocate(fresh, 8 + (i % 4) * 104, 0));
      std::memset(p, 0x3E, 8 + (i % 4) * 104);
      freshBlocks.push_back(p);
    }
    for (std::size_t i = 0; i < freshBlocks.size(); i += 2) qarHeapFree(fresh, freshBlocks[i], 0);
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return phase == 1; });
  }
  qarHeapDestroy(heaps[0]);
  fresh = qarHeapCreate(0, 0, 0, nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex);
    phase = 2;
  }
  changed.notify_all();
  other.join();
  for (std::size_t i = 1; i < freshBlocks.size(); i += 2) {
    EXPECT_EQ(qarHeapGetLength(fresh, freshBlocks[i]), 8 + (i % 4) * 104) << i;
    qarHeapFree(fresh, freshBlocks[i], 0);
  }
  EXPECT_EQ(qarVerifyHeapChain(fresh), 0u);
  EXPECT_EQ(Dump(fresh, 100), "");
  qarHeapDestroy(fresh);
  // The thread's frees went back when it ended.
  for (int h = 1; h < heapCount; ++h) {
    EXPECT_EQ(Dump(heaps[h], 100), "") << h;
    EXPECT_EQ(qarVerifyHeapChain(heaps[h]), 0u);
    qarHeapDestroy(heaps[h]);
  }
}

// The library's threads are the OS's own (Win32 threads on Windows): theirs too give their frees
// and cached blocks back as they end.
TEST(Heap, OsThreadsHandTheirBlocksBackAsTheyEnd) {
  ScopedHeap heap;
  struct Work {
    QARHeap heap;
    std::vector<void*> blocks;
  } work{heap.get(), {}};
  for (int i = 0; i < 10; ++i) work.blocks.push_back(qarHeapAllocate(heap.get(), 24 + i * 80, 0));
  std::uint32_t id = 0;
  platform::Handle thread = platform::CreateThread(
      0, 0,
      [](void* parameter) -> std::uint32_t {
        auto* w = static_cast<Work*>(parameter);
        for (void* p : w->blocks) qarHeapFree(w->heap, p, 0);
        // A block taken from the thread's own cache and freed again stays cached there.
        qarHeapFree(w->heap, qarHeapAllocate(w->heap, 24, 0), 0);
        return 0;
      },
      &work, &id);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(platform::WaitFor(thread, platform::waitForever));
  platform::CloseHandle(thread);
  EXPECT_EQ(Dump(heap.get(), 100), "");
  // Merged again: one block of most of the head fits without growing the heap.
  EXPECT_TRUE(InRange(qarHeapAllocate(heap.get(), 30000, 0), heap.get(), 0x10000));
}

TEST(Heap, GlobalHeapServesNullHeapArguments) {
  QARHeap global = qarGetGlobalHeap();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(qarGetGlobalHeap(), global);
  void* p = qarHeapAllocate(nullptr, 20, 0);
  EXPECT_EQ(qarHeapGetLength(global, p), 24u);
  EXPECT_EQ(qarHeapGetLength(nullptr, p), 24u);
  qarHeapFree(global, p, 0);
  EXPECT_EQ(qarHeapGetLength(nullptr, p), invalidLength);
  EXPECT_EQ(qarVerifyHeapChain(nullptr), 0u);
}

TEST(Heap, AllocatorWordsHoldTheCRuntime) {
  void* p = qar_stub_malloc(10);
  p = qar_stub_relloc(p, 100);
  ASSERT_NE(p, nullptr);
  qar_stub_free(p);
}

}  // namespace

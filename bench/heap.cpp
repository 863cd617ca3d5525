// Heap benchmark: one mixed workload (mostly 8 B - 4 KiB, a few blocks of 64 KiB and more,
// frees in random order, some reallocations) replayed through the library heap and through the
// C library's malloc, in the same run, single-threaded. Prints both throughputs and their ratio.
// Throughput is counted in processor time of the process, so a busy machine does not skew it.
//
//   bench_heap [operations] [live slots]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "runtime/QARHeap.h"
#include "runtime/QARLibrary.h"

namespace {

enum class Kind : unsigned char { allocate, free, reallocate };

struct Operation {
  Kind kind;
  std::uint32_t slot;
  std::uint32_t size;
};

std::uint32_t PickSize(std::mt19937& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  if (random() % 1000 < 2) return 65536 + random() % (192 * 1024);  // 0.2 %: 64-256 KiB
  // Log-uniform over 8 B - 4 KiB: small blocks dominate, as in string and object traffic.
  return static_cast<std::uint32_t>(std::exp(std::log(8.0) + unit(random) * (std::log(4096.0) - std::log(8.0))));
}

// The sequence both allocators replay: a slot is filled, then freed or reallocated later.
std::vector<Operation> MakeWorkload(std::size_t count, std::uint32_t slots) {
  std::mt19937 random(12345);
  std::vector<bool> used(slots, false);
  std::vector<Operation> operations;
  operations.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t slot = random() % slots;
    if (!used[slot]) {
      operations.push_back({Kind::allocate, slot, PickSize(random)});
      used[slot] = true;
    } else if (random() % 100 < 15) {
      operations.push_back({Kind::reallocate, slot, PickSize(random)});
    } else {
      operations.push_back({Kind::free, slot, 0});
      used[slot] = false;
    }
  }
  for (std::uint32_t slot = 0; slot < slots; ++slot)
    if (used[slot]) operations.push_back({Kind::free, slot, 0});
  return operations;
}

struct LibraryHeap {
  void* Allocate(std::uint32_t size) { return qarHeapAllocate(nullptr, size, 0); }
  void* Reallocate(void* p, std::uint32_t size) { return qarHeapReallocate(nullptr, p, size, 0); }
  void Free(void* p) { qarHeapFree(nullptr, p, 0); }
};

struct CLibraryHeap {
  void* Allocate(std::uint32_t size) { return std::malloc(size); }
  void* Reallocate(void* p, std::uint32_t size) { return std::realloc(p, size); }
  void Free(void* p) { std::free(p); }
};

// Replays the workload; every new block has its first bytes written, as a caller would.
template <typename Heap>
double Run(Heap heap, const std::vector<Operation>& operations, std::uint32_t slots) {
  std::vector<void*> live(slots, nullptr);
  const std::clock_t start = std::clock();
  for (const Operation& op : operations) {
    void*& p = live[op.slot];
    switch (op.kind) {
      case Kind::allocate:
        p = heap.Allocate(op.size);
        std::memset(p, 0x5A, std::min<std::uint32_t>(op.size, 16));
        break;
      case Kind::reallocate:
        p = heap.Reallocate(p, op.size);
        std::memset(p, 0xA5, std::min<std::uint32_t>(op.size, 16));
        break;
      case Kind::free:
        heap.Free(p);
        p = nullptr;
        break;
    }
  }
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  return static_cast<double>(operations.size()) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4000000;
  const std::uint32_t slots = argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 4096;
  bktInitializeLibrary();
  const std::vector<Operation> operations = MakeWorkload(count, slots);
  double library = 0, clibrary = 0;
  // Alternate the two and keep each one's best round, so neither pays for a cold start alone.
  for (int round = 0; round < 3; ++round) {
    library = std::max(library, Run(LibraryHeap{}, operations, slots));
    clibrary = std::max(clibrary, Run(CLibraryHeap{}, operations, slots));
  }
  std::printf("workload: %zu operations, %u live slots, 8 B - 4 KiB with 0.2%% of 64-256 KiB, 15%% reallocations\n",
              operations.size(), slots);
  std::printf("%-26s %10.2f Mops/s\n", "qarHeap (library heap)", library / 1e6);
  std::printf("%-26s %10.2f Mops/s\n", "glibc malloc", clibrary / 1e6);
  std::printf("%-26s %10.2f\n", "ratio library / glibc", library / clibrary);
  bktCloseLibrary();
  return 0;
}

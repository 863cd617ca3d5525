#pragma once
// A block of the library heap owned by one scope: allocated on construction (from the heap
// given, or the global heap), freed on destruction unless released. For a function that
// allocates and frees the same block, so that no way out of it forgets the free. Move-only;
// get() is null when the heap refused the memory. An empty holder (made without a size) is for
// an owner that takes its block later, by moving one in.
#include <cstdint>
#include <utility>

#include "runtime/QARHeap.h"

class HeapBuffer {
 public:
  HeapBuffer() = default;
  explicit HeapBuffer(std::uint32_t bytes, QARHeap heap = nullptr)
      : heap_(heap), block_(qarHeapAllocate(heap, bytes, 0)) {}
  ~HeapBuffer() { qarHeapFree(heap_, block_, 0); }
  HeapBuffer(HeapBuffer&& other) noexcept : heap_(other.heap_), block_(other.release()) {}
  HeapBuffer& operator=(HeapBuffer&& other) noexcept {
    if (this != &other) {
      qarHeapFree(heap_, block_, 0);
      heap_ = other.heap_;
      block_ = other.release();
    }
    return *this;
  }
  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;

  void* get() const { return block_; }
  // Hands the block to the caller, who frees it on the same heap.
  void* release() { return std::exchange(block_, nullptr); }

 private:
  QARHeap heap_ = nullptr;
  void* block_ = nullptr;
};

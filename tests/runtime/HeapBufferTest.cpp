#include "runtime/HeapBuffer.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

constexpr std::uint32_t notABlock = 0xFFFFFFFFu;

// The block lives exactly as long as its one owner, on the heap it came from; a release hands
// it over unfreed.
TEST(HeapBufferTest, TheBlockIsFreedOnceByItsLastOwner) {
  QARHeap heap = qarHeapCreate(0, 0, 0, nullptr);
  ASSERT_NE(heap, nullptr);
  void* block = nullptr;
  {
    HeapBuffer first(100, heap);
    block = first.get();
    ASSERT_NE(block, nullptr);
    EXPECT_GE(qarHeapGetLength(heap, block), 100u);
    HeapBuffer second = std::move(first);
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_EQ(second.get(), block);
    HeapBuffer third(8, heap);
    void* replaced = third.get();
    third = std::move(second);
    EXPECT_EQ(qarHeapGetLength(heap, replaced), notABlock);
    EXPECT_EQ(qarHeapGetLength(heap, block), qarHeapGetLength(heap, third.get()));
  }
  EXPECT_EQ(qarHeapGetLength(heap, block), notABlock);

  void* kept = HeapBuffer(16, heap).release();
  EXPECT_GE(qarHeapGetLength(heap, kept), 16u);
  qarHeapFree(heap, kept, 0);
  qarHeapDestroy(heap);
}

TEST(HeapBufferTest, ARefusedRequestHoldsNothing) {
  HeapBuffer refused(heapMaximumRequest + 1);
  EXPECT_EQ(refused.get(), nullptr);
}

}  // namespace

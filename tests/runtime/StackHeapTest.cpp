/*
 * Exercises a heap that works in stack order: Allocate moves the top up, Leave moves it back to an
 * earlier block, and Free empties the heap for reuse until Destroy ends it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "runtime/QARStackHeap.h"

namespace {

TEST(StackHeap, LeaveReleasesBackToAMark) {
  QARStackHeap stack = qarStackHeapCreate(0, 0);
  ASSERT_NE(stack, nullptr);
  void* a = qarStackHeapAllocate(stack, 10);
  void* b = qarStackHeapAllocate(stack, 1);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u);
  // The 10 bytes take a full 16-byte step, so b starts at a + 16.
  EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 16);
  qarStackHeapLeave(stack, b);
  EXPECT_EQ(qarStackHeapAllocate(stack, 5), b);
  // Addresses outside the used bytes or off the 16-byte grid are ignored.
  qarStackHeapLeave(stack, static_cast<char*>(a) + 8);
  int local = 0;
  qarStackHeapLeave(stack, &local);
  // The 5 bytes at b used 16, so b + 16 shows that neither ignored Leave moved the top.
  EXPECT_EQ(qarStackHeapAllocate(stack, 16), static_cast<char*>(b) + 16);
  qarStackHeapLeave(stack, a);
  EXPECT_EQ(qarStackHeapAllocate(stack, 16), a);
  qarStackHeapDestroy(stack);
  qarStackHeapDestroy(nullptr);
}

TEST(StackHeap, GrowsByChunksAndFreeKeepsTheFirst) {
  QARStackHeap stack = qarStackHeapCreate(4096, 8192);
  // The first chunk holds 4096 - 32 bytes.
  void* first = qarStackHeapAllocate(stack, 4064);
  void* second = qarStackHeapAllocate(stack, 16);
  EXPECT_NE(static_cast<char*>(second), static_cast<char*>(first) + 4064);
  auto* big = static_cast<char*>(qarStackHeapAllocate(stack, 100000));
  ASSERT_NE(big, nullptr);
  std::memset(big, 1, 100000);
  qarStackHeapFree(stack);
  EXPECT_EQ(qarStackHeapAllocate(stack, 32), first);
  // Adding the 32 bytes of chunk overhead to this size would wrap to 16 in 32 bits.
  EXPECT_EQ(qarStackHeapAllocate(stack, 0xFFFFFFF0u), nullptr);
  qarStackHeapDestroy(stack);
}

}  // namespace

/*
 * Keeps a growable block of pointers whose count is separate from its capacity. Add calls SetSize
 * when the block is full, and the insert methods call it before they shift anything, so a refusal
 * leaves the contents as they were. AllocBuffer and FreeBuffer change the block without touching
 * the count.
 */
#include "text/EPtrArray.h"

#include <cstring>

#include "runtime/QARHeap.h"

QAR_IMPLEMENT_CLASS(EPtrArray, "EPtrArray", QARObject)

namespace {

// The most slots one block of the heap can hold.
constexpr std::uint32_t maximumSlots = 0x3FFFFFF0u / sizeof(void*);

}  // namespace

EPtrArray::~EPtrArray() { qarHeapFree(nullptr, slots_, 0); }

bool EPtrArray::AllocBuffer(std::uint32_t n) {
  if (n > maximumSlots) return false;
  void* fresh = qarHeapReallocate(nullptr, slots_, static_cast<std::uint32_t>(n * sizeof(void*)), 0);
  if (fresh == nullptr) return false;
  slots_ = static_cast<void**>(fresh);
  capacity_ = n;
  return true;
}

// The count should already be 0, as in EObjArray::RemoveAll, since GetAt checks the count and not
// the slots pointer.
void EPtrArray::FreeBuffer() {
  qarHeapFree(nullptr, slots_, 0);
  slots_ = nullptr;
  capacity_ = 0;
}

bool EPtrArray::SetSize(std::uint32_t n) {
  std::uint32_t step = growthStep_;
  if (step == 0) step = count_ / 2 > 0 ? count_ / 2 : 1;
  if (slots_ == nullptr || capacity_ < n) {
    // The size is the next multiple of the step above n: with 10 elements and growth step 0, step
    // is 5 and n = 11 gives 11 + 5 - 1 = 15.
    std::uint64_t size = std::uint64_t{n} + step - n % step;
    if (size > maximumSlots || !AllocBuffer(static_cast<std::uint32_t>(size))) return false;
  }
  // Slots of removed elements may still hold old pointers, so they are cleared when the count
  // takes them in again.
  for (std::uint32_t i = count_; i < n; ++i) slots_[i] = nullptr;
  count_ = n;
  return true;
}

std::int32_t EPtrArray::Add(void* p) {
  if (count_ < capacity_) {
    slots_[count_] = p;
    return static_cast<std::int32_t>(count_++);
  }
  if (count_ >= maximumSlots || !SetSize(count_ + 1)) return -1;
  slots_[count_ - 1] = p;
  return static_cast<std::int32_t>(count_ - 1);
}

bool EPtrArray::InsertAt(std::uint32_t index, void* p) {
  std::uint32_t old = count_;
  if (index < old) {
    if (!SetSize(old + 1)) return false;
    std::memmove(slots_ + index + 1, slots_ + index, (old - index) * sizeof(void*));
  } else if (index >= maximumSlots || !SetSize(index + 1)) {
    return false;
  }
  slots_[index] = p;
  return true;
}

void EPtrArray::RemoveAt(std::uint32_t index, std::uint32_t count) {
  if (index >= count_) return;
  if (count > count_ - index) count = count_ - index;
  if (count == 0) return;
  std::memmove(slots_ + index, slots_ + index + count, (count_ - index - count) * sizeof(void*));
  // The count only falls here, so SetSize keeps the block and cannot fail.
  SetSize(count_ - count);
}

bool EPtrArray::InsertArray(std::uint32_t index, const EPtrArray& other, std::uint32_t first, std::int32_t count) {
  if (first >= other.count_) return true;
  std::uint32_t n = other.count_ - first;
  if (count >= 0 && static_cast<std::uint32_t>(count) < n) n = static_cast<std::uint32_t>(count);
  if (n == 0) return true;
  std::uint32_t old = count_;
  // An index beyond the end leaves null pointers in the gap, as InsertAt does.
  std::uint64_t size = std::uint64_t{index > old ? index : old} + n;
  if (size >= maximumSlots || !SetSize(static_cast<std::uint32_t>(size))) return false;
  if (index < old) std::memmove(slots_ + index + n, slots_ + index, (old - index) * sizeof(void*));
  for (std::uint32_t k = 0; k < n; ++k) {
    // Inserting from the array itself: the source pointers above the index have moved up.
    std::uint32_t source = first + k;
    // Inserting A B C into itself at 1 moves B and C to 4 and 5, so sources 1 and 2 become 4 and 5
    // and the result is A A B C B C.
    if (&other == this && source >= index) source += n;
    slots_[index + k] = other.slots_[source];
  }
  return true;
}

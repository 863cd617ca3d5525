#pragma once
// Growable arrays of pointers: EPtrArray holds untyped pointers, EPtrObjArray<T> typed ones, and
// EObjArray<T> owns its elements and deletes them. All of them answer the EPtrArray record.
#include <cstdint>

#include "runtime/QARObject.h"

class EPtrArray : public QARObject {
  QAR_DECLARE_CLASS()

 public:
  EPtrArray() = default;
  // Releases the slots only; the elements are not deleted.
  ~EPtrArray() override;
  EPtrArray(const EPtrArray&) = delete;
  EPtrArray& operator=(const EPtrArray&) = delete;

  // Resizes the slots to n pointers, keeping their contents; false when memory is refused.
  virtual bool AllocBuffer(std::uint32_t n);
  // Releases the slots; the count is left to the caller.
  virtual void FreeBuffer();

  // Sets the count to n; new slots hold null. Grows by the growth step, or by half the count
  // (at least 1) when the step is 0, so the capacity always ends above n.
  bool SetSize(std::uint32_t n);
  // Appends p; returns its index, or -1 when memory is refused.
  std::int32_t Add(void* p);
  // Stores p at `index`, moving the following elements up; an index beyond the end leaves
  // null pointers in the gap.
  bool InsertAt(std::uint32_t index, void* p);
  // Removes up to `count` elements from `index` without deleting them.
  void RemoveAt(std::uint32_t index, std::uint32_t count = 1);
  // Inserts `count` pointers of `other` from `first` (-1: all of them) at `index`; the pointers
  // are shared, not copied.
  bool InsertArray(std::uint32_t index, const EPtrArray& other, std::uint32_t first = 0, std::int32_t count = -1);

  // The pointer at `index`, or null beyond the count.
  void* GetAt(std::uint32_t index) const { return index < count_ ? slots_[index] : nullptr; }
  void* operator[](std::uint32_t index) const { return GetAt(index); }
  // Replaces the pointer at `index` within the count.
  void SetAt(std::uint32_t index, void* p) {
    if (index < count_) slots_[index] = p;
  }
  std::uint32_t GetCount() const { return count_; }
  std::uint32_t GetCapacity() const { return capacity_; }
  std::uint32_t GetGrowthStep() const { return growthStep_; }
  void SetGrowthStep(std::uint32_t step) { growthStep_ = step; }

 protected:
  void** slots_ = nullptr;
  std::uint32_t count_ = 0;
  std::uint32_t capacity_ = 0;
  std::uint32_t growthStep_ = 0;  // 0: half the count, at least 1
};

// Pointers to T; the elements are not owned.
template <typename T>
class EPtrObjArray : public EPtrArray {
 public:
  std::int32_t Add(T* p) { return EPtrArray::Add(p); }
  bool InsertAt(std::uint32_t index, T* p) { return EPtrArray::InsertAt(index, p); }
  T* GetAt(std::uint32_t index) const { return static_cast<T*>(EPtrArray::GetAt(index)); }
  T* operator[](std::uint32_t index) const { return GetAt(index); }
  void SetAt(std::uint32_t index, T* p) { EPtrArray::SetAt(index, p); }
};

// Pointers to T that the array owns: RemoveAll and the destructor delete them.
template <typename T>
class EObjArray : public EPtrObjArray<T> {
 public:
  ~EObjArray() override { RemoveAll(); }

  // Deletes every element, last first. Each element leaves the array before it is deleted, so
  // an element whose destructor removes others from this array is tolerated.
  void RemoveAll() {
    while (this->count_ != 0) {
      T* element = static_cast<T*>(this->slots_[--this->count_]);
      delete element;
    }
    this->FreeBuffer();
  }
};

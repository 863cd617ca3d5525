/*
 * Answers class questions by walking the chain of static class records, and places library objects
 * on the global heap.
 */
#include "runtime/QARObject.h"

#include "runtime/QARHeap.h"

const QARClassRecord QARObject::classRecord = {"QARObject", nullptr};

QARObject::~QARObject() = default;

const QARClassRecord* QARObject::GetClassRecord() const { return &classRecord; }

const char* QARObject::GetClassName() const { return GetClassRecord()->className; }

bool QARObject::IsDerivedFrom(const QARClassRecord* record) const {
  // Records are compared by address, never by name; the walk ends after QARObject, whose base is
  // null.
  for (const QARClassRecord* r = GetClassRecord(); r != nullptr; r = r->base)
    if (r == record) return true;
  return false;
}

QARObject* QARObject::DynamicCast(const QARClassRecord* record) { return IsDerivedFrom(record) ? this : nullptr; }

void* QARObject::operator new(std::size_t bytes) noexcept {
  // Because this operator is noexcept, a null return makes the new expression skip the
  // constructor.
  return qarHeapAllocate(nullptr, static_cast<std::uint32_t>(bytes), 0);
}

void QARObject::operator delete(void* address) noexcept { qarHeapFree(nullptr, address, 0); }

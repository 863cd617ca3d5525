#pragma once
// Root of every library class: run-time class identity through static class records, and
// creation on the library's global heap.
#include <cstddef>

// One static, read-only record per declared class: its name (with "::" before a nested or
// namespaced name) and its base's record, null only for QARObject.
struct QARClassRecord {
  const char* className;
  const QARClassRecord* base;
};

class QARObject {
 public:
  QARObject() = default;
  virtual ~QARObject();

  virtual const QARClassRecord* GetClassRecord() const;
  virtual const char* GetClassName() const;
  // True when `record` is this class's own or that of any base up to QARObject.
  virtual bool IsDerivedFrom(const QARClassRecord* record) const;
  // The object itself when IsDerivedFrom(record), else null.
  virtual QARObject* DynamicCast(const QARClassRecord* record);

  // Library objects live on the global heap; a refused allocation yields a null object.
  static void* operator new(std::size_t bytes) noexcept;
  static void operator delete(void* address) noexcept;

  static const QARClassRecord classRecord;
};

// Declares a class's own record; a class without it answers with its nearest declaring base's.
#define QAR_DECLARE_CLASS()                \
 public:                                   \
  static const QARClassRecord classRecord; \
  const QARClassRecord* GetClassRecord() const override;

// Defines the record of `Class`, named `name`, with base `Base`.
#define QAR_IMPLEMENT_CLASS(Class, name, Base)                          \
  const QARClassRecord Class::classRecord = {name, &Base::classRecord}; \
  const QARClassRecord* Class::GetClassRecord() const { return &classRecord; }

// Typed form of DynamicCast: the object as a T, or null.
template <typename T>
T* QARDynamicCast(QARObject* object) {
  return object != nullptr && object->IsDerivedFrom(&T::classRecord) ? static_cast<T*>(object) : nullptr;
}

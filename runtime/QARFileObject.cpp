/*
 * Default operations for files that implement only the 32-bit calls: the 64-bit ones forward to
 * those.
 */
#include "runtime/QARFileObject.h"

QAR_IMPLEMENT_CLASS(QARFileObject, "QARFileObject", QARObject)

QARError QARFileObject::SetEndOfFile() { return resultFailure; }

std::uint64_t QARFileObject::GetLength64() { return GetLength(); }

std::uint64_t QARFileObject::Seek64(std::int64_t distance, std::uint32_t origin) {
  return Seek(static_cast<std::int32_t>(static_cast<std::uint32_t>(distance)), origin);
}

std::uint64_t QARFileObject::GetPosition64() { return GetPosition(); }

QARFileObject* QARFileObject::OpenRelative(const char16_t* name, std::uint32_t mode) {
  // Climbs from parent to parent until one overrides this; without a parent the result is null.
  return parent_ != nullptr ? parent_->OpenRelative(name, mode) : nullptr;
}

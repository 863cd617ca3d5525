/*
 * Closes the owned handle at most once, because Close clears it after closing.
 */
#include "runtime/QARSyncObject.h"

QAR_IMPLEMENT_CLASS(QARSyncObject, "QARSyncObject", QARObject)

QARSyncObject::~QARSyncObject() { QARSyncObject::Close(); }

void QARSyncObject::Close() {
  if (handle_ == nullptr) return;
  platform::CloseHandle(handle_);
  handle_ = nullptr;
}

#pragma once
// A library object that owns one OS waitable handle and closes it when it is destroyed.
#include "platform/Thread.h"
#include "runtime/QARObject.h"

class QARSyncObject : public QARObject {
  QAR_DECLARE_CLASS()

 public:
  QARSyncObject() = default;
  ~QARSyncObject() override;
  QARSyncObject(const QARSyncObject&) = delete;
  QARSyncObject& operator=(const QARSyncObject&) = delete;

  // Closes the handle, if any, and forgets it.
  virtual void Close();

  platform::Handle GetHandle() const { return handle_; }

 protected:
  platform::Handle handle_ = nullptr;
};

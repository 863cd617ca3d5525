#pragma once
// A synchronisation object whose handle is an event.
#include <cstdint>

#include "runtime/QARError.h"
#include "runtime/QARSyncObject.h"

class QAREventObject : public QARSyncObject {
  QAR_DECLARE_CLASS()

 public:
  // Creates an unnamed event in place of the one held; 1 when the OS refuses.
  QARError Create(bool manualReset, bool signalled);
  QARError Set() { return platform::SetEvent(handle_) ? resultSuccess : resultFailure; }
  QARError Reset() { return platform::ResetEvent(handle_) ? resultSuccess : resultFailure; }
  // True when the event is (or becomes) signalled within `milliseconds`.
  bool Wait(std::uint32_t milliseconds) { return handle_ != nullptr && platform::WaitFor(handle_, milliseconds); }
};

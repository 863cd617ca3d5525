#pragma once
// A worker thread with a message queue. Its body is a callback or, without one, a message loop
// that hands every message to DispatchThreadMessage until the quit message arrives.
//
// Stopping is the owner's task: PostQuit (or the callback returns), Wait, then Close. Close
// neither stops nor waits for the thread, so the object must outlive it.
#include <cstdint>

#include "platform/Thread.h"
#include "runtime/QAREventObject.h"
#include "runtime/QARSyncObject.h"

class QARThread;
using QARThreadCallback = std::uint32_t (*)(QARThread* thread, std::uintptr_t argument);

class QARThread : public QARSyncObject {
  QAR_DECLARE_CLASS()

 public:
  QARThread() = default;
  ~QARThread() override;

  // Closes the start event and the thread handle and forgets the callback.
  void Close() override;
  // Starts the thread and returns once its message queue exists (or it has already ended).
  // 1 when a thread handle is still held or the thread cannot be created. `flags` must not ask
  // for a suspended thread: Start would wait for it forever.
  virtual QARError Start(std::uint32_t stackSize, std::uint32_t flags, QARThreadCallback callback,
                         std::uintptr_t argument);
  // Called on the new thread first and last; they do nothing here.
  virtual void OnThreadStart();
  virtual void OnThreadEnd();
  // The body without a callback: the message loop; returns 0 after the quit message.
  virtual std::uint32_t Run();
  virtual void DispatchThreadMessage(const platform::ThreadMessage& message);

  std::uint32_t GetThreadId() const { return threadId_; }
  // Owner side: queue a message or the quit message for the thread; false without a thread.
  bool Post(std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
  bool PostQuit() { return Post(platform::quitMessage); }
  // True when the thread has ended within `milliseconds`.
  bool Wait(std::uint32_t milliseconds) { return handle_ != nullptr && platform::WaitFor(handle_, milliseconds); }
  // The exit code of the ended thread; false while it runs or when there is none.
  bool GetExitCode(std::uint32_t* code) const {
    return handle_ != nullptr && platform::GetThreadExitCode(handle_, code);
  }

 private:
  static std::uint32_t Body(void* thread);

  QAREventObject startEvent_;  // manual reset; signalled once the queue exists
  std::uint32_t threadId_ = 0;
  QARThreadCallback callback_ = nullptr;
  std::uintptr_t argument_ = 0;
};

#include "runtime/QARThread.h"

// A thread is not a QARSyncObject by its class record, although it is one by its C++ base.
QAR_IMPLEMENT_CLASS(QARThread, "QARThread", QARObject)

QARThread::~QARThread() { QARThread::Close(); }

void QARThread::Close() {
  startEvent_.Close();
  callback_ = nullptr;
  QARSyncObject::Close();
}

QARError QARThread::Start(std::uint32_t stackSize, std::uint32_t flags, QARThreadCallback callback,
                          std::uintptr_t argument) {
  if (handle_ != nullptr) return resultFailure;
  callback_ = callback;
  argument_ = argument;
  if (startEvent_.Create(true, false) != resultSuccess) return resultFailure;
  handle_ = platform::CreateThread(stackSize, flags, Body, this, &threadId_);
  if (handle_ == nullptr) {
    startEvent_.Close();
    return resultFailure;
  }
  // Until the event, a message posted to the thread could find no queue to go to.
  const platform::Handle either[2] = {startEvent_.GetHandle(), handle_};
  platform::WaitForAny(either, 2, platform::waitForever);
  return resultSuccess;
}

std::uint32_t QARThread::Body(void* parameter) {
  auto* thread = static_cast<QARThread*>(parameter);
  thread->OnThreadStart();
  platform::EnsureMessageQueue();
  // Read before the owner is released: from then on it may Close the object.
  const QARThreadCallback callback = thread->callback_;
  const std::uintptr_t argument = thread->argument_;
  if (thread->startEvent_.GetHandle() != nullptr) thread->startEvent_.Set();
  const std::uint32_t result = callback != nullptr ? callback(thread, argument) : thread->Run();
  thread->OnThreadEnd();
  return result;
}

void QARThread::OnThreadStart() {}

void QARThread::OnThreadEnd() {}

std::uint32_t QARThread::Run() {
  platform::ThreadMessage message;
  while (platform::GetThreadMessage(&message)) DispatchThreadMessage(message);
  return 0;
}

void QARThread::DispatchThreadMessage(const platform::ThreadMessage& message) {
  platform::DispatchThreadMessage(message);
}

bool QARThread::Post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  return handle_ != nullptr && platform::PostToThread(threadId_, message, wParam, lParam);
}

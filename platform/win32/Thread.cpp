// Threads, events and thread message queues on Windows.
#include <windows.h>

#include <new>

#include "platform/Thread.h"

namespace platform {

namespace {

// Allocated by CreateThread and freed by Trampoline, or by CreateThread itself when no thread was
// made.
struct Start {
  ThreadEntry entry;
  void* parameter;
};

DWORD WINAPI Trampoline(LPVOID start) {
  // Copied so that the block is freed before entry runs, which may end the thread without
  // returning.
  const Start copy = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  return copy.entry(copy.parameter);
}

// Fiber-local storage calls its callback with the slot's value as a thread ends, after the C++
// run-time may already have released the thread's own variables.
ThreadEndCallback threadEndCallback = nullptr;

void WINAPI ThreadEnds(void* value) {
  if (value != nullptr) threadEndCallback(value);
}

}  // namespace

// The first call fixes the slot and the callback for the whole process. Later calls only store the
// calling thread's value, and their callback argument is ignored.
bool SetThreadEndValue(ThreadEndCallback callback, void* value) {
  static const DWORD slot = [callback] {
    threadEndCallback = callback;
    return ::FlsAlloc(ThreadEnds);
  }();
  return slot != FLS_OUT_OF_INDEXES && ::FlsSetValue(slot, value) != FALSE;
}

void CloseHandle(Handle handle) {
  // Without the leading colons this would call itself.
  if (handle != nullptr) ::CloseHandle(handle);
}

Handle CreateEventObject(bool manualReset, bool signalled) {
  return ::CreateEventA(nullptr, manualReset ? TRUE : FALSE, signalled ? TRUE : FALSE, nullptr);
}

bool SetEvent(Handle event) { return ::SetEvent(event) != FALSE; }

bool ResetEvent(Handle event) { return ::ResetEvent(event) != FALSE; }

int WaitForAny(const Handle* handles, std::uint32_t count, std::uint32_t milliseconds) {
  const DWORD result = ::WaitForMultipleObjects(count, handles, FALSE, milliseconds);
  // With two handles, results 0 and 1 are the index of a signalled one; a timeout (258) or a
  // failure lies outside that range and gives -1.
  return result < WAIT_OBJECT_0 + count ? static_cast<int>(result - WAIT_OBJECT_0) : -1;
}

Handle CreateThread(std::size_t stackSize, std::uint32_t flags, ThreadEntry entry, void* parameter,
                    std::uint32_t* threadId) {
  auto* start = new (std::nothrow) Start{entry, parameter};
  if (start == nullptr) return nullptr;
  DWORD id = 0;
  HANDLE thread = ::CreateThread(nullptr, stackSize, Trampoline, start, flags, &id);
  if (thread == nullptr) {
    delete start;
    return nullptr;
  }
  *threadId = id;
  return thread;
}

bool GetThreadExitCode(Handle thread, std::uint32_t* code) {
  DWORD exitCode = 0;
  // False covers a failed query as well as a thread still running; code is then left untouched.
  if (!::GetExitCodeThread(thread, &exitCode) || exitCode == STILL_ACTIVE) return false;
  *code = exitCode;
  return true;
}

// The system gives a thread its message queue on a call such as this one; posting to a thread
// without a queue fails.
void EnsureMessageQueue() {
  MSG msg;
  ::PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
}

bool GetThreadMessage(ThreadMessage* message) {
  MSG msg;
  // GetMessageA returns 0 for WM_QUIT and -1 for an error; both become false here.
  if (::GetMessageA(&msg, nullptr, 0, 0) <= 0) return false;
  *message = {msg.hwnd, msg.message, msg.wParam, msg.lParam, msg.time, msg.pt.x, msg.pt.y};
  return true;
}

bool PostToThread(std::uint32_t threadId, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  return ::PostThreadMessageA(threadId, message, wParam, lParam) != FALSE;
}

// Rebuilds the MSG that GetThreadMessage took apart, field by field.
void DispatchThreadMessage(const ThreadMessage& message) {
  MSG msg{};
  msg.hwnd = static_cast<HWND>(message.window);
  msg.message = message.message;
  msg.wParam = message.wParam;
  msg.lParam = message.lParam;
  msg.time = message.time;
  msg.pt.x = message.x;
  msg.pt.y = message.y;
  ::TranslateMessage(&msg);
  ::DispatchMessageA(&msg);
}

}  // namespace platform

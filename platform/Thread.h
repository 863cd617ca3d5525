#pragma once
// Threads, events and thread message queues. Handles are the OS's on Windows and objects of
// our own elsewhere; either way a handle is closed exactly once by CloseHandle.
#include <cstddef>
#include <cstdint>

namespace platform {

using Handle = void*;

inline constexpr std::uint32_t waitForever = 0xFFFFFFFFu;

void CloseHandle(Handle handle);

// An unnamed event; null when the OS refuses.
Handle CreateEventObject(bool manualReset, bool signalled);
bool SetEvent(Handle event);
bool ResetEvent(Handle event);

// Waits until one of `count` handles (events, threads) is signalled and returns its index, or
// -1 on time-out or failure. An auto-reset event that ends the wait is reset by it. A thread is
// signalled once it has ended.
int WaitForAny(const Handle* handles, std::uint32_t count, std::uint32_t milliseconds);
inline bool WaitFor(Handle handle, std::uint32_t milliseconds) { return WaitForAny(&handle, 1, milliseconds) == 0; }

using ThreadEntry = std::uint32_t (*)(void* parameter);
// Starts `entry(parameter)` on a new thread (stack size 0: the default; flags are the Windows
// creation flags, ignored elsewhere) and stores its id; null when the OS refuses.
Handle CreateThread(std::size_t stackSize, std::uint32_t flags, ThreadEntry entry, void* parameter,
                    std::uint32_t* threadId);
// Calls `callback(value)` on the calling thread as it ends, threads the library did not start
// included; the value replaces one the thread set before, and a null value cancels the call. The
// callback reads no thread-local variable of its own: the C++ run-time may have released them.
// One callback serves the process; false when the OS refuses.
using ThreadEndCallback = void (*)(void* value);
bool SetThreadEndValue(ThreadEndCallback callback, void* value);

// The exit code of an ended thread; false while it runs.
bool GetThreadExitCode(Handle thread, std::uint32_t* code);

// A message of a thread's queue, with the fields of a Windows message.
struct ThreadMessage {
  void* window;
  std::uint32_t message;
  std::uintptr_t wParam;
  std::intptr_t lParam;
  std::uint32_t time;
  std::int32_t x, y;
};

inline constexpr std::uint32_t quitMessage = 0x0012;
inline constexpr std::uint32_t userMessage = 0x0400;

// Gives the calling thread its message queue, so that messages posted to it are kept.
void EnsureMessageQueue();
// Waits for the next message of the calling thread; false for the quit message or on failure.
bool GetThreadMessage(ThreadMessage* message);
// Queues a message for a thread; false when the thread has no queue.
bool PostToThread(std::uint32_t threadId, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
// Translates and dispatches a message to its window procedure (nothing for thread messages
// outside Windows, where no windows exist).
void DispatchThreadMessage(const ThreadMessage& message);

}  // namespace platform

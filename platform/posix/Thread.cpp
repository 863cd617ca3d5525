// Threads, events and thread message queues on POSIX systems. Handles are reference-counted
// objects of our own; every wait and every queue goes through one lock and one condition, which
// is plenty for the few threads the library starts.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>

#include "platform/Fault.h"
#include "platform/Thread.h"

namespace platform {

namespace {

struct WaitObject {
  int references = 1;
  bool signalled = false;
  bool manualReset = true;
  bool thread = false;
  std::uint32_t exitCode = 0;
};

struct Shared {
  std::mutex lock;
  std::condition_variable changed;
  std::map<std::uint32_t, std::deque<ThreadMessage>> queues;
};

// Never destroyed: threads may still use it while the process ends.
Shared& State() {
  static Shared* shared = new Shared;
  return *shared;
}

// Drops one reference; the caller holds the lock.
void Release(WaitObject* object) {
  if (--object->references == 0) delete object;
}

// Lives on the creator's stack until the new thread has reported its id.
struct Start {
  ThreadEntry entry;
  void* parameter;
  WaitObject* object;
  std::uint32_t id;
  bool running;
};

// The thread-end hook: a key whose destructor gets the thread's value as the thread ends.
pthread_key_t threadEndKey;
ThreadEndCallback threadEndCallback = nullptr;
std::atomic<bool> threadEndKeyReady{false};

// Runs the calling thread's end hook now, as Windows has run it by the time a thread's handle is
// signalled; the key's destructor then has nothing left to do.
void RunThreadEnd() {
  if (!threadEndKeyReady.load(std::memory_order_acquire)) return;
  void* value = pthread_getspecific(threadEndKey);
  if (value == nullptr) return;
  pthread_setspecific(threadEndKey, nullptr);
  threadEndCallback(value);
}

void* Trampoline(void* argument) {
  auto* start = static_cast<Start*>(argument);
  const ThreadEntry entry = start->entry;
  void* const parameter = start->parameter;
  WaitObject* const object = start->object;
  const std::uint32_t id = CurrentThreadId();
  Shared& shared = State();
  {
    std::lock_guard guard(shared.lock);
    start->id = id;
    start->running = true;
    shared.changed.notify_all();
  }
  const std::uint32_t code = entry(parameter);
  RunThreadEnd();
  std::lock_guard guard(shared.lock);
  shared.queues.erase(id);
  object->exitCode = code;
  object->signalled = true;
  Release(object);
  shared.changed.notify_all();
  return nullptr;
}

}  // namespace

bool SetThreadEndValue(ThreadEndCallback callback, void* value) {
  static const bool created = [callback] {
    threadEndCallback = callback;
    return pthread_key_create(&threadEndKey, callback) == 0;
  }();
  if (created) threadEndKeyReady.store(true, std::memory_order_release);
  return created && pthread_setspecific(threadEndKey, value) == 0;
}

void CloseHandle(Handle handle) {
  if (handle == nullptr) return;
  std::lock_guard guard(State().lock);
  Release(static_cast<WaitObject*>(handle));
}

Handle CreateEventObject(bool manualReset, bool signalled) {
  auto* event = new (std::nothrow) WaitObject;
  if (event == nullptr) return nullptr;
  event->manualReset = manualReset;
  event->signalled = signalled;
  return event;
}

bool SetEvent(Handle event) {
  if (event == nullptr) return false;
  Shared& shared = State();
  std::lock_guard guard(shared.lock);
  static_cast<WaitObject*>(event)->signalled = true;
  shared.changed.notify_all();
  return true;
}

bool ResetEvent(Handle event) {
  if (event == nullptr) return false;
  std::lock_guard guard(State().lock);
  static_cast<WaitObject*>(event)->signalled = false;
  return true;
}

int WaitForAny(const Handle* handles, std::uint32_t count, std::uint32_t milliseconds) {
  for (std::uint32_t i = 0; i < count; ++i)
    if (handles[i] == nullptr) return -1;
  const auto signalled = [handles, count]() -> int {
    for (std::uint32_t i = 0; i < count; ++i) {
      auto* object = static_cast<WaitObject*>(handles[i]);
      if (!object->signalled) continue;
      if (!object->manualReset) object->signalled = false;
      return static_cast<int>(i);
    }
    return -1;
  };
  Shared& shared = State();
  std::unique_lock guard(shared.lock);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const int index = signalled();
    if (index >= 0) return index;
    if (milliseconds == waitForever) shared.changed.wait(guard);
    else if (shared.changed.wait_until(guard, deadline) == std::cv_status::timeout) return signalled();
  }
}

Handle CreateThread(std::size_t stackSize, std::uint32_t, ThreadEntry entry, void* parameter, std::uint32_t* threadId) {
  auto* object = new (std::nothrow) WaitObject;
  if (object == nullptr) return nullptr;
  object->thread = true;
  object->references = 2;  // the creator's handle and the running thread
  Start start{entry, parameter, object, 0, false};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stackSize > 0) {
    const auto least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    pthread_attr_setstacksize(&attributes, stackSize < least ? least : stackSize);
  }
  pthread_t thread;
  const int failed = pthread_create(&thread, &attributes, Trampoline, &start);
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    delete object;
    return nullptr;
  }
  // The id is the OS's, known only once the thread runs.
  Shared& shared = State();
  std::unique_lock guard(shared.lock);
  shared.changed.wait(guard, [&start] { return start.running; });
  *threadId = start.id;
  return object;
}

bool GetThreadExitCode(Handle thread, std::uint32_t* code) {
  if (thread == nullptr) return false;
  std::lock_guard guard(State().lock);
  auto* object = static_cast<WaitObject*>(thread);
  if (!object->thread || !object->signalled) return false;
  *code = object->exitCode;
  return true;
}

void EnsureMessageQueue() {
  const std::uint32_t id = CurrentThreadId();
  std::lock_guard guard(State().lock);
  State().queues[id];
}

bool GetThreadMessage(ThreadMessage* message) {
  const std::uint32_t id = CurrentThreadId();
  Shared& shared = State();
  std::unique_lock guard(shared.lock);
  std::deque<ThreadMessage>& queue = shared.queues[id];
  shared.changed.wait(guard, [&queue] { return !queue.empty(); });
  *message = queue.front();
  queue.pop_front();
  return message->message != quitMessage;
}

bool PostToThread(std::uint32_t threadId, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  Shared& shared = State();
  std::lock_guard guard(shared.lock);
  auto queue = shared.queues.find(threadId);
  if (queue == shared.queues.end()) return false;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  queue->second.push_back(
      {nullptr, message, wParam, lParam,
       static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()), 0, 0});
  shared.changed.notify_all();
  return true;
}

void DispatchThreadMessage(const ThreadMessage&) {}

}  // namespace platform

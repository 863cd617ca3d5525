// Locks, condition variables and the steady clock on Windows: slim reader/writer locks taken
// exclusively, the system's condition variables and the performance counter.
#include <windows.h>

#include <atomic>

#include "platform/Sync.h"

namespace platform {

namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

SRWLOCK* Slim(void*& state) { return reinterpret_cast<SRWLOCK*>(&state); }

std::atomic_ref<std::uint32_t> Owner(std::uint32_t& owner) { return std::atomic_ref<std::uint32_t>(owner); }

}  // namespace

void Mutex::lock() { ::AcquireSRWLockExclusive(Slim(state_)); }

bool Mutex::try_lock() { return ::TryAcquireSRWLockExclusive(Slim(state_)) != FALSE; }

void Mutex::unlock() { ::ReleaseSRWLockExclusive(Slim(state_)); }

// Only the holder ever finds its own id in owner_, so the look needs no ordering.
void RecursiveMutex::lock() {
  const std::uint32_t self = ::GetCurrentThreadId();
  if (Owner(owner_).load(std::memory_order_relaxed) != self) {
    inner_.lock();
    Owner(owner_).store(self, std::memory_order_relaxed);
  }
  ++depth_;
}

bool RecursiveMutex::try_lock() {
  const std::uint32_t self = ::GetCurrentThreadId();
  if (Owner(owner_).load(std::memory_order_relaxed) != self) {
    if (!inner_.try_lock()) return false;
    Owner(owner_).store(self, std::memory_order_relaxed);
  }
  ++depth_;
  return true;
}

void RecursiveMutex::unlock() {
  if (--depth_ != 0) return;
  Owner(owner_).store(0, std::memory_order_relaxed);
  inner_.unlock();
}

void Condition::wait(std::unique_lock<Mutex>& lock) {
  ::SleepConditionVariableSRW(reinterpret_cast<CONDITION_VARIABLE*>(&state_), Slim(lock.mutex()->state_), INFINITE, 0);
}

void Condition::notify_one() { ::WakeConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(&state_)); }

void Condition::notify_all() { ::WakeAllConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(&state_)); }

SteadyClock::time_point SteadyClock::now() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return static_cast<std::int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  // Whole seconds and the remainder apart, so that the product does not overflow.
  const std::int64_t ticks = counter.QuadPart;
  const std::int64_t nanoseconds =
      ticks / frequency * 1000000000 + ticks % frequency * 1000000000 / frequency;
  return time_point(duration(nanoseconds));
}

void SleepMilliseconds(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

}  // namespace platform

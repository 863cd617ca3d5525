#pragma once
// Locks, condition variables and a steady clock for the library's own use. Elsewhere they are
// the standard library's; on Windows they sit directly on the system's slim locks, condition
// variables and performance counter, so that a program built on them needs no POSIX thread layer
// beneath the C++ library (the installer stub links none). Each lock meets the standard's
// lockable requirements, so std::lock_guard and std::unique_lock take it as they take a mutex.
#include <chrono>
#include <cstdint>
#include <mutex>

#if !defined(_WIN32)
#include <condition_variable>
#endif

namespace platform {

#if defined(_WIN32)

// A non-recursive lock, free when zero-filled: a lock of static storage needs no constructor.
class Mutex {
 public:
  constexpr Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock();
  bool try_lock();
  void unlock();

 private:
  friend class Condition;
  void* state_ = nullptr;  // the system's slim lock, one word
};

// A lock that its holder may take again; it is free once every lock has been undone.
class RecursiveMutex {
 public:
  constexpr RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;
  void lock();
  bool try_lock();
  void unlock();

 private:
  Mutex inner_;
  std::uint32_t owner_ = 0;  // the holder's thread id, 0 while free; read by others atomically
  std::uint32_t depth_ = 0;
};

// Waits for a change that another thread makes under a Mutex. As with any condition variable, a
// wait may end without a notification: the caller tests its condition again.
class Condition {
 public:
  constexpr Condition() = default;
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;
  void wait(std::unique_lock<Mutex>& lock);
  template <typename Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate ready) {
    while (!ready()) wait(lock);
  }
  void notify_one();
  void notify_all();

 private:
  void* state_ = nullptr;  // the system's condition variable, one word
};

// A monotonic clock in nanoseconds from an arbitrary start, as std::chrono::steady_clock.
struct SteadyClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<SteadyClock>;
  static constexpr bool is_steady = true;
  static time_point now();
};

#else

using Mutex = std::mutex;
using RecursiveMutex = std::recursive_mutex;
using Condition = std::condition_variable;
using SteadyClock = std::chrono::steady_clock;

#endif

// Suspends the calling thread for about `milliseconds`.
void SleepMilliseconds(std::uint32_t milliseconds);

}  // namespace platform

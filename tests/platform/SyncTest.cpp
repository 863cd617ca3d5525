// The locks and condition variable of platform/Sync.h, and what the compiler's code asks of the
// run-time beneath them: guarded local statics and per-thread variables (on Windows served by
// the library's own code over the system's primitives).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Sync.h"

namespace {

TEST(SyncTest, RecursiveMutexIsHeldUntilEveryLockIsUndone) {
  platform::RecursiveMutex mutex;
  mutex.lock();
  ASSERT_TRUE(mutex.try_lock());
  auto othersTry = [&mutex] {
    bool got = false;
    std::thread([&] {
      got = mutex.try_lock();
      if (got) mutex.unlock();
    }).join();
    return got;
  };
  EXPECT_FALSE(othersTry());
  mutex.unlock();
  EXPECT_FALSE(othersTry()) << "one lock of two undone";
  mutex.unlock();
  EXPECT_TRUE(othersTry());
}

// Two threads hand a turn back and forth many times: a lost wake-up or a wait that does not
// give up the lock hangs here, a wait that does not take it back races on `turn`.
TEST(SyncTest, ConditionHandsTurnsBetweenThreads) {
  platform::Mutex mutex;
  platform::Condition changed;
  int turn = 0;
  constexpr int rounds = 2000;
  auto play = [&](int me) {
    for (int i = 0; i < rounds; ++i) {
      std::unique_lock<platform::Mutex> lock(mutex);
      changed.wait(lock, [&] { return turn % 2 == me; });
      ++turn;
      changed.notify_all();
    }
  };
  std::thread other(play, 1);
  play(0);
  other.join();
  EXPECT_EQ(turn, 2 * rounds);
}

std::atomic<int> slowStarts{0};

int SlowValue() {
  slowStarts.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return 42;
}

int SharedSlowValue() {
  static const int value = SlowValue();
  return value;
}

int failuresLeft = 1;

int FailingOnce() {
  if (failuresLeft-- > 0) throw std::runtime_error("not yet");
  return 7;
}

int RetriedValue() {
  static const int value = FailingOnce();
  return value;
}

TEST(SyncTest, LocalStaticIsInitialisedOnceWhileOthersWaitAndAgainAfterAFailure) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (SharedSlowValue() != 42) wrong.fetch_add(1);
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(slowStarts.load(), 1);
  EXPECT_EQ(wrong.load(), 0);

  EXPECT_THROW(RetriedValue(), std::runtime_error);
  EXPECT_EQ(RetriedValue(), 7) << "an initialiser that failed leaves the static to the next caller";
}

struct alignas(64) Wide {
  std::uint32_t words[20] = {1, 2, 3};
};
thread_local Wide wide;
thread_local int counter = 5;

// Each thread has its own copies, starting from their initial values and aligned as declared;
// threads that come and go one after another leave the next ones a clean start.
TEST(SyncTest, ThreadVariablesAreEachThreadsOwn) {
  counter = 100;
  wide.words[0] = 9;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int i = 0; i < 6; ++i)
      threads.emplace_back([&wrong, i] {
        if (counter != 5 || wide.words[0] != 1 || wide.words[2] != 3 || wide.words[19] != 0) wrong.fetch_add(1);
        if (reinterpret_cast<std::uintptr_t>(&wide) % 64 != 0) wrong.fetch_add(1);
        counter += i;
        wide.words[0] = static_cast<std::uint32_t>(i);
        std::this_thread::yield();
        if (counter != 5 + i || wide.words[0] != static_cast<std::uint32_t>(i)) wrong.fetch_add(1);
      });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0) << "round " << round;
  }
  EXPECT_EQ(counter, 100);
  EXPECT_EQ(wide.words[0], 9u);
}

}  // namespace

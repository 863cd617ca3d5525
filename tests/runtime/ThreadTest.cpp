/*
 * Tests threads and events together with their class records. A thread started without a callback
 * runs a message loop that hands posted messages to its hooks until PostQuit; one started with a
 * callback runs that function instead and ends with its return value. The tests follow one order:
 * Start, then Post or Set, then Wait, and only then a look at what the thread left behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/Fault.h"
#include "runtime/QAREventObject.h"
#include "runtime/QARThread.h"

namespace {

// Records what reaches the thread's hooks, on the thread itself.
class RecordingThread : public QARThread {
 public:
  // The hooks write these fields on the new thread without a lock, so a test reads them only after
  // Wait has seen the thread end.
  void OnThreadStart() override { startedOn = platform::CurrentThreadId(); }
  void OnThreadEnd() override { ended = true; }
  void DispatchThreadMessage(const platform::ThreadMessage& message) override {
    messages.push_back(message.message);
    parameters.push_back(message.wParam);
  }
  std::uint32_t startedOn = 0;
  bool ended = false;
  std::vector<std::uint32_t> messages;
  std::vector<std::uintptr_t> parameters;
};

TEST(QARThread, MessageLoopReceivesWhatIsPostedRightAfterStartAndEndsWithZero) {
  RecordingThread thread;
  ASSERT_EQ(thread.Start(0, 0, nullptr, 0), resultSuccess);
  EXPECT_NE(thread.GetThreadId(), 0u);
  // There is no pause after Start, so the messages must arrive even if the loop has hardly begun
  // to run.
  EXPECT_TRUE(thread.Post(platform::userMessage + 1, 7));
  EXPECT_TRUE(thread.Post(platform::userMessage + 2, 8));
  EXPECT_TRUE(thread.PostQuit());
  ASSERT_TRUE(thread.Wait(platform::waitForever));
  // 99 differs from the expected 0, so the check below also fails if GetExitCode leaves the
  // variable alone.
  std::uint32_t code = 99;
  ASSERT_TRUE(thread.GetExitCode(&code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(thread.messages, (std::vector<std::uint32_t>{platform::userMessage + 1, platform::userMessage + 2}));
  EXPECT_EQ(thread.parameters, (std::vector<std::uintptr_t>{7, 8}));
  EXPECT_NE(thread.startedOn, platform::CurrentThreadId());
  EXPECT_NE(thread.startedOn, 0u);
  EXPECT_TRUE(thread.ended);
  thread.Close();
  EXPECT_EQ(thread.GetHandle(), nullptr);
  EXPECT_FALSE(thread.Post(platform::userMessage));
}

TEST(QARThread, StartTwiceWithoutCloseFails) {
  RecordingThread thread;
  ASSERT_EQ(thread.Start(0, 0, nullptr, 0), resultSuccess);
  const std::uint32_t id = thread.GetThreadId();
  // A refused second Start must leave the running thread alone, which is why the id is compared
  // next.
  EXPECT_EQ(thread.Start(0, 0, nullptr, 0), resultFailure);
  EXPECT_EQ(thread.GetThreadId(), id);
  thread.PostQuit();
  ASSERT_TRUE(thread.Wait(platform::waitForever));
  // Finished but not closed still counts as held.
  EXPECT_EQ(thread.Start(0, 0, nullptr, 0), resultFailure);
  thread.Close();
  ASSERT_EQ(thread.Start(64 * 1024, 0, nullptr, 0), resultSuccess);
  thread.PostQuit();
  EXPECT_TRUE(thread.Wait(platform::waitForever));
}

TEST(QARThread, CallbackThatReturnsAtOnceStillLetsStartSucceed) {
  QARThread thread;
  // The argument comes back as the exit code, so 42 shows that it arrived; 1 would mean that the
  // callback got no thread object.
  auto callback = [](QARThread* self, std::uintptr_t argument) -> std::uint32_t {
    return self != nullptr ? static_cast<std::uint32_t>(argument) : 1;
  };
  ASSERT_EQ(thread.Start(0, 0, callback, 42), resultSuccess);
  ASSERT_TRUE(thread.Wait(platform::waitForever));
  std::uint32_t code = 0;
  ASSERT_TRUE(thread.GetExitCode(&code));
  EXPECT_EQ(code, 42u);
}

TEST(QARThread, CallbackWaitsForAnEventOfItsOwner) {
  QAREventObject go;
  ASSERT_EQ(go.Create(true, false), resultSuccess);
  std::atomic<int> stage{0};
  // The thread gets the address of this struct as its integer argument. The struct, the event and
  // the counter live on the test's stack, so the thread has to end before the test returns.
  struct Shared {
    QAREventObject* go;
    std::atomic<int>* stage;
  } shared{&go, &stage};
  auto callback = [](QARThread*, std::uintptr_t argument) -> std::uint32_t {
    auto* s = reinterpret_cast<Shared*>(argument);
    s->stage->store(1);
    if (!s->go->Wait(platform::waitForever)) return 1;
    s->stage->store(2);
    return 0;
  };
  QARThread thread;
  ASSERT_EQ(thread.Start(0, 0, callback, reinterpret_cast<std::uintptr_t>(&shared)), resultSuccess);
  EXPECT_FALSE(thread.Wait(50));
  // The check is not for 1, because the thread may not have run at all within 50 ms; it just
  // cannot have got past the event.
  EXPECT_NE(stage.load(), 2);
  ASSERT_EQ(go.Set(), resultSuccess);
  ASSERT_TRUE(thread.Wait(platform::waitForever));
  EXPECT_EQ(stage.load(), 2);
}

TEST(QAREventObject, ManualAndAutoReset) {
  QAREventObject manual;
  ASSERT_EQ(manual.Create(true, false), resultSuccess);
  EXPECT_FALSE(manual.Wait(0));
  EXPECT_FALSE(manual.Wait(20));
  manual.Set();
  EXPECT_TRUE(manual.Wait(0));
  // A manual-reset event stays set after a successful wait, so the second wait succeeds too.
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));

  QAREventObject automatic;
  // Created set and with auto-reset: the first wait succeeds and clears the event, so the second
  // one fails.
  ASSERT_EQ(automatic.Create(false, true), resultSuccess);
  EXPECT_TRUE(automatic.Wait(0));
  EXPECT_FALSE(automatic.Wait(0));

  automatic.Close();
  EXPECT_EQ(automatic.GetHandle(), nullptr);
  EXPECT_FALSE(automatic.Wait(0));
}

TEST(QARThread, ClassRecordsNameTheirBases) {
  QARThread thread;
  QAREventObject event;
  EXPECT_STREQ(thread.GetClassName(), "QARThread");
  // A thread can be waited on like an event, yet its records do not lead to QARSyncObject, so the
  // cast at the end gives null.
  EXPECT_FALSE(thread.IsDerivedFrom(&QARSyncObject::classRecord));
  EXPECT_TRUE(thread.IsDerivedFrom(&QARObject::classRecord));
  EXPECT_STREQ(event.GetClassName(), "QAREventObject");
  EXPECT_TRUE(event.IsDerivedFrom(&QARSyncObject::classRecord));
  EXPECT_EQ(QARDynamicCast<QARSyncObject>(&thread), nullptr);
}

}  // namespace

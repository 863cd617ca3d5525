// Real faults: the test executable runs itself as a child that faults on purpose, with the
// crash report installed and its dialogs answered from the environment.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Fault.h"
#include "platform/Memory.h"
#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "platform/Process.h"
#include "runtime/QARHeap.h"
#include "runtime/QARLibrary.h"
#include "tests/runtime/CrashLog.h"

#if defined(__SANITIZE_ADDRESS__)
#define QAR_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QAR_TEST_SANITIZED 1
#endif
#endif

namespace {

using crashtest::AddressColumn;
using crashtest::LabelColumn;

constexpr char scenarioVariable[] = "QAR_CRASH_SCENARIO";
constexpr char answersVariable[] = "QAR_CRASH_ANSWERS";
constexpr char transcriptVariable[] = "QAR_CRASH_TRANSCRIPT";
constexpr char logVariable[] = "QAR_CRASH_LOG";
constexpr char boxEnd[] = "\n----\n";
constexpr char resumed[] = "resumed";

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void AppendTranscript(const std::string& text) {
  // Written through at once: the child may end without running any clean-up.
  if (std::FILE* file = std::fopen(Environment(transcriptVariable).c_str(), "ab")) {
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
}

// Answers the dialogs in the order of QAR_CRASH_ANSWERS ("yes,no,cancel"), writing each text
// to the transcript.
int AnswerFromEnvironment(const char* text, const char*, std::uint32_t, void*) {
  static std::size_t next = 0;
  AppendTranscript(std::string(text) + boxEnd);
  const std::string answers = Environment(answersVariable) + ",";
  std::size_t at = 0;
  for (std::size_t i = 0; i < next && at != std::string::npos; ++i) at = answers.find(',', at) + 1;
  ++next;
  const std::string answer = at < answers.size() ? answers.substr(at, answers.find(',', at) - at) : "";
  return answer == "yes" ? platform::answerYes : answer == "no" ? platform::answerNo : platform::answerCancel;
}

bool SaveToEnvironmentPath(const platform::SaveDialogRequest&, char* path, std::size_t capacity, void*) {
  const std::string log = Environment(logVariable);
  if (log.empty() || log.size() >= capacity) return false;
  std::memcpy(path, log.c_str(), log.size() + 1);
  return true;
}

constexpr std::size_t pageBytes = 4096;

void CallNull() {
  void (*volatile call)() = nullptr;
  call();
}

void WriteProtectedPage() {
  void* page = platform::CommitPages(pageBytes);
  platform::SetPageAccess(page, pageBytes, platform::PageAccess::readOnly);
  *static_cast<volatile int*>(page) = 1;
}

void DivideByZero() {
  volatile int dividend = 1, zero = 0;
  volatile int quotient = dividend / zero;
  (void)quotient;
}

// The write faults until the other thread makes the page writable, 30 ms after the write
// began: well within the retries (9 of 10 ms) that come before a report.
void RepairedFault() {
  auto* page = static_cast<volatile int*>(platform::CommitPages(pageBytes));
  platform::SetPageAccess(const_cast<int*>(page), pageBytes, platform::PageAccess::readOnly);
  std::atomic<bool> started{false}, repaired{false};
  std::thread repairer([&] {
    while (!started.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    platform::SetPageAccess(const_cast<int*>(page), pageBytes, platform::PageAccess::readWrite);
    repaired.store(true);
  });
  started.store(true);
  *page = 42;
  // Only a retried write can have landed after the repair.
  bool after = repaired.load();
  repairer.join();
  if (!after || *page != 42) AppendTranscript("the write did not wait for the repair");
}

// Heap checks and reads of unreadable memory on several threads at once, each of which guards
// its reads against faults; a fault outside them must still be a fault afterwards.
void ConcurrentGuardedReads() {
  QARHeap heap = qarHeapCreate(0, 0, 0, nullptr);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      unsigned char byte = 0;
      for (int i = 0; i < 5000; ++i) {
        if (qarVerifyHeapChain(heap) != 0 || platform::ReadMemory(16, &byte, 1)) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  qarHeapDestroy(heap);
  if (failures.load() != 0) AppendTranscript("a guarded read went wrong");
}

void GuardedReadsThenNullWrite() {
  ConcurrentGuardedReads();
  volatile int* volatile target = nullptr;
  *target = 1;
}

void GuardedReadsThenNullCall() {
  ConcurrentGuardedReads();
  CallNull();
}

struct Scenario {
  const char* name;
  void (*run)();
  bool library = true;  // whether the child initialises the library, and so the crash report
};
const Scenario scenarios[] = {
    {"null-call", CallNull},
    {"protected-write", WriteProtectedPage},
    {"divide", DivideByZero},
    {"breakpoint", platform::BreakpointTrap},
    {"repaired", RepairedFault},
    {"guarded-reads-null-write", GuardedReadsThenNullWrite, false},
    {"guarded-reads-null-call", GuardedReadsThenNullCall},
};

// The child's side: runs the scenario named in the environment (skipped in a normal run).
TEST(CrashChild, RunScenario) {
  const std::string name = Environment(scenarioVariable);
  if (name.empty()) GTEST_SKIP() << "runs only as the child of the crash tests";
  platform::SetMessageBoxResponder(AnswerFromEnvironment, nullptr);
  platform::SetSaveDialogResponder(SaveToEnvironmentPath, nullptr);
  for (const Scenario& scenario : scenarios) {
    if (name != scenario.name) continue;
    // The library installs the crash report when it registers the thread as a task.
    if (scenario.library) bktInitializeLibrary();
    scenario.run();
  }
  AppendTranscript(resumed);
}

struct ChildRun {
  platform::ProcessResult result;
  std::vector<std::string> boxes;  // texts of the dialogs shown, in order
  bool resumed = false;
  std::string log;
};

class CrashProcessTest : public testing::Test {
 protected:
  void SetUp() override {
#if defined(QAR_TEST_SANITIZED)
    GTEST_SKIP() << "the sanitizer runtime keeps the fault signals for itself";
#endif
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    base_ = (std::filesystem::temp_directory_path() / (std::string("qar-crash-") + info->name())).string();
  }
  void TearDown() override {
    std::filesystem::remove(base_ + ".txt");
    std::filesystem::remove(base_ + ".log");
  }

  ChildRun Run(const char* scenario, const char* answers, bool saveLog) {
    std::filesystem::remove(base_ + ".txt");
    std::filesystem::remove(base_ + ".log");
    ChildRun run;
    run.result = platform::RunProcess(
        platform::ModulePath(), {"--gtest_filter=CrashChild.RunScenario", "--gtest_brief=1"},
        {std::string(scenarioVariable) + "=" + scenario, std::string(answersVariable) + "=" + answers,
         std::string(transcriptVariable) + "=" + base_ + ".txt",
         std::string(logVariable) + "=" + (saveLog ? base_ + ".log" : "")});
    std::string transcript = crashtest::ReadWholeFile(base_ + ".txt");
    for (std::size_t end = transcript.find(boxEnd); end != std::string::npos; end = transcript.find(boxEnd)) {
      run.boxes.push_back(transcript.substr(0, end));
      transcript.erase(0, end + std::strlen(boxEnd));
    }
    run.resumed = transcript == resumed;
    EXPECT_TRUE(run.resumed || transcript.empty()) << transcript;
    if (saveLog) run.log = crashtest::ReadWholeFile(base_ + ".log");
    return run;
  }

  std::string base_;
};

// The report's exit when the user chooses Cancel: exit code 0xFFFFFFFF, of which a POSIX
// parent sees the low 8 bits.
void ExpectCancelled(const platform::ProcessResult& result) {
  ASSERT_TRUE(result.started);
  EXPECT_FALSE(result.signalled);
  EXPECT_TRUE(result.status == 0xFFFFFFFFu || result.status == 0xFFu) << result.status;
}

// The report's first line of details: the fault kind.
void ExpectReport(const std::string& box, const char* kind) {
  EXPECT_EQ(
      box.rfind("▼ プログラム実行中に以下の例外エラーが発生しました。\n    " + std::string(kind) + "\n    CS:RIP = ",
                0),
      0u)
      << box;
}

// The dumps of a log read back from a real fault: the labels and the absolute addresses of
// every line, and a data dump exactly for the registers at or above 0x10000.
void ExpectDumps(const crashtest::CrashLog& log, std::uintptr_t instructionPointer) {
  for (std::size_t i = 0; i < log.code.size(); ++i) {
    std::uintptr_t address = instructionPointer - 256 + 16 * i;
    EXPECT_EQ(log.code[i].column, address == instructionPointer ? LabelColumn("RIP+0000H") : AddressColumn(address));
  }
  ASSERT_FALSE(log.stack.empty());
  EXPECT_EQ(log.stack[0].column, LabelColumn("RSP+0000H"));
  std::uintptr_t stackPointer = 0;
  std::vector<std::string> dumped;
  for (int r = 0; r < log.registerCount; ++r) {
    if (log.registerNames[r] == "RSP") stackPointer = log.registerValues[r];
    else if (log.registerValues[r] >= 0x10000) dumped.push_back(log.registerNames[r]);
  }
  for (std::size_t i = 1; i < log.stack.size(); ++i)
    EXPECT_EQ(log.stack[i].column, AddressColumn(stackPointer + 16 * i));
  ASSERT_GE(log.data.size(), dumped.size());
  for (std::size_t d = 0; d < dumped.size(); ++d) {
    EXPECT_LE(log.data[d].size(), 16u);
    if (!log.data[d].empty()) {
      EXPECT_EQ(log.data[d][0].column, LabelColumn(dumped[d] + "+0000H"));
    }
  }
  // The rest follow the words read at those registers, up to 128 bytes each, labelled with
  // the word itself.
  for (std::size_t d = dumped.size(); d < log.data.size(); ++d) {
    ASSERT_LE(log.data[d].size(), 8u);
    if (log.data[d].empty()) continue;
    std::uintptr_t word = std::stoull(log.data[d][0].column, nullptr, 16);
    EXPECT_GE(word, 0x10000u);
    for (std::size_t i = 0; i < log.data[d].size(); ++i) EXPECT_EQ(log.data[d][i].column, AddressColumn(word + 16 * i));
  }
}

TEST_F(CrashProcessTest, NullPointerCallIsReportedAndLogged) {
  // Save the log and go on; the call faults again, and the second report ends the program.
  ChildRun run = Run("null-call", "yes,yes,cancel", true);
  ExpectCancelled(run.result);
  ASSERT_EQ(run.boxes.size(), 3u);
  ExpectReport(run.boxes[0], "ページアクセス例外");
  EXPECT_NE(run.boxes[0].find(":0000000000000000\n"), std::string::npos) << run.boxes[0];
  EXPECT_EQ(run.boxes[1], "ログファイルを保存しました。\n処理を続行しますか？");
  EXPECT_EQ(run.boxes[2], run.boxes[0]);

  crashtest::CrashLog log;
  ASSERT_TRUE(crashtest::ParseCrashLog(run.log, log));
  EXPECT_EQ(log.header[0], "モジュール：" + platform::ModulePath());
  EXPECT_EQ(log.header[2], "例外エラーコード：C0000005H");
  EXPECT_EQ(log.header[3], "例外エラーの種類：ページアクセス例外");
  EXPECT_EQ(log.header[7].substr(14), ":0000000000000000");
  EXPECT_TRUE(log.code.empty());  // nothing to read around address 0
  ASSERT_EQ(log.stack.size(), 32u);
  ExpectDumps(log, 0);
}

TEST_F(CrashProcessTest, WriteToAProtectedPageIsLoggedThenHandedToTheSystem) {
  ChildRun run = Run("protected-write", "yes,no", true);
  ASSERT_TRUE(run.result.started);
  // "No" after the log: the system's handling ends the program with the fault.
  if (run.result.signalled) {
    EXPECT_TRUE(run.result.status == 11 || run.result.status == 7) << run.result.status;  // SIGSEGV, SIGBUS
  } else {
    EXPECT_EQ(run.result.status, 0xC0000005u);
  }
  EXPECT_FALSE(run.resumed);
  ASSERT_EQ(run.boxes.size(), 2u);
  ExpectReport(run.boxes[0], "ページアクセス例外");

  crashtest::CrashLog log;
  ASSERT_TRUE(crashtest::ParseCrashLog(run.log, log));
  EXPECT_EQ(log.header[2], "例外エラーコード：C0000005H");
  std::uintptr_t instructionPointer = std::stoull(log.header[7].substr(15), nullptr, 16);
  ASSERT_EQ(log.code.size(), 32u);
  EXPECT_EQ(log.code[16].column, LabelColumn("RIP+0000H"));
  ExpectDumps(log, instructionPointer);
}

TEST_F(CrashProcessTest, DivisionByZeroReportedAgainAfterNo) {
  ChildRun run = Run("divide", "no,cancel", false);
  ExpectCancelled(run.result);
  ASSERT_EQ(run.boxes.size(), 2u);
  ExpectReport(run.boxes[0], "ゼロ除算例外");
  EXPECT_EQ(run.boxes[1], run.boxes[0]);
}

TEST_F(CrashProcessTest, BreakpointResumesAfterItsInstructionOnYes) {
  ChildRun run = Run("breakpoint", "yes", false);
  EXPECT_TRUE(run.result.started && !run.result.signalled && run.result.status == 0) << run.result.status;
  EXPECT_TRUE(run.resumed);
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].rfind("ブレークポイント例外が ", 0), 0u) << run.boxes[0];
  EXPECT_NE(run.boxes[0].find("H で発生しました。\n処理を続行しますか？"), std::string::npos) << run.boxes[0];
}

TEST_F(CrashProcessTest, BreakpointEndsTheProgramOnNo) {
  ChildRun run = Run("breakpoint", "no", false);
  ASSERT_TRUE(run.result.started);
  if (run.result.signalled) {
    EXPECT_EQ(run.result.status, 5u);  // SIGTRAP
  } else {
    EXPECT_EQ(run.result.status, 0x80000003u);
  }
  EXPECT_FALSE(run.resumed);
  EXPECT_EQ(run.boxes.size(), 1u);
}

TEST_F(CrashProcessTest, FaultRepairedByAnotherThreadWithinTheRetriesShowsNothing) {
  ChildRun run = Run("repaired", "cancel", false);
  EXPECT_TRUE(run.result.started && !run.result.signalled && run.result.status == 0) << run.result.status;
  EXPECT_TRUE(run.resumed);
  EXPECT_TRUE(run.boxes.empty());
}

TEST_F(CrashProcessTest, FaultsAfterConcurrentGuardedReadsStillEndTheProgram) {
  // Without the crash report the system ends the program.
  ChildRun bare = Run("guarded-reads-null-write", "", false);
  ASSERT_TRUE(bare.result.started);
  if (bare.result.signalled) {
    EXPECT_EQ(bare.result.status, 11u);  // SIGSEGV
  } else {
    EXPECT_EQ(bare.result.status, 0xC0000005u);
  }
  EXPECT_FALSE(bare.resumed);
  EXPECT_TRUE(bare.boxes.empty());
  // With it, the fault is reported.
  ChildRun reported = Run("guarded-reads-null-call", "cancel", false);
  ExpectCancelled(reported.result);
  ASSERT_EQ(reported.boxes.size(), 1u);
  ExpectReport(reported.boxes[0], "ページアクセス例外");
}

}  // namespace

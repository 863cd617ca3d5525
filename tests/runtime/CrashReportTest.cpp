// The crash report's decisions, dialogs and log, driven with fault contexts made by the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/Fault.h"
#include "platform/Memory.h"
#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "runtime/CrashReport.h"
#include "runtime/QARFileObject.h"
#include "tests/runtime/CrashLog.h"
#include "tests/support/Capture.h"

namespace {

using crashtest::AddressColumn;
using crashtest::Hex;
using crashtest::LabelColumn;
using platform::FaultAction;
using platform::FaultContext;

// Feeds CrashFilter and DumpMemory with made-up faults and memory, and checks what comes out: the
// returned action, changes to the context, the message boxes and the text of the log. Dialogs are
// answered by script objects that live as long as a test's scope, so a test creates them before it
// calls the filter. CrashFilter remembers the last fault and its count from one call to the next,
// and so across tests. Tests that wait for a report therefore use an instruction pointer of their
// own, or the count left by an earlier fault could bring the report too early.
constexpr char caption[] = "◆　例外エラー情報　◆";
constexpr std::size_t pageBytes = 4096;
// Two hex digits per byte: 16 digits where an address has 8 bytes.
constexpr int addressDigits = sizeof(std::uintptr_t) * 2;

// Collects what is written to it.
class TextFile : public QARFileObject {
 public:
  QARFileObject* Duplicate() override { return nullptr; }
  std::uint32_t Read(void*, std::uint32_t) override { return 0; }
  // Appends by count rather than as a C string, and reports the full count so the writer sees no
  // short write.
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override {
    text.append(static_cast<const char*>(buffer), bytes);
    return bytes;
  }
  std::uint32_t GetLength() override { return static_cast<std::uint32_t>(text.size()); }
  std::uint32_t Seek(std::int32_t, std::uint32_t) override { return 0; }
  std::uint32_t GetPosition() override { return 0; }
  std::string text;
};

// Two pages, the second one unreadable.
class GuardedPages {
 public:
  // Both pages come from one commit and so are adjacent: a read that runs past the end of the
  // first lands in the unreadable second one.
  GuardedPages() : base_(static_cast<unsigned char*>(platform::CommitPages(2 * pageBytes))) {
    EXPECT_TRUE(platform::SetPageAccess(base_ + pageBytes, pageBytes, platform::PageAccess::none));
  }
  ~GuardedPages() { platform::ReleasePages(base_, 2 * pageBytes); }
  unsigned char* Readable() const { return base_; }
  unsigned char* Unreadable() const { return base_ + pageBytes; }

 private:
  unsigned char* base_;
};

// Fault contexts and DumpMemory take addresses as integers, so pointers of the test pass through
// here.
std::uintptr_t Address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Answers the save dialog with a path (or cancels with an empty one) and keeps the request.
class SaveScript {
 public:
  // Registers this object's own address as the callback context. It must therefore stay in place
  // until the destructor takes the responder out again.
  explicit SaveScript(std::string path) : path_(std::move(path)) { platform::SetSaveDialogResponder(&Respond, this); }
  ~SaveScript() { platform::SetSaveDialogResponder(nullptr, nullptr); }
  // A copy's destructor would remove the responder while the original still relies on it.
  SaveScript(const SaveScript&) = delete;
  SaveScript& operator=(const SaveScript&) = delete;
  int asked = 0;
  std::string title, filterName, filterPattern, extension;
  std::uint32_t options = 0;

 private:
  // Static because the responder is a plain function; the object comes back through the context
  // pointer. The request is recorded before the answer is chosen, so a cancelled dialog counts in
  // asked too.
  static bool Respond(const platform::SaveDialogRequest& request, char* path, std::size_t capacity, void* context) {
    auto* self = static_cast<SaveScript*>(context);
    ++self->asked;
    self->title = request.title;
    self->filterName = request.filterName;
    self->filterPattern = request.filterPattern;
    self->extension = request.defaultExtension;
    self->options = request.options;
    // The comparison keeps one byte for the terminating zero: with a capacity of 260, a path of
    // 259 characters fits and one of 260 is refused like a cancel.
    if (self->path_.empty() || self->path_.size() >= capacity) return false;
    std::memcpy(path, self->path_.c_str(), self->path_.size() + 1);
    return true;
  }
  std::string path_;
};

std::string TempPath(const std::string& name) { return (std::filesystem::temp_directory_path() / name).string(); }

// Runs the filter with `context` until it reports: the nine faults before are retried
// without a word.
FaultAction FaultUntilReported(FaultContext& context, const qartest::MessageBoxScript& boxes) {
  // Counting from the boxes already shown lets a test call this again with the same script.
  std::size_t shown = boxes.Boxes().size();
  for (int retry = 0; retry < 9; ++retry) {
    // The silent retries work on copies, so what the filter changes there is lost. The tenth call
    // gets the caller's context itself, whose changes the test can then inspect.
    FaultContext copy = context;
    EXPECT_EQ(CrashFilter(copy), FaultAction::continueExecution) << "retry " << retry;
    EXPECT_EQ(boxes.Boxes().size(), shown) << "retry " << retry;
  }
  return CrashFilter(context);
}

// Builds the whole text of the report box, which the tests compare exactly, line breaks included.
// The selector is written with 4 digits and the instruction pointer with the full width of an
// address.
std::string ReportText(const char* kind, const FaultContext& context) {
  return std::string("▼ プログラム実行中に以下の例外エラーが発生しました。\n    ") + kind +
         "\n    CS:RIP = " + Hex(context.cs, 4) + ":" + Hex(context.instructionPointer, addressDigits) +
         "\n\n詳細をログファイルに保存しますか？\n\n"
         "※このログファイルをプログラム開発者に送ると何らかの修正情報が得られるかもしれません。\n\n"
         "≫ログを保存して実行を継続する場合には「はい」を、\n"
         "≫ログを保存せずに実行を継続する場合には「いいえ」を、\n"
         "≫ログを保存せずに終了する場合には「キャンセル」を選択してください。";
}

// Offsets -32 to 32 around data + 32 cover the 64 bytes of data, which makes four lines. The third
// starts at offset 0 and carries the label instead of its address.
TEST(CrashDumpTest, LinesOf16BytesWithTheLabelAtOffsetZero) {
  alignas(16) unsigned char data[64];
  for (int i = 0; i < 16; ++i) data[i] = static_cast<unsigned char>(i);
  std::memcpy(data + 16, "ABCDEFGHIJKLMNOP", 16);
  // Values around the limits of the text column: bytes below 0x20 turn into dots, while 0x20 and
  // up, including 0x7F, 0x80 and 0xFF, appear unchanged. The "%s" must come out literally, which
  // shows that dumped bytes are not taken as a format.
  const unsigned char edges[16] = {0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xFF, 0x0D, 0x0A,
                                   '%',  's',  0,    'x',  'y',  'z',  '!',  '~'};
  std::memcpy(data + 32, edges, 16);
  std::memset(data + 48, 0xEE, 16);
  TextFile file;
  DumpMemory(file, Address(data + 32), -32, 32, "EIP+0000H");
  const std::string expected =
      AddressColumn(Address(data)) + " : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F     ................ \r\n" +
      AddressColumn(Address(data + 16)) +
      " : 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50     ABCDEFGHIJKLMNOP \r\n" + LabelColumn("EIP+0000H") +
      " : 1F 20 7E 7F 80 FF 0D 0A 25 73 00 78 79 7A 21 7E     . ~\x7F\x80\xFF..%s.xyz!~ \r\n" +
      AddressColumn(Address(data + 48)) + " : EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE     " +
      std::string(16, '\xEE') + " \r\n\r\n\r\n";
  EXPECT_EQ(file.text, expected);
  // Equal widths keep the hex columns aligned between labelled and plain lines.
  EXPECT_EQ(LabelColumn("EIP+0000H").size(), AddressColumn(0).size());
}

// A dump stops at the first line it cannot read but still writes its closing blank lines. In the
// first case the 32 bytes before the unreadable page give two lines and the rest of the range
// gives none.
TEST(CrashDumpTest, UnreadableMemoryEndsTheDump) {
  GuardedPages pages;
  std::memset(pages.Readable(), 'a', pageBytes);
  struct Case {
    const char* what;
    std::uintptr_t base;
    std::intptr_t first, end;
    std::size_t lines;
  } cases[] = {
      {"runs into the unreadable page", Address(pages.Unreadable()), -32, 64, 2},
      {"starts on it", Address(pages.Unreadable()), 0, 128, 0},
      {"wraps below address 0", 0, -256, 256, 0},
  };
  for (const Case& c : cases) {
    TextFile file;
    DumpMemory(file, c.base, c.first, c.end, "RSP+0000H");
    // Cuts off the two closing line ends, so that the count below sees just those of dumped lines.
    // A dump without lines consists of these 4 characters alone and leaves an empty string.
    const std::string lines = file.text.substr(0, file.text.size() - 4);
    EXPECT_EQ(file.text.substr(file.text.size() - 4), "\r\n\r\n") << c.what;
    std::size_t count = 0;
    for (std::size_t at = lines.find("\r\n"); at != std::string::npos; at = lines.find("\r\n", at + 2)) ++count;
    EXPECT_EQ(count, c.lines) << c.what << "\n" << file.text;
  }
}

TEST(CrashFilterTest, SingleStepClearsTheTrapFlagAndGoesOn) {
  qartest::MessageBoxScript boxes;
  FaultContext context;
  context.code = platform::faultSingleStep;
  // The trap flag is bit 8, 0x100: 0x346 without it is 0x246, and the other flags must survive.
  context.flags = 0x346;
  EXPECT_EQ(CrashFilter(context), FaultAction::continueExecution);
  EXPECT_EQ(context.flags, 0x246u);
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST(CrashFilterTest, BreakpointAsksAndStepsOverItsInstruction) {
  // 0xCC is the one-byte int3 and 0x90 a nop. An instruction pointer on the first byte has to move
  // by 1 to get past the breakpoint; on the second it is already past it.
  const unsigned char code[] = {0xCC, 0x90};
  struct Case {
    int answer;
    std::size_t at;
    FaultAction action;
    std::size_t movedBy;
  } cases[] = {
      {platform::answerYes, 0, FaultAction::continueExecution, 1},  // an int3 instruction: resume after it
      {platform::answerYes, 1, FaultAction::continueExecution, 0},  // the trap has already moved on
      {platform::answerNo, 0, FaultAction::continueSearch, 0},
  };
  for (const Case& c : cases) {
    qartest::MessageBoxScript boxes({c.answer});
    FaultContext context;
    context.code = platform::faultBreakpoint;
    context.instructionPointer = context.address = Address(code + c.at);
    EXPECT_EQ(CrashFilter(context), c.action);
    EXPECT_EQ(context.instructionPointer, Address(code + c.at) + c.movedBy);
    // The box appears on the very first call: breakpoints do not go through the nine silent
    // retries.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "ブレークポイント例外が " + Hex(Address(code + c.at), addressDigits) +
                                         "H で発生しました。\n処理を続行しますか？");
    EXPECT_EQ(boxes.Boxes()[0].caption, caption);
    EXPECT_EQ(boxes.Boxes()[0].style, platform::mbYesNo | platform::mbSetForeground);
  }
}

TEST(CrashFilterTest, TheTenthFaultAtOnePlaceIsReported) {
  qartest::MessageBoxScript boxes({}, platform::answerNo);
  FaultContext context;
  context.code = platform::faultIntegerDivideByZero;
  context.instructionPointer = 0x401234;
  context.threadId = 7;
  context.cs = 0x1B;
  EXPECT_EQ(FaultUntilReported(context, boxes), FaultAction::continueExecution);  // "No": on without a log
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, ReportText("ゼロ除算例外", context));
  EXPECT_EQ(boxes.Boxes()[0].caption, caption);
  EXPECT_EQ(boxes.Boxes()[0].style, platform::mbYesNoCancel | platform::mbSetForeground);

  // After a report the count starts again from 0 for the same fault, which is then reported
  // with its ninth recurrence; another thread, place or code starts it afresh.
  for (int retry = 0; retry < 8; ++retry) {
    FaultContext copy = context;
    EXPECT_EQ(CrashFilter(copy), FaultAction::continueExecution);
  }
  EXPECT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(CrashFilter(context), FaultAction::continueExecution);
  EXPECT_EQ(boxes.Boxes().size(), 2u);
  FaultContext others[3] = {context, context, context};
  others[0].threadId += 1;
  others[1].code += 1;
  others[2].instructionPointer += 1;
  // Two faults alternate, so neither follows itself and the count keeps starting over. The
  // original fault occurs 15 times here, enough for another report if counts were kept per fault
  // instead of for the latest one.
  for (const FaultContext& other : others) {
    for (int i = 0; i < 5; ++i) {
      FaultContext first = context, second = other;
      EXPECT_EQ(CrashFilter(first), FaultAction::continueExecution);
      EXPECT_EQ(CrashFilter(second), FaultAction::continueExecution);
    }
  }
  EXPECT_EQ(boxes.Boxes().size(), 2u);
}

TEST(CrashFilterTest, FaultKindsByCode) {
  struct Case {
    std::uint32_t code;
    const char* kind;
  } cases[] = {
      {0xC0000005, "ページアクセス例外"},
      {0x80000002, "アライメント例外"},
      {0xC000008E, "FPU ゼロ除算例外"},
      {0xC0000096, "特権命令例外"},
      {0xC000001D, "無効命令例外"},
      {0xC00000FD, "スタックオーバーフロー例外"},
      {0x80000001, "保護ページ例外"},
      {0xE06D7363, "無効例外"},
      // An in-page error is retried like the others and reported when it persists.
      {0xC0000006, "ページ例外"},
  };
  std::uintptr_t place = 0x500000;
  for (const Case& c : cases) {
    qartest::MessageBoxScript boxes({}, platform::answerNo);
    FaultContext context;
    context.code = c.code;
    // A new place for each case starts its count afresh, as FaultUntilReported expects.
    context.instructionPointer = place++;
    EXPECT_EQ(FaultUntilReported(context, boxes), FaultAction::continueExecution);
    ASSERT_EQ(boxes.Boxes().size(), 1u) << std::hex << c.code;
    EXPECT_EQ(boxes.Boxes()[0].text, ReportText(c.kind, context));
  }
}

TEST(CrashFilterTest, NoLogWhenTheSaveDialogIsCancelledOrTheFileCannotBeMade) {
  // The empty path makes SaveScript cancel; the other names a folder that is not there, so
  // creating the file fails. Either way the user is asked for a path once, no second box follows,
  // and the fault goes on to the system.
  for (const std::string& path : {std::string(), TempPath("no-such-folder-for-crash-logs/crash.log")}) {
    qartest::MessageBoxScript boxes({platform::answerYes});
    SaveScript save(path);
    FaultContext context;
    context.code = platform::faultAccessViolation;
    // The length of the path gives the two cases different places: 0x600000 for the empty one, a
    // higher address for the other.
    context.instructionPointer = 0x600000 + path.size();
    EXPECT_EQ(FaultUntilReported(context, boxes), FaultAction::continueSearch);
    EXPECT_EQ(save.asked, 1);
    EXPECT_EQ(boxes.Boxes().size(), 1u);
  }
}

// A fault context whose registers point at memory of the test: code around the instruction
// pointer, a stack, one register at a block of words, one at unreadable memory, the rest small.
struct FakeFault {
  alignas(16) unsigned char code[512];
  alignas(16) unsigned char stack[512];
  alignas(16) std::uintptr_t words[32];
  alignas(16) unsigned char pointee[128];
  GuardedPages pages;
  FaultContext context;

  FakeFault() {
    for (std::size_t i = 0; i < sizeof code; ++i) code[i] = static_cast<unsigned char>(i);
    std::memset(stack, 0x5A, sizeof stack);
    std::memset(pointee, 'p', sizeof pointee);
    std::memset(words, 0, sizeof words);
    words[0] = Address(pointee);
    words[1] = 0xFFFF;                       // a number: not followed
    words[2] = Address(pages.Unreadable());  // followed, but nothing can be read there
    words[8] = Address(pointee);             // beyond the first eight words: not followed
    context.code = platform::faultAccessViolation;
    context.threadId = 0x1D2C;
    context.instructionPointer = Address(code + 256);
    context.stackPointer = Address(stack);
    context.cs = 0x33;
    context.ds = context.es = context.ss = 0x2B;
    context.fs = 0x53;
    context.general[0] = Address(words);               // RAX
    context.general[1] = 0xFFFF;                       // RBX, just below the dumped range
    context.general[3] = Address(pages.Unreadable());  // RDX
  }
};

TEST(CrashFilterTest, SavedLogFollowsTheFormatLineByLine) {
  const std::string path = TempPath("qar-crash-report-test.log");
  // Removes what an earlier run may have left, so the log read below was written by this one.
  std::filesystem::remove(path);
  // The first answer agrees to save the log, the second to go on running after it was saved.
  qartest::MessageBoxScript boxes({platform::answerYes, platform::answerYes});
  SaveScript save(path);
  FakeFault fault;
  EXPECT_EQ(FaultUntilReported(fault.context, boxes), FaultAction::continueExecution);
  EXPECT_EQ(save.title, "ログファイル保存");
  EXPECT_EQ(save.filterName, "error log file (*.log)");
  EXPECT_EQ(save.filterPattern, "*.log");
  EXPECT_EQ(save.extension, "log");
  EXPECT_EQ(save.options, 0x806u);
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_EQ(boxes.Boxes()[1].text, "ログファイルを保存しました。\n処理を続行しますか？");
  EXPECT_EQ(boxes.Boxes()[1].style, platform::mbYesNo | platform::mbSetForeground);

  crashtest::CrashLog log;
  ASSERT_TRUE(crashtest::ParseCrashLog(crashtest::ReadWholeFile(path), log));
  const FaultContext& c = fault.context;
  const std::vector<std::string> header = {
      "モジュール：" + platform::ModulePath(),
      "例外エラーがスレッド 00001D2CH で発生しました。",
      "例外エラーコード：C0000005H",
      "例外エラーの種類：ページアクセス例外",
      "",
      "",
      "レジスタダンプ；",
      "CS:RIP  = 0033:" + Hex(c.instructionPointer, addressDigits),
  };
  for (std::size_t i = 0; i < header.size(); ++i) EXPECT_EQ(log.header[i], header[i]) << "header line " << i + 1;
  EXPECT_EQ(log.header[12], "DS = 002B, ES = 002B, FS = 0053, GS = 0000, SS = 002B");
  const char* names[] = {"RAX", "RBX", "RCX", "RDX", "RSI", "RDI", "RBP", "RSP",
                         "R8",  "R9",  "R10", "R11", "R12", "R13", "R14", "R15"};
  ASSERT_EQ(log.registerCount, 16);
  for (int r = 0; r < 16; ++r) {
    EXPECT_EQ(log.registerNames[r], names[r]);
    // The stack pointer is a field of its own and missing from the general registers, so indices
    // after RSP shift down by one: R8 has r = 8 and is general[7], R15 is general[14].
    EXPECT_EQ(log.registerValues[r], r == 7 ? c.stackPointer : c.general[r < 7 ? r : r - 1]) << names[r];
  }
  EXPECT_NE(log.header[10].find("R8  = "), std::string::npos) << log.header[10];

  // Code from 256 bytes before the instruction pointer, labelled at it; absolute elsewhere.
  ASSERT_EQ(log.code.size(), 32u);
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_EQ(log.code[i].column, i == 16 ? LabelColumn("RIP+0000H") : AddressColumn(Address(fault.code + 16 * i)));
    EXPECT_EQ(std::memcmp(log.code[i].bytes, fault.code + 16 * i, 16), 0) << "code line " << i;
  }
  ASSERT_EQ(log.stack.size(), 32u);
  // Unlike the code, the stack is dumped from its pointer upwards, so the label is on the first
  // line.
  EXPECT_EQ(log.stack[0].column, LabelColumn("RSP+0000H"));
  EXPECT_EQ(log.stack[31].column, AddressColumn(Address(fault.stack + 496)));

  // RAX and RDX are dumped (RDX without readable lines), RBX (0xFFFF) is not; then what RAX's
  // first eight words point to: pointee, and the unreadable page.
  ASSERT_EQ(log.data.size(), 4u);
  // 16 lines of 16 bytes are 256 bytes, the size of words where an address has 8 bytes.
  ASSERT_EQ(log.data[0].size(), 16u);
  EXPECT_EQ(log.data[0][0].column, LabelColumn("RAX+0000H"));
  EXPECT_EQ(log.data[0][1].column, AddressColumn(Address(fault.words) + 16));
  EXPECT_TRUE(log.data[1].empty());
  ASSERT_EQ(log.data[2].size(), 8u);
  EXPECT_EQ(log.data[2][0].column, AddressColumn(Address(fault.pointee)));
  EXPECT_EQ(log.data[2][0].bytes[0], 'p');
  EXPECT_TRUE(log.data[3].empty());
  std::filesystem::remove(path);
}

TEST(CrashFilterTest, AnsweringNoAfterTheLogHandsTheFaultToTheSystem) {
  const std::string path = TempPath("qar-crash-report-test-no.log");
  qartest::MessageBoxScript boxes({platform::answerYes, platform::answerNo});
  SaveScript save(path);
  FakeFault fault;
  // This object may lie at the same stack address as the one in the test before. Moving the
  // instruction pointer by one makes it another fault, so that the count left there does not bring
  // the report a call early.
  fault.context.instructionPointer += 1;
  EXPECT_EQ(FaultUntilReported(fault.context, boxes), FaultAction::continueSearch);
  // The second "No" decides just what happens to the fault; the log already written stays on disk.
  EXPECT_TRUE(std::filesystem::exists(path));
  std::filesystem::remove(path);
}

}  // namespace

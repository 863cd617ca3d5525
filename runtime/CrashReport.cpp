#include "runtime/CrashReport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/File.h"
#include "platform/MessageBox.h"
#include "platform/Module.h"
#include "platform/Sync.h"
#include "runtime/QARFileObject.h"

namespace {

using platform::FaultAction;
using platform::FaultContext;

constexpr char caption[] = "◆　例外エラー情報　◆";

struct FaultKind {
  std::uint32_t code;
  const char* name;
};

constexpr FaultKind faultKinds[] = {
    {0xC0000005, "ページアクセス例外"},
    {0x80000002, "アライメント例外"},
    {0xC000008C, "配列境界例外"},
    {0xC000008D, "FPU デノーマルオペランド例外"},
    {0xC000008E, "FPU ゼロ除算例外"},
    {0xC000008F, "FPU 精度例外"},
    {0xC0000090, "FPU 不正オペランド例外"},
    {0xC0000091, "FPU オーバーフロー例外"},
    {0xC0000092, "FPU スタックチェック例外"},
    {0xC0000093, "FPU アンダーフロー例外"},
    {0xC0000094, "ゼロ除算例外"},
    {0xC0000095, "オーバーフロー例外"},
    {0xC0000096, "特権命令例外"},
    {0xC0000006, "ページ例外"},
    {0xC000001D, "無効命令例外"},
    {0xC00000FD, "スタックオーバーフロー例外"},
    {0xC0000026, "不正ディスポジション例外"},
    {0x80000001, "保護ページ例外"},
};

const char* FaultKindName(std::uint32_t code) {
  for (const FaultKind& kind : faultKinds)
    if (kind.code == code) return kind.name;
  return "無効例外";
}

// Addresses and registers are shown with the full width of the build; the label of a dump
// line fills the same column as an address with its "H".
constexpr int addressDigits = static_cast<int>(sizeof(std::uintptr_t) * 2);

// An address or register in hexadecimal with that width, formatted here so that the report reads
// the same whichever C library the program formats with (their forms for 64-bit values differ).
struct AddressText {
  explicit AddressText(std::uintptr_t value) {
    for (int i = addressDigits - 1; i >= 0; --i, value >>= 4) text[i] = "0123456789ABCDEF"[value & 0xF];
    text[addressDigits] = 0;
  }
  char text[addressDigits + 1];
};

// Registers and words below this are taken for numbers, not addresses, and are not dumped.
constexpr std::uintptr_t lowestDumpedAddress = 0x10000;

// Faults retried at the same place in the same thread before the report: the stored count
// goes up to this many, so the report comes with the tenth fault.
constexpr std::uint32_t repeatLimit = 8;

// The repeat state, touched only by the thread that raised the entry counter from 0.
std::uintptr_t lastAddress = 0;
std::uint32_t lastCode = 0;
std::uint32_t lastThread = 0;
std::uint32_t repeatCount = 0;
std::atomic<std::uint32_t> entryCounter{0};

void WriteText(QARFileObject& file, const char* text) {
  file.Write(text, static_cast<std::uint32_t>(std::strlen(text)));
}

int Ask(const char* text, std::uint32_t buttons) {
  return platform::ShowMessageBox(text, caption, buttons | platform::mbSetForeground);
}

FaultAction OnBreakpoint(FaultContext& context) {
  char text[256];
  std::snprintf(text, sizeof text, "ブレークポイント例外が %sH で発生しました。\n処理を続行しますか？",
                AddressText(context.address).text);
  if (Ask(text, platform::mbYesNo) != platform::answerYes) return FaultAction::continueSearch;
  unsigned char instruction = 0;
  if (platform::ReadMemory(context.instructionPointer, &instruction, 1) && instruction == 0xCC)
    ++context.instructionPointer;
  return FaultAction::continueExecution;
}

// Whether the fault should be retried before it is reported. A thread that finds another one
// inside the check goes straight to the report.
bool ShouldRetry(const FaultContext& context) {
  bool retry = false;
  if (entryCounter.fetch_add(1) == 0) {
    if (context.instructionPointer == lastAddress && context.code == lastCode && context.threadId == lastThread) {
      if (repeatCount < repeatLimit) {
        ++repeatCount;
        retry = true;
      } else {
        repeatCount = 0;
      }
    } else {
      lastAddress = context.instructionPointer;
      lastCode = context.code;
      lastThread = context.threadId;
      repeatCount = 0;
      retry = true;
    }
  }
  entryCounter.fetch_sub(1);
  return retry;
}

void WriteHeader(QARFileObject& file, const FaultContext& context) {
  // The path is written as it is: it may be longer than any buffer here.
  WriteText(file, "モジュール：");
  WriteText(file, platform::ModulePath().c_str());
  char text[512];
  std::snprintf(text, sizeof text,
                "\r\n例外エラーがスレッド %08XH で発生しました。\r\n例外エラーコード：%08XH\r\n"
                "例外エラーの種類：%s\r\n\r\n\r\nレジスタダンプ；\r\nCS:%s  = %04X:%s\r\n",
                context.threadId, context.code, FaultKindName(context.code), platform::instructionPointerName,
                context.cs, AddressText(context.instructionPointer).text);
  WriteText(file, text);
  // The general registers four to a line, the stack pointer after the frame pointer.
  constexpr std::size_t framePointer = 6;
  constexpr std::size_t listed = platform::generalRegisterCount + 1;
  for (std::size_t i = 0; i < listed; ++i) {
    bool isStack = i == framePointer + 1;
    std::size_t g = i <= framePointer ? i : i - 1;
    const char* name = isStack ? platform::stackPointerName : platform::generalRegisterNames[g];
    std::uintptr_t value = isStack ? context.stackPointer : context.general[g];
    std::snprintf(text, sizeof text, "%-3s = %s%s", name, AddressText(value).text,
                  i % 4 == 3 || i + 1 == listed ? "\r\n" : ", ");
    WriteText(file, text);
  }
  std::snprintf(text, sizeof text, "DS = %04X, ES = %04X, FS = %04X, GS = %04X, SS = %04X\r\n\r\n\r\n", context.ds,
                context.es, context.fs, context.gs, context.ss);
  WriteText(file, text);
}

void WriteLog(QARFileObject& file, const FaultContext& context) {
  WriteHeader(file, context);
  char label[32];
  WriteText(file, "コードダンプ；\r\n");
  std::snprintf(label, sizeof label, "%s+0000H", platform::instructionPointerName);
  DumpMemory(file, context.instructionPointer, -256, 256, label);
  WriteText(file, "スタックダンプ；\r\n");
  std::snprintf(label, sizeof label, "%s+0000H", platform::stackPointerName);
  DumpMemory(file, context.stackPointer, 0, 512, label);
  WriteText(file, "データダンプ；\r\n");
  for (std::size_t r = 0; r < platform::generalRegisterCount; ++r) {
    if (context.general[r] < lowestDumpedAddress) continue;
    std::snprintf(label, sizeof label, "%s+0000H", platform::generalRegisterNames[r]);
    DumpMemory(file, context.general[r], 0, 256, label);
  }
  // Then what the first words at each of those addresses point to.
  for (std::size_t r = 0; r < platform::generalRegisterCount; ++r) {
    if (context.general[r] < lowestDumpedAddress) continue;
    for (std::size_t w = 0; w < 8; ++w) {
      std::uintptr_t word = 0;
      if (!platform::ReadMemory(context.general[r] + w * sizeof word, &word, sizeof word) || word < lowestDumpedAddress)
        continue;
      std::snprintf(label, sizeof label, "%sH", AddressText(word).text);
      DumpMemory(file, word, 0, 128, label);
    }
  }
}

// The log file: an OS file that is only written. The crash report sits below the library's
// file objects, so it writes through the platform layer directly.
class LogFile : public QARFileObject {
 public:
  explicit LogFile(const char* path) : handle_(platform::OpenFile(path, {.create = true, .write = true})) {}
  ~LogFile() override { platform::CloseFile(handle_); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  bool IsOpen() const { return handle_ != platform::invalidFileHandle; }
  QARFileObject* Duplicate() override { return nullptr; }
  std::uint32_t Read(void*, std::uint32_t) override { return 0; }
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override {
    return platform::WriteFile(handle_, buffer, bytes);
  }
  std::uint32_t GetLength() override { return 0; }
  std::uint32_t Seek(std::int32_t, std::uint32_t) override { return 0; }
  std::uint32_t GetPosition() override { return 0; }

 private:
  platform::FileHandle handle_;
};

// Asks for the log's name and writes it; false when the user cancelled or the file could not
// be created.
bool SaveLog(const FaultContext& context) {
  const platform::SaveDialogRequest request{
      "ログファイル保存", "error log file (*.log)", "*.log", "log",
      platform::saveOverwritePrompt | platform::saveHideReadOnly | platform::savePathMustExist};
  char path[1024] = "";
  if (!platform::AskSavePath(request, path, sizeof path)) return false;
  LogFile file(path);
  if (!file.IsOpen()) return false;
  WriteLog(file, context);
  return true;
}

FaultAction Report(const FaultContext& context) {
  char text[1024];
  std::snprintf(text, sizeof text,
                "▼ プログラム実行中に以下の例外エラーが発生しました。\n    %s\n    CS:%s = %04X:%s\n\n"
                "詳細をログファイルに保存しますか？\n\n"
                "※このログファイルをプログラム開発者に送ると何らかの修正情報が得られるかもしれません。\n\n"
                "≫ログを保存して実行を継続する場合には「はい」を、\n"
                "≫ログを保存せずに実行を継続する場合には「いいえ」を、\n"
                "≫ログを保存せずに終了する場合には「キャンセル」を選択してください。",
                FaultKindName(context.code), platform::instructionPointerName, context.cs,
                AddressText(context.instructionPointer).text);
  int answer = Ask(text, platform::mbYesNoCancel);
  if (answer == platform::answerCancel) std::_Exit(-1);
  if (answer != platform::answerYes) return FaultAction::continueExecution;
  if (!SaveLog(context)) return FaultAction::continueSearch;
  return Ask("ログファイルを保存しました。\n処理を続行しますか？", platform::mbYesNo) == platform::answerYes
             ? FaultAction::continueExecution
             : FaultAction::continueSearch;
}

}  // namespace

void InstallCrashFilter() { platform::SetFaultHandler(&CrashFilter); }

FaultAction CrashFilter(FaultContext& context) {
  switch (context.code) {
    case platform::faultSingleStep: context.flags &= ~platform::trapFlag; return FaultAction::continueExecution;
    case platform::faultBreakpoint: return OnBreakpoint(context);
    default:
      // An in-page error goes through the repeat check like any fault: retried while it
      // lasts, reported when it persists, instead of being retried without end.
      if (!ShouldRetry(context)) return Report(context);
      platform::SleepMilliseconds(10);
      return FaultAction::continueExecution;
  }
}

void DumpMemory(QARFileObject& file, std::uintptr_t base, std::intptr_t first, std::intptr_t end, const char* label) {
  for (std::intptr_t offset = first; offset < end; offset += 16) {
    std::uintptr_t address = base + static_cast<std::uintptr_t>(offset);
    unsigned char bytes[16];
    if (!platform::ReadMemory(address, bytes, sizeof bytes)) break;
    // Address column, 16 bytes in hexadecimal, four spaces, the same bytes as characters.
    constexpr int maxLabel = 32;
    char line[160];
    int n = offset == 0 ? std::snprintf(line, sizeof line, "%*.*s : ", addressDigits + 1, maxLabel, label)
                        : std::snprintf(line, sizeof line, "%sH : ", AddressText(address).text);
    for (unsigned char byte : bytes) n += std::snprintf(line + n, sizeof line - n, "%02X ", byte);
    n += std::snprintf(line + n, sizeof line - n, "    ");
    for (unsigned char byte : bytes) line[n++] = byte < 0x20 ? '.' : static_cast<char>(byte);
    line[n++] = ' ';
    line[n++] = '\r';
    line[n++] = '\n';
    file.Write(line, static_cast<std::uint32_t>(n));
  }
  WriteText(file, "\r\n\r\n");
}

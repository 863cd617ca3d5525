// The unhandled-fault hook on POSIX systems: signal handlers on a per-thread alternate stack,
// translating each fault into its Windows code and the ucontext into a FaultContext.
#include "platform/Fault.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <string>

#include "platform/Memory.h"
#include "platform/posix/GuardedRead.h"

namespace platform {

namespace {

constexpr int faultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr std::size_t faultSignalCount = sizeof faultSignals / sizeof faultSignals[0];
// Room for the report: formatting, the log file object and the dialogs.
constexpr std::size_t alternateStackBytes = 256 * 1024;

std::atomic<FaultHandler> faultHandler{nullptr};
struct sigaction previousActions[faultSignalCount];
// A fault raised while this thread is already in the handler goes to the system.
thread_local int handlerDepth = 0;

SaveDialogResponder saveResponder = nullptr;
void* saveResponderContext = nullptr;

// The thread's alternate signal stack, released when the thread ends. A stack that the thread
// already had (from a sanitizer, say) is kept.
class AlternateStack {
 public:
  AlternateStack() {
    stack_t current = {};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    memory_ = CommitPages(alternateStackBytes);
    if (memory_ == nullptr) return;
    stack_t stack = {};
    stack.ss_sp = memory_;
    stack.ss_size = alternateStackBytes;
    if (sigaltstack(&stack, nullptr) != 0) {
      ReleasePages(memory_, alternateStackBytes);
      memory_ = nullptr;
    }
  }
  ~AlternateStack() {
    if (memory_ == nullptr) return;
    stack_t stack = {};
    stack.ss_flags = SS_DISABLE;
    sigaltstack(&stack, nullptr);
    ReleasePages(memory_, alternateStackBytes);
  }
  AlternateStack(const AlternateStack&) = delete;
  AlternateStack& operator=(const AlternateStack&) = delete;

 private:
  void* memory_ = nullptr;
};

std::uint32_t FaultCodeOf(int signal, int cause) {
  switch (signal) {
    case SIGSEGV: return faultAccessViolation;
    case SIGBUS:
      // A misaligned access, or a mapped page whose backing store failed.
      return cause == BUS_ADRALN ? faultAlignment : faultInPage;
    case SIGFPE:
      switch (cause) {
        case FPE_INTDIV: return faultIntegerDivideByZero;
        case FPE_INTOVF: return faultIntegerOverflow;
        case FPE_FLTDIV: return faultFloatDivideByZero;
        case FPE_FLTOVF: return faultFloatOverflow;
        case FPE_FLTUND: return faultFloatUnderflow;
        case FPE_FLTRES: return faultFloatInexact;
        case FPE_FLTSUB: return faultArrayBounds;
        default: return faultFloatInvalid;
      }
    case SIGILL:
      return cause == ILL_PRVOPC || cause == ILL_PRVREG ? faultPrivilegedInstruction : faultIllegalInstruction;
    default: return cause == TRAP_TRACE ? faultSingleStep : faultBreakpoint;
  }
}

FaultContext ReadContext(int signal, const siginfo_t* info, const ucontext_t* ucontext) {
  const greg_t* r = ucontext->uc_mcontext.gregs;
  FaultContext context;
  context.code = FaultCodeOf(signal, info->si_code);
  context.threadId = CurrentThreadId();
  context.instructionPointer = static_cast<std::uintptr_t>(r[REG_RIP]);
  context.stackPointer = static_cast<std::uintptr_t>(r[REG_RSP]);
  context.flags = static_cast<std::uintptr_t>(r[REG_EFL]);
  static constexpr int general[generalRegisterCount] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI,
                                                        REG_RDI, REG_RBP, REG_R8,  REG_R9,  REG_R10,
                                                        REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
  for (std::size_t i = 0; i < generalRegisterCount; ++i)
    context.general[i] = static_cast<std::uintptr_t>(r[general[i]]);
  // CS, GS, FS and (when the kernel saved it) SS share one word; DS and ES are not kept in
  // 64-bit mode and stay 0.
  auto segments = static_cast<std::uint64_t>(r[REG_CSGSFS]);
  context.cs = static_cast<std::uint16_t>(segments);
  context.gs = static_cast<std::uint16_t>(segments >> 16);
  context.fs = static_cast<std::uint16_t>(segments >> 32);
  constexpr unsigned long savedSs = 0x2;
  if ((ucontext->uc_flags & savedSs) != 0) context.ss = static_cast<std::uint16_t>(segments >> 48);
  // Report a fault where it was raised: the kernel reports an access fault at the data
  // address and a breakpoint after its instruction, Windows at the instruction itself.
  context.address = context.instructionPointer;
  unsigned char previous = 0;
  if (context.code == faultBreakpoint && ReadMemory(context.instructionPointer - 1, &previous, 1) && previous == 0xCC)
    context.address = --context.instructionPointer;
  return context;
}

// Hands the fault to whatever handled it before us (by default the system, which ends the
// process). A fault instruction raises it again on return; a trap or a sent signal does not.
void PassOn(int signal, const siginfo_t* info) {
  for (std::size_t i = 0; i < faultSignalCount; ++i)
    if (faultSignals[i] == signal) sigaction(signal, &previousActions[i], nullptr);
  if (signal == SIGTRAP || info->si_code <= 0) raise(signal);
}

void OnFaultSignal(int signal, siginfo_t* info, void* raw) {
  // A guarded read's fault is expected and no crash: it goes back to the read.
  ResumeGuardedRead(signal);
  auto* ucontext = static_cast<ucontext_t*>(raw);
  FaultHandler handler = faultHandler.load();
  if (handler == nullptr || info->si_code <= 0 || handlerDepth > 0) {
    PassOn(signal, info);
    return;
  }
  FaultContext context = ReadContext(signal, info, ucontext);
  ++handlerDepth;
  FaultAction action = handler(context);
  --handlerDepth;
  if (action == FaultAction::continueSearch) {
    PassOn(signal, info);
    return;
  }
  greg_t* r = ucontext->uc_mcontext.gregs;
  r[REG_RIP] = static_cast<greg_t>(context.instructionPointer);
  r[REG_EFL] = static_cast<greg_t>(context.flags);
}

bool InstallSignalHandlers() {
  struct sigaction action = {};
  action.sa_sigaction = OnFaultSignal;
  // SA_NODEFER keeps the fault signals open inside the handler, so that its guarded reads of
  // memory can fault and recover.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < faultSignalCount; ++i) sigaction(faultSignals[i], &action, &previousActions[i]);
  return true;
}

bool Prompt(const char* question, char* line, std::size_t capacity) {
  std::fputs(question, stderr);
  if (std::fgets(line, static_cast<int>(capacity), stdin) == nullptr) return false;
  line[std::strcspn(line, "\r\n")] = '\0';
  return true;
}

bool DirectoryOfExists(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  struct stat info = {};
  return stat(slash == 0 ? "/" : path.substr(0, slash).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

void SetFaultHandler(FaultHandler handler) {
  faultHandler.store(handler);
  static const bool installed = InstallSignalHandlers();
  (void)installed;
  static thread_local AlternateStack stack;
}

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(gettid()); }

void BreakpointTrap() { __asm__ volatile("int3"); }

bool SetPageAccess(void* address, std::size_t bytes, PageAccess access) {
  int protection = access == PageAccess::readWrite  ? PROT_READ | PROT_WRITE
                   : access == PageAccess::readOnly ? PROT_READ
                                                    : PROT_NONE;
  return mprotect(address, bytes, protection) == 0;
}

void SetSaveDialogResponder(SaveDialogResponder responder, void* context) {
  saveResponder = responder;
  saveResponderContext = context;
}

bool AskSavePath(const SaveDialogRequest& request, char* path, std::size_t capacity) {
  if (saveResponder != nullptr) return saveResponder(request, path, capacity, saveResponderContext);
  if (capacity == 0 || !isatty(STDIN_FILENO)) return false;
  std::fprintf(stderr, "\n== %s ==\n%s\n", request.title, request.filterName);
  for (;;) {
    char line[4096];
    if (!Prompt("path (empty to cancel): ", line, sizeof line) || line[0] == '\0') return false;
    std::string name = line;
    std::size_t base = name.rfind('/');
    base = base == std::string::npos ? 0 : base + 1;
    if (request.defaultExtension != nullptr && name.find('.', base) == std::string::npos)
      name += std::string(".") + request.defaultExtension;
    if ((request.options & savePathMustExist) != 0 && !DirectoryOfExists(name)) {
      std::fprintf(stderr, "%s: the folder does not exist.\n", name.c_str());
      continue;
    }
    if ((request.options & saveOverwritePrompt) != 0 && access(name.c_str(), F_OK) == 0) {
      std::fprintf(stderr, "%s already exists. ", name.c_str());
      if (!Prompt("Replace it? [y]es [n]o? ", line, sizeof line) || (line[0] | 0x20) != 'y') continue;
    }
    if (name.size() >= capacity) {
      std::fputs("The path is too long.\n", stderr);
      continue;
    }
    std::memcpy(path, name.c_str(), name.size() + 1);
    return true;
  }
}

}  // namespace platform

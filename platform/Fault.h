#pragma once
// The unhandled-fault hook: the OS hands a fault that nothing else caught to one process-wide
// handler, with the faulting thread's registers, and resumes or ends the thread as the handler
// decides. Windows: the unhandled-exception filter; POSIX: signal handlers on an alternate
// stack (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP), whose faults are given the Windows codes.
#include <cstddef>
#include <cstdint>

namespace platform {

// Fault codes (the Windows exception codes).
enum FaultCode : std::uint32_t {
  faultAlignment = 0x80000002,
  faultBreakpoint = 0x80000003,
  faultSingleStep = 0x80000004,
  faultAccessViolation = 0xC0000005,
  faultInPage = 0xC0000006,
  faultIllegalInstruction = 0xC000001D,
  faultArrayBounds = 0xC000008C,
  faultFloatDenormal = 0xC000008D,
  faultFloatDivideByZero = 0xC000008E,
  faultFloatInexact = 0xC000008F,
  faultFloatInvalid = 0xC0000090,
  faultFloatOverflow = 0xC0000091,
  faultFloatStackCheck = 0xC0000092,
  faultFloatUnderflow = 0xC0000093,
  faultIntegerDivideByZero = 0xC0000094,
  faultIntegerOverflow = 0xC0000095,
  faultPrivilegedInstruction = 0xC0000096,
  faultStackOverflow = 0xC00000FD,
};

// The trap flag of the flags register (single-step).
inline constexpr std::uintptr_t trapFlag = 0x100;

// The general registers of the build, in the order the crash log lists them; the stack
// pointer is kept apart.
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr const char* generalRegisterNames[] = {"RAX", "RBX", "RCX", "RDX", "RSI", "RDI", "RBP", "R8",
                                                       "R9",  "R10", "R11", "R12", "R13", "R14", "R15"};
inline constexpr const char* instructionPointerName = "RIP";
inline constexpr const char* stackPointerName = "RSP";
#else
#error "the fault hook knows the registers of x86-64 processors only"
#endif
inline constexpr std::size_t generalRegisterCount = sizeof generalRegisterNames / sizeof generalRegisterNames[0];

// What the handler sees of a fault. The handler may change `instructionPointer` and `flags`;
// execution resumes with them when it continues.
struct FaultContext {
  std::uint32_t code = 0;
  std::uintptr_t address = 0;  // where the fault was raised
  std::uint32_t threadId = 0;
  std::uintptr_t instructionPointer = 0;
  std::uintptr_t stackPointer = 0;
  std::uintptr_t flags = 0;
  std::uintptr_t general[generalRegisterCount] = {};
  std::uint16_t cs = 0, ds = 0, es = 0, fs = 0, gs = 0, ss = 0;
};

enum class FaultAction {
  continueExecution,  // resume at the context's instruction pointer
  continueSearch,     // hand the fault to the system, which ends the process
};

using FaultHandler = FaultAction (*)(FaultContext& context);

// Makes `handler` the process's handler of unhandled faults and prepares the calling thread
// for it (on POSIX, its own alternate signal stack, so that a stack overflow can be reported).
// Call it on every thread that should have its faults reported; repeated calls are harmless.
void SetFaultHandler(FaultHandler handler);

// Id of the calling thread, as the OS numbers it.
std::uint32_t CurrentThreadId();

// Copies `bytes` from `address`, which may not be readable; false when a fault stopped the copy.
bool ReadMemory(std::uintptr_t address, void* destination, std::size_t bytes);

// Executes the processor's breakpoint instruction (the fault handler's tests use it).
void BreakpointTrap();

// Changes the access of whole pages obtained from CommitPages; true on success. Lets tests
// fault on purpose and repair the fault from another thread.
enum class PageAccess { none, readOnly, readWrite };
bool SetPageAccess(void* address, std::size_t bytes, PageAccess access);

// The save dialog: asks for the path of a new file. Windows: the system's save dialog;
// POSIX: a path prompt on the terminal (cancelled when there is none), or the responder that
// a test installed. Texts are UTF-8; the path comes back in the system code page, terminated,
// in `path` of `capacity` bytes. False when the user cancelled.
enum : std::uint32_t {
  saveOverwritePrompt = 0x002,  // ask before an existing file is replaced
  saveHideReadOnly = 0x004,
  savePathMustExist = 0x800,  // the folder of the name must exist
};
struct SaveDialogRequest {
  const char* title;
  const char* filterName;        // "error log file (*.log)"
  const char* filterPattern;     // "*.log"
  const char* defaultExtension;  // appended, with a dot, to a name that has no extension
  std::uint32_t options;         // the save... bits above (the Windows OFN_ values)
};
bool AskSavePath(const SaveDialogRequest& request, char* path, std::size_t capacity);

using SaveDialogResponder = bool (*)(const SaveDialogRequest& request, char* path, std::size_t capacity, void* context);
// Replaces the save dialog; a null responder restores the real one.
void SetSaveDialogResponder(SaveDialogResponder responder, void* context);

}  // namespace platform

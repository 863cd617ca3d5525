// The unhandled-fault hook on Windows: the process's unhandled-exception filter.
#include "platform/Fault.h"

#include <windows.h>
#include <commdlg.h>

#include <atomic>
#include <string>

#include "platform/CodePage.h"
#include "platform/win32/WideText.h"

namespace platform {

namespace {

// Atomic because a thread can fault while another is setting the handler.
std::atomic<FaultHandler> faultHandler{nullptr};
// A fault raised while this thread is already in the handler goes to the system.
thread_local int handlerDepth = 0;

// Plain variables without a lock: set them before another thread can call AskSavePath.
SaveDialogResponder saveResponder = nullptr;
void* saveResponderContext = nullptr;

// Runs on the thread that faulted. It copies the x64 registers into a FaultContext, lets the
// handler decide, and either resumes the thread or passes the fault on to the system.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info) {
  FaultHandler handler = faultHandler.load();
  if (handler == nullptr || handlerDepth > 0) return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  CONTEXT* registers = info->ContextRecord;
  FaultContext context;
  context.code = record->ExceptionCode;
  context.address = reinterpret_cast<std::uintptr_t>(record->ExceptionAddress);
  context.threadId = GetCurrentThreadId();
  context.instructionPointer = registers->Rip;
  context.stackPointer = registers->Rsp;
  context.flags = registers->EFlags;
  // The order is what gives context.general its meaning: index 0 is rax, 7 is r8 and 14 is r15.
  // The stack pointer has its own field.
  const DWORD64 general[generalRegisterCount] = {registers->Rax, registers->Rbx, registers->Rcx, registers->Rdx,
                                                 registers->Rsi, registers->Rdi, registers->Rbp, registers->R8,
                                                 registers->R9,  registers->R10, registers->R11, registers->R12,
                                                 registers->R13, registers->R14, registers->R15};
  for (std::size_t i = 0; i < generalRegisterCount; ++i) context.general[i] = general[i];
  context.cs = registers->SegCs;
  context.ds = registers->SegDs;
  context.es = registers->SegEs;
  context.fs = registers->SegFs;
  context.gs = registers->SegGs;
  context.ss = registers->SegSs;
  ++handlerDepth;
  FaultAction action = handler(context);
  --handlerDepth;
  if (action == FaultAction::continueSearch) return EXCEPTION_CONTINUE_SEARCH;
  // Only the instruction pointer and the flags are taken back; other changes the handler makes are
  // dropped. To get past the BreakpointTrap instruction it must add 1 to the pointer, or the same
  // trap fires again.
  registers->Rip = context.instructionPointer;
  registers->EFlags = static_cast<DWORD>(context.flags);
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

void SetFaultHandler(FaultHandler handler) {
  // Stored before the filter is installed, so the filter finds it. A null handler leaves the
  // filter in place, but it then passes each fault on.
  faultHandler.store(handler);
  SetUnhandledExceptionFilter(OnUnhandledException);
}

std::uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

void BreakpointTrap() { __asm__ volatile("int3"); }

bool SetPageAccess(void* address, std::size_t bytes, PageAccess access) {
  DWORD protection = access == PageAccess::readWrite  ? PAGE_READWRITE
                     : access == PageAccess::readOnly ? PAGE_READONLY
                                                      : PAGE_NOACCESS;
  DWORD old = 0;
  // Protection applies to whole pages: two bytes across a page boundary change both pages.
  return VirtualProtect(address, bytes, protection, &old) != FALSE;
}

void SetSaveDialogResponder(SaveDialogResponder responder, void* context) {
  saveResponder = responder;
  saveResponderContext = context;
}

bool AskSavePath(const SaveDialogRequest& request, char* path, std::size_t capacity) {
  // The responder takes the whole request, even with a capacity of 0.
  if (saveResponder != nullptr) return saveResponder(request, path, capacity, saveResponderContext);
  if (capacity == 0) return false;
  // The filter is a list of name and pattern pairs, each ended by a null, the list by another.
  std::wstring filter = detail::Utf8ToWide(request.filterName);
  filter += L'\0';
  filter += detail::Utf8ToWide(request.filterPattern);
  // The closing null of the list is the one c_str() adds: name, null, pattern, null, null.
  filter += L'\0';
  const std::wstring title = detail::Utf8ToWide(request.title);
  const std::wstring extension = detail::Utf8ToWide(request.defaultExtension);
  wchar_t name[1024] = L"";
  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.lpstrFilter = filter.c_str();
  dialog.lpstrFile = name;
  dialog.nMaxFile = sizeof name / sizeof name[0];
  dialog.lpstrTitle = title.c_str();
  dialog.lpstrDefExt = request.defaultExtension != nullptr ? extension.c_str() : nullptr;
  dialog.Flags = request.options;
  // False also when the user cancels.
  if (!GetSaveFileNameW(&dialog)) return false;
  const auto* wide = reinterpret_cast<const char16_t*>(name);
  std::size_t length = lstrlenW(name);
  std::size_t bytes = WideToSystem(wide, length, nullptr, 0);
  // A 10-byte path needs a capacity of at least 11, for the null. A path that does not fit is
  // refused, not cut.
  if (bytes == 0 || bytes >= capacity) return false;
  WideToSystem(wide, length, path, capacity - 1);
  path[bytes] = '\0';
  return true;
}

}  // namespace platform

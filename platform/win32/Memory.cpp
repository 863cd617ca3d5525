/*
 * Commits and releases pages, and runs a probe function so that a memory fault inside it turns
 * into a false return. RunGuarded arms state kept per thread, the vectored handler sends a
 * faulting thread to GuardLanding, and that jumps back into RunGuarded.
 */
#include "platform/Memory.h"

#include <windows.h>

namespace platform {

void* CommitPages(std::size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE); }

void ReleasePages(void* address, std::size_t) {
  // MEM_RELEASE demands a size of zero and the address at which the allocation began.
  if (address != nullptr) VirtualFree(address, 0, MEM_RELEASE);
}

namespace {

thread_local void* guardJump[5];
thread_local bool guardActive = false;

// Where a guarded fault resumes: back to RunGuarded's jump point.
[[noreturn]] void GuardLanding() { __builtin_longjmp(guardJump, 1); }

LONG CALLBACK OnGuardedFault(EXCEPTION_POINTERS* info) {
  DWORD code = info->ExceptionRecord->ExceptionCode;
  if (!guardActive || (code != EXCEPTION_ACCESS_VIOLATION && code != EXCEPTION_IN_PAGE_ERROR))
    return EXCEPTION_CONTINUE_SEARCH;
  // A fault at Rsp 0x1238, say, resumes with 0x1128.
  CONTEXT* context = info->ContextRecord;
  // Resume in GuardLanding on a stack pointer aligned as at a function entry.
  context->Rsp = ((context->Rsp - 256) & ~static_cast<DWORD64>(15)) - 8;
  context->Rip = reinterpret_cast<DWORD64>(&GuardLanding);
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

bool RunGuarded(void (*probe)(void* context), void* context) {
  static PVOID handler = AddVectoredExceptionHandler(1, OnGuardedFault);
  (void)handler;
  bool outerActive = guardActive;
  void* outer[5];
  // A probe may itself call RunGuarded, so the outer jump point is saved here and put back below.
  __builtin_memcpy(outer, guardJump, sizeof outer);
  bool completed = false;
  if (__builtin_setjmp(guardJump) == 0) {
    guardActive = true;
    probe(context);
    completed = true;
  }
  guardActive = outerActive;
  __builtin_memcpy(guardJump, outer, sizeof outer);
  return completed;
}

}  // namespace platform

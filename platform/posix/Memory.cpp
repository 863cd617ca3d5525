#include "platform/Memory.h"

#include <csetjmp>
#include <csignal>
#include <sys/mman.h>

#include "platform/posix/GuardedRead.h"

namespace platform {

void* CommitPages(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void ReleasePages(void* address, std::size_t bytes) {
  if (address != nullptr) munmap(address, bytes);
}

namespace {

// The memory-fault signals, with what handled each before the guard's handler came.
constexpr int guardedSignals[] = {SIGSEGV, SIGBUS};
constexpr std::size_t guardedSignalCount = sizeof guardedSignals / sizeof guardedSignals[0];
struct sigaction previousActions[guardedSignalCount];

// Where a fault of this thread's current guarded read resumes; null outside guarded reads.
// The handler is process-wide and installed once: only this flag tells threads apart.
thread_local sigjmp_buf* guardJump = nullptr;

// A fault that no guarded read expects goes on as if the guard were not there: to the handler
// before it, or to the system's action, which the faulting instruction meets when it runs again.
void PassOn(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = previousActions[signal == SIGSEGV ? 0 : 1];
  if (previous.sa_handler == SIG_IGN && info->si_code <= 0) return;
  if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
    struct sigaction systemAction = {};
    systemAction.sa_handler = SIG_DFL;
    sigemptyset(&systemAction.sa_mask);
    sigaction(signal, &systemAction, nullptr);
    if (info->si_code <= 0) raise(signal);
  } else if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(signal, info, context);
  } else {
    previous.sa_handler(signal);
  }
}

void OnMemoryFault(int signal, siginfo_t* info, void* context) {
  ResumeGuardedRead(signal);
  PassOn(signal, info, context);
}

bool InstallGuard() {
  struct sigaction action = {};
  action.sa_sigaction = OnMemoryFault;
  // SA_NODEFER lets a guarded read inside another fault's handler fault and recover.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < guardedSignalCount; ++i) sigaction(guardedSignals[i], &action, &previousActions[i]);
  return true;
}

}  // namespace

void ResumeGuardedRead(int signal) {
  if ((signal == SIGSEGV || signal == SIGBUS) && guardJump != nullptr) siglongjmp(*guardJump, 1);
}

bool RunGuarded(void (*probe)(void* context), void* context) {
  static const bool installed = InstallGuard();
  (void)installed;
  sigjmp_buf jump;
  sigjmp_buf* outer = guardJump;
  bool completed = false;
  if (sigsetjmp(jump, 1) == 0) {
    guardJump = &jump;
    probe(context);
    completed = true;
  }
  guardJump = outer;
  return completed;
}

}  // namespace platform

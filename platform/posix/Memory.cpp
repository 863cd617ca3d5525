#include "platform/Memory.h"

#include <csetjmp>
#include <csignal>
#include <sys/mman.h>

namespace platform {

void* CommitPages(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void ReleasePages(void* address, std::size_t bytes) {
  if (address != nullptr) munmap(address, bytes);
}

namespace {
thread_local sigjmp_buf* guardJump = nullptr;

void OnGuardedFault(int) {
  if (guardJump != nullptr) siglongjmp(*guardJump, 1);
}
}  // namespace

bool RunGuarded(void (*probe)(void* context), void* context) {
  struct sigaction action = {}, oldSegv = {}, oldBus = {};
  action.sa_handler = OnGuardedFault;
  action.sa_flags = SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &oldSegv);
  sigaction(SIGBUS, &action, &oldBus);
  sigjmp_buf jump;
  sigjmp_buf* outer = guardJump;
  bool completed = false;
  if (sigsetjmp(jump, 1) == 0) {
    guardJump = &jump;
    probe(context);
    completed = true;
  }
  guardJump = outer;
  sigaction(SIGSEGV, &oldSegv, nullptr);
  sigaction(SIGBUS, &oldBus, nullptr);
  return completed;
}

}  // namespace platform

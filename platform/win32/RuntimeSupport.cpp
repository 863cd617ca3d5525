// Two services that the compiler's code asks of the C++ run-time, served over the system's own
// primitives instead of the POSIX thread layer that the MinGW run-time would link for them:
// guarded initialisation of local statics, and the variables of each thread. A program that
// links the library thereby needs no POSIX thread layer unless it uses one itself.
//
// A static's guard is a 64-bit word whose first byte is non-zero once the static is initialised
// (the compiler's code looks at that byte first and calls in only while it is zero); its second
// byte marks an initialisation under way. One lock and one condition variable serve every guard:
// initialisations are rare and short, and a thread waits only for the static it needs.
//
// Each thread variable is described by a control object that the compiler emits (its size,
// alignment, an index given at its first use, and the image of its initial value, or none for
// zeros). A thread keeps a vector of its copies, indexed by that number, in a thread-local slot
// of the system; its copies are made at first use and freed as the thread ends.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__GNUC__)

namespace {

SRWLOCK guardLock = SRWLOCK_INIT;
CONDITION_VARIABLE guardDone = CONDITION_VARIABLE_INIT;

std::atomic_ref<char> Done(std::int64_t* guard) { return std::atomic_ref<char>(*reinterpret_cast<char*>(guard)); }
char& Pending(std::int64_t* guard) { return reinterpret_cast<char*>(guard)[1]; }

struct VariableControl {
  std::uintptr_t size;
  std::uintptr_t align;
  std::uintptr_t index;  // 0 until first used, then from 1 on
  const void* initial;   // null: zero-filled
};

// A thread's copies: copies[i] is the variable of index i + 1, or null while it has none.
struct Copies {
  std::uintptr_t count;
  void* copies[1];
};

SRWLOCK indexLock = SRWLOCK_INIT;
std::uintptr_t lastIndex = 0;                  // under indexLock
DWORD copiesSlot = TLS_OUT_OF_INDEXES;         // set under indexLock before the first index
DWORD endSlot = FLS_OUT_OF_INDEXES;            // its callback frees a thread's copies

// A copy sits behind one word that holds the address the allocation began at.
void* NewCopy(const VariableControl& control) {
  const std::uintptr_t align = control.align > sizeof(void*) ? control.align : sizeof(void*);
  auto* raw = static_cast<unsigned char*>(std::malloc(control.size + sizeof(void*) + align - 1));
  if (raw == nullptr) std::abort();
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  auto* copy = reinterpret_cast<unsigned char*>((start + align - 1) & ~(align - 1));
  reinterpret_cast<void**>(copy)[-1] = raw;
  if (control.initial != nullptr) std::memcpy(copy, control.initial, control.size);
  else std::memset(copy, 0, control.size);
  return copy;
}

// The thread ends: its copies go. A variable used after this (by a later thread-end callback)
// gets a fresh copy, as at the thread's start.
void WINAPI FreeCopies(void* value) {
  auto* copies = static_cast<Copies*>(value);
  if (copies == nullptr) return;
  if (::TlsGetValue(copiesSlot) == copies) ::TlsSetValue(copiesSlot, nullptr);
  for (std::uintptr_t i = 0; i < copies->count; ++i)
    if (copies->copies[i] != nullptr) std::free(static_cast<void**>(copies->copies[i])[-1]);
  std::free(copies);
}

std::uintptr_t IndexOf(VariableControl& control) {
  std::atomic_ref<std::uintptr_t> index(control.index);
  std::uintptr_t known = index.load(std::memory_order_acquire);
  if (known != 0) return known;
  ::AcquireSRWLockExclusive(&indexLock);
  if (copiesSlot == TLS_OUT_OF_INDEXES) {
    copiesSlot = ::TlsAlloc();
    endSlot = ::FlsAlloc(FreeCopies);
    if (copiesSlot == TLS_OUT_OF_INDEXES || endSlot == FLS_OUT_OF_INDEXES) std::abort();
  }
  known = index.load(std::memory_order_relaxed);
  if (known == 0) {
    known = ++lastIndex;
    index.store(known, std::memory_order_release);
  }
  ::ReleaseSRWLockExclusive(&indexLock);
  return known;
}

}  // namespace

extern "C" {

int __cxa_guard_acquire(std::int64_t* guard) {
  if (Done(guard).load(std::memory_order_acquire) != 0) return 0;
  ::AcquireSRWLockExclusive(&guardLock);
  for (;;) {
    if (Done(guard).load(std::memory_order_relaxed) != 0) {
      ::ReleaseSRWLockExclusive(&guardLock);
      return 0;
    }
    if (Pending(guard) == 0) {
      Pending(guard) = 1;
      ::ReleaseSRWLockExclusive(&guardLock);
      return 1;
    }
    ::SleepConditionVariableSRW(&guardDone, &guardLock, INFINITE, 0);
  }
}

void __cxa_guard_release(std::int64_t* guard) {
  ::AcquireSRWLockExclusive(&guardLock);
  Pending(guard) = 0;
  Done(guard).store(1, std::memory_order_release);
  ::ReleaseSRWLockExclusive(&guardLock);
  ::WakeAllConditionVariable(&guardDone);
}

// The initialiser did not finish: another thread may try.
void __cxa_guard_abort(std::int64_t* guard) {
  ::AcquireSRWLockExclusive(&guardLock);
  Pending(guard) = 0;
  ::ReleaseSRWLockExclusive(&guardLock);
  ::WakeAllConditionVariable(&guardDone);
}

void* __emutls_get_address(void* object) {
  auto* control = static_cast<VariableControl*>(object);
  const std::uintptr_t index = IndexOf(*control);
  // The slot's number was published before the index, which was read with acquire above.
  auto* copies = static_cast<Copies*>(::TlsGetValue(copiesSlot));
  if (copies == nullptr || copies->count < index) {
    const std::uintptr_t old = copies != nullptr ? copies->count : 0;
    const std::uintptr_t count = index + 16;
    auto* grown = static_cast<Copies*>(std::realloc(copies, sizeof(Copies) + (count - 1) * sizeof(void*)));
    if (grown == nullptr) std::abort();
    for (std::uintptr_t i = old; i < count; ++i) grown->copies[i] = nullptr;
    grown->count = count;
    ::TlsSetValue(copiesSlot, grown);
    ::FlsSetValue(endSlot, grown);
    copies = grown;
  }
  void*& copy = copies->copies[index - 1];
  if (copy == nullptr) copy = NewCopy(*control);
  return copy;
}

// Each object file that defines a variable registers it; the largest size and alignment win, and
// the initial image goes with the size it was made for.
void __emutls_register_common(void* object, std::uintptr_t size, std::uintptr_t align, void* initial) {
  auto* control = static_cast<VariableControl*>(object);
  if (control->size < size) {
    control->size = size;
    control->initial = nullptr;
  }
  if (control->align < align) control->align = align;
  if (initial != nullptr && size == control->size) control->initial = initial;
}

}  // extern "C"

#endif

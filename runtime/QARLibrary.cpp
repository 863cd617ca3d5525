/*
 * Starts and stops the runtime for the process and for each thread that uses it. The first
 * initialisation detects the processor's extensions, selects the vector routines, fills tables,
 * creates the heaps and attaches the calling thread; the last matching close undoes the heap and
 * thread parts. Thread state hangs on a counted record that is found through thread-local storage
 * and the current task slot. Threads other than the first initialiser attach themselves with
 * bktInitializeTask and detach with bktCloseTask.
 */
#include "runtime/QARLibrary.h"

#include <atomic>
#include <new>

#include "platform/Cpu.h"
#include "platform/Debug.h"
#include "platform/Fpu.h"
#include "platform/Memory.h"
#include "platform/Sync.h"
#include "platform/Timer.h"
#include "runtime/CrashReport.h"
#include "runtime/TransformTables.h"
#include "runtime/VectorRoutines.h"

namespace {

constexpr std::uint32_t libraryVersion = 0x000310A0;
constexpr std::uint32_t noTaskSlot = 0xFFFFFFFFu;

std::atomic<std::int32_t> libraryReferences{0};
std::atomic<std::uint32_t> enabledProcessor{0};
std::atomic<QARHeap> imageGlobalHeap{nullptr};
platform::Mutex imageGlobalHeapCreation;

// The task slot names one allocation of the slot; a thread's stored record counts only while its
// slot is still the allocated one, so records left over from before a close are not seen again.
std::atomic<std::uint32_t> taskSlot{noTaskSlot};
// Taken modulo noTaskSlot, so a slot number is never the "none" mark: a count of 0xFFFFFFFF yields
// slot 0.
std::atomic<std::uint32_t> slotAllocations{0};

struct TaskRecord {
  std::atomic<std::int32_t> references{0};
  QARTaskObject* object = nullptr;
};

struct TaskSlotValue {
  std::uint32_t slot = noTaskSlot;
  TaskRecord* record = nullptr;
};
thread_local TaskSlotValue taskSlotValue;

TaskRecord* GetTaskRecord(std::uint32_t slot) { return taskSlotValue.slot == slot ? taskSlotValue.record : nullptr; }

void PrepareFloatingPoint() {
  platform::ResetX87();
  if (enabledProcessor.load() & cpuSSE) platform::SetSseRoundToNearest();
}

void SetEnabledProcessor(std::uint32_t flags) {
  enabledProcessor.store(flags);
  SelectVectorRoutines(flags);
}

// Identification bits of leaf 1.
constexpr std::uint32_t edxMMX = 1u << 23, edxSSE = 1u << 25, edxSSE2 = 1u << 26, ecxSSE3 = 1u << 0;

void DetectGuarded(void* context) {
  auto& flags = *static_cast<std::uint32_t*>(context);
  std::uint32_t registers[4];
  platform::Cpuid(0, registers);
  if (registers[0] < 1) return;
  platform::Cpuid(1, registers);
  const std::uint32_t ecx = registers[2], edx = registers[3];
  // Each extension must also work, not only be reported.
  if ((edx & edxMMX) && platform::ProbeMmx() == ~std::uint64_t{0}) flags |= cpuMMX;
  // SSE2 and SSE3 count only once the SSE probe has succeeded; their own identification bits then
  // decide.
  if ((edx & edxSSE) && platform::ProbeSse() == 0xFFFF0000u) {
    flags |= cpuSSE;
    if (edx & edxSSE2) flags |= cpuSSE2;
    if (ecx & ecxSSE3) flags |= cpuSSE3;
  }
}

std::uint32_t DetectProcessor() {
  std::uint32_t flags = 0;
  // Flags are written straight into the result, so those found before a fault in a later probe are
  // kept.
  if (platform::HasCpuid()) platform::RunGuarded(DetectGuarded, &flags);
  return flags;
}

void ReleaseHeapsGuarded(void*) {
  qarFreeGlobalHeap();
  QARHeap image = imageGlobalHeap.load();
  // The dump has to precede the destruction, as it lists blocks still held in the heap.
  qarHeapDump(image, 100);
  qarHeapDestroy(image);
}

}  // namespace

std::uint32_t bktGetLibraryVersion() { return libraryVersion; }

void bktInitializeLibrary() {
  if (taskSlot.load() == noTaskSlot) taskSlot.store(slotAllocations.fetch_add(1) % noTaskSlot);
  if (libraryReferences.fetch_add(1) + 1 != 1) return;
  // Must come before PrepareFloatingPoint, which reads the enabled flags to decide whether to set
  // SSE rounding.
  SetEnabledProcessor(DetectProcessor());
  PrepareFloatingPoint();
  FillTransformTables();
  qarGetGlobalHeap();
  bktGetImageGlobalHeap();
  bktInitializeTask();
  platform::RaiseTimerResolution();
}

void bktCloseLibrary() {
  // A close without a matching initialisation must not drive the count below 0, which would
  // keep every later initialisation from doing its work.
  std::int32_t references = libraryReferences.load();
  // A failed exchange reloads the count, so the test against 0 is repeated on the fresh value.
  // With a count of 2 the close stores 1 and returns; with 1 it stores 0 and goes on to the
  // teardown.
  do {
    if (references <= 0) return;
  } while (!libraryReferences.compare_exchange_weak(references, references - 1));
  if (references != 1) return;
  // Needs the slot still allocated and the heaps still alive, since it looks the record up by slot
  // and frees it.
  bktCloseTask();
  taskSlot.store(noTaskSlot);
  if (!platform::RunGuarded(ReleaseHeapsGuarded, nullptr))
    platform::DebugOutput("bktCloseLibrary 内で例外エラーが発生しました。\n");
  imageGlobalHeap.store(nullptr);
}

void bktInitializeTask() {
  const std::uint32_t slot = taskSlot.load();
  if (slot == noTaskSlot) return;
  TaskRecord* record = GetTaskRecord(slot);
  if (record == nullptr) {
    void* memory = qarHeapAllocate(nullptr, sizeof(TaskRecord), 0);
    if (memory == nullptr) return;
    record = new (memory) TaskRecord;
    taskSlotValue = {slot, record};
  }
  // Calls nest per thread: only the step from 0 to 1 sets the floating-point state, which belongs
  // to the thread.
  if (record->references.fetch_add(1) + 1 == 1) {
    PrepareFloatingPoint();
    InstallCrashFilter();
  }
}

void bktCloseTask() {
  const std::uint32_t slot = taskSlot.load();
  if (slot == noTaskSlot) return;
  TaskRecord* record = GetTaskRecord(slot);
  if (record == nullptr || record->references.fetch_sub(1) - 1 != 0) return;
  // The record is still attached here, so GetTaskObject works inside the release callback.
  if (record->object != nullptr) record->object->release(record->object);
  record->~TaskRecord();
  qarHeapFree(nullptr, record, 0);
  taskSlotValue = {};
}

bool SetTaskObject(QARTaskObject* object) {
  TaskRecord* record = GetTaskRecord(taskSlot.load());
  if (record == nullptr) return false;
  // Replaces the pointer only; an object set earlier is not released.
  record->object = object;
  return true;
}

QARTaskObject* GetTaskObject() {
  TaskRecord* record = GetTaskRecord(taskSlot.load());
  return record != nullptr ? record->object : nullptr;
}

QARHeap bktGetImageGlobalHeap() {
  if (QARHeap heap = imageGlobalHeap.load()) return heap;
  std::lock_guard<platform::Mutex> creation(imageGlobalHeapCreation);
  // Checked again under the lock, because another thread may have created the heap since the first
  // look. A null result leaves the next call to try again.
  if (imageGlobalHeap.load() == nullptr) imageGlobalHeap.store(qarHeapCreate(0, 0, heapZeroFill, nullptr));
  return imageGlobalHeap.load();
}

// A nonzero mask replaces the enabled set rather than adding to it.
void bktEnableProcessorType(std::uint32_t mask) { SetEnabledProcessor(mask == 0 ? DetectProcessor() : mask); }

void bktDisableProcessorType(std::uint32_t mask) { SetEnabledProcessor(enabledProcessor.load() & ~mask); }

std::uint32_t bktGetEnabledProcessorType() { return enabledProcessor.load(std::memory_order_relaxed); }

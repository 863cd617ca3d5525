#pragma once
// Library and task lifecycle: reference-counted start-up and close of the library, per-thread
// task records, and the processor extensions that select the library's routines. Exported with
// C linkage and undecorated names.
#include <cstdint>

#include "platform/Export.h"
#include "runtime/QARHeap.h"

// Processor extensions the library may use.
enum : std::uint32_t {
  cpuMMX = 0x02,
  cpuSSE = 0x08,
  cpuSSE2 = 0x10,
  cpuSSE3 = 0x20,
};

QAR_EXPORT std::uint32_t bktGetLibraryVersion();
QAR_EXPORT void bktInitializeLibrary();
QAR_EXPORT void bktCloseLibrary();
QAR_EXPORT void bktInitializeTask();
QAR_EXPORT void bktCloseTask();
QAR_EXPORT QARHeap bktGetImageGlobalHeap();

// An object that lives with the calling thread's task: its first word is the function that
// releases it, called with the object when the task's last close runs.
struct QARTaskObject {
  void (*release)(QARTaskObject* object);
};
// Hands `object` (null for none) to the calling thread's task; false when the thread has no task
// record. An object already held is replaced without being released.
bool SetTaskObject(QARTaskObject* object);
// The calling thread's task object; null without one or without a task record.
QARTaskObject* GetTaskObject();
// A mask of 0 detects the processor's extensions; any other mask becomes the enabled set as is.
QAR_EXPORT void bktEnableProcessorType(std::uint32_t mask);
QAR_EXPORT void bktDisableProcessorType(std::uint32_t mask);
QAR_EXPORT std::uint32_t bktGetEnabledProcessorType();

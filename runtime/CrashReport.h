#pragma once
// The crash report: the process's handler of faults that nothing else handles. It lets
// single-step and breakpoint traps go on, retries a faulting instruction a few times, and then
// tells the user which fault happened where, offering to save a log (module, thread, fault,
// registers, hex dumps of code, stack and the memory the registers point to), to continue, or
// to end the program.
#include <cstdint>

#include "platform/Fault.h"

class QARFileObject;

// Makes CrashFilter the process's unhandled-fault handler and readies the calling thread for
// it; called when a thread's task count becomes 1.
void InstallCrashFilter();

platform::FaultAction CrashFilter(platform::FaultContext& context);

// Writes one dump section of the log: a line of 16 bytes for the offsets first, first + 16, …
// below end from base, then an empty line. The line at offset 0 carries `label` in its address
// column. Memory that cannot be read ends the section there.
void DumpMemory(QARFileObject& file, std::uintptr_t base, std::intptr_t first, std::intptr_t end, const char* label);

#pragma once
// The guarded reads' side of the memory-fault signals, for the fault hook that shares them.

namespace platform {

// When the calling thread is inside RunGuarded and `signal` is a memory fault, ends the guarded
// read as failed and does not return; otherwise returns at once. Called from signal handlers.
void ResumeGuardedRead(int signal);

}  // namespace platform

#pragma once

namespace platform {

// Asks for a 1 ms timer resolution for the rest of the process (timeBeginPeriod on Windows;
// nothing elsewhere, where timers are already fine-grained).
void RaiseTimerResolution();

}  // namespace platform

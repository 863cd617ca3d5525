// Timer resolution on Windows.
#include "platform/Timer.h"

#include <windows.h>
#include <timeapi.h>

namespace platform {

void RaiseTimerResolution() { timeBeginPeriod(1); }

}  // namespace platform

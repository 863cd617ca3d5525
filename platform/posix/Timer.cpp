// Timer resolution on POSIX systems: already fine-grained, nothing to ask for.
#include "platform/Timer.h"

namespace platform {

void RaiseTimerResolution() {}

}  // namespace platform

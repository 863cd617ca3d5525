// The steady clock, locks and condition variables are the standard library's here.
#include "platform/Sync.h"

#include <thread>

namespace platform {

void SleepMilliseconds(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace platform

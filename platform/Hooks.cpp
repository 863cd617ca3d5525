// The replaceable sinks shared by both systems' implementations.
#include "platform/Hooks.h"

namespace platform::detail {

HookSlots& Hooks() {
  static HookSlots slots;
  return slots;
}

}  // namespace platform::detail

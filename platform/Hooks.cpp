// The replaceable sinks shared by both systems' implementations.
#include "platform/Hooks.h"

namespace platform {

namespace detail {

HookSlots& Hooks() {
  static HookSlots slots;
  return slots;
}

}  // namespace detail

void SetDebugSink(DebugSink sink, void* context) {
  detail::Hooks().debugSink = sink;
  detail::Hooks().debugContext = context;
}

void SetMessageBoxResponder(MessageBoxResponder responder, void* context) {
  detail::Hooks().responder = responder;
  detail::Hooks().responderContext = context;
}

}  // namespace platform

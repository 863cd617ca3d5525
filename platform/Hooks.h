#pragma once
// Internal to the platform layer: where the test-replaceable sinks are kept.
#include "platform/Debug.h"
#include "platform/MessageBox.h"

namespace platform::detail {

struct HookSlots {
  DebugSink debugSink = nullptr;
  void* debugContext = nullptr;
  MessageBoxResponder responder = nullptr;
  void* responderContext = nullptr;
};

HookSlots& Hooks();

}  // namespace platform::detail

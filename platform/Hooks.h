#pragma once
// Internal to the platform layer: where the test-replaceable sinks and switches are kept.
#include <atomic>
#include <cstdint>

#include "platform/Debug.h"
#include "platform/MessageBox.h"

namespace platform::detail {

struct HookSlots {
  DebugSink debugSink = nullptr;
  void* debugContext = nullptr;
  MessageBoxResponder responder = nullptr;
  void* responderContext = nullptr;
  std::atomic<std::uint64_t> fileOperations{0};
  std::atomic<std::uint64_t> failingFileOperation{0};  // 0: none fails
  std::atomic<bool> endAtFailingOperation{false};
  std::atomic<std::int64_t> pretendedFreeSpace{-1};  // -1: the volume's own answer
  std::atomic<bool> shiftJisLeadBytes{false};
};

HookSlots& Hooks();

// Counts one file operation; true when the test switch makes this one fail.
bool FileOperationFails();

// The lead-byte answer of the test switch; false while it is off.
bool PretendedLeadByte(unsigned char byte);

}  // namespace platform::detail

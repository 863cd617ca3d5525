// The replaceable sinks shared by both systems' implementations.
#include "platform/Hooks.h"

#include <cstdlib>

#include "platform/CodePage.h"
#include "platform/Directory.h"
#include "platform/File.h"

namespace platform {

namespace detail {

// The slots are built on the first call, which C++ makes thread-safe, so static initialisers of
// other files can use them too.
HookSlots& Hooks() {
  static HookSlots slots;
  return slots;
}

bool FileOperationFails() {
  std::uint64_t failing = Hooks().failingFileOperation.load();
  // The count rises before the comparison and must equal the target: with n = 3, operations 1 and
  // 2 pass, 3 fails and 4 passes again.
  bool fails = ++Hooks().fileOperations == failing && failing != 0;
  // _Exit runs no destructors or atexit handlers, so no cleanup softens the simulated power cut.
  if (fails && Hooks().endAtFailingOperation.load()) std::_Exit(9);
  return fails;
}

bool PretendedLeadByte(unsigned char byte) {
  // Bytes 0xA0 to 0xDF between the two ranges stand alone in Shift-JIS, so 0xB1 gives false.
  return Hooks().shiftJisLeadBytes.load(std::memory_order_relaxed) &&
         ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC));
}

}  // namespace detail

// Both fields are plain, not atomic: set them while no other thread uses the sink.
void SetDebugSink(DebugSink sink, void* context) {
  detail::Hooks().debugSink = sink;
  detail::Hooks().debugContext = context;
}

void SetMessageBoxResponder(MessageBoxResponder responder, void* context) {
  detail::Hooks().responder = responder;
  detail::Hooks().responderContext = context;
}

void FailFileOperation(std::uint64_t n, bool endProcess) {
  // Restarting the count makes n relative to this call.
  detail::Hooks().fileOperations = 0;
  detail::Hooks().failingFileOperation = n;
  detail::Hooks().endAtFailingOperation = endProcess;
}

std::uint64_t FileOperationCount() { return detail::Hooks().fileOperations.load(); }

void PretendFreeSpace(std::int64_t bytes) { detail::Hooks().pretendedFreeSpace = bytes; }

void PretendShiftJisLeadBytes(bool on) { detail::Hooks().shiftJisLeadBytes = on; }

}  // namespace platform

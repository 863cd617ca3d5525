/*
 * Hooks the debugger output and the message boxes for as long as a helper object lives, and finds
 * test data on disk. The constructors register a callback with a pointer into the object, and the
 * callbacks store what they receive there. The destructors set the hook to null and restore no
 * earlier one, so two live objects of one type must not overlap.
 */
#include "tests/support/Capture.h"

#include <cstdlib>

#include "platform/Debug.h"
#include "platform/MessageBox.h"

namespace qartest {

DebugCapture::DebugCapture() {
  platform::SetDebugSink([](const char* text, void* context) { static_cast<std::string*>(context)->append(text); },
                         &text_);
}

DebugCapture::~DebugCapture() { platform::SetDebugSink(nullptr, nullptr); }

MessageBoxScript::MessageBoxScript(std::vector<int> answers, int fallback)
    : answers_(std::move(answers)), fallback_(fallback) {
  platform::SetMessageBoxResponder(&MessageBoxScript::Respond, this);
}

MessageBoxScript::~MessageBoxScript() { platform::SetMessageBoxResponder(nullptr, nullptr); }

int MessageBoxScript::Respond(const char* text, const char* caption, std::uint32_t style, void* context) {
  auto* self = static_cast<MessageBoxScript*>(context);
  // A null text or caption is stored as empty, because a std::string cannot be built from null.
  self->shown_.push_back({text ? text : "", caption ? caption : "", style});
  // With answers {6, 7} and fallback 1, successive boxes return 6, 7, 1, 1.
  return self->next_ < self->answers_.size() ? self->answers_[self->next_++] : self->fallback_;
}

std::string DataPath(const std::string& name) {
  const char* root = std::getenv("QAR_TEST_DATA");
  return std::string(root != nullptr ? root : "tests/data") + "/" + name;
}

}  // namespace qartest

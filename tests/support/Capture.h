#pragma once
// Test helpers that stand in for the user and the debugger.
#include <cstdint>
#include <string>
#include <vector>

namespace qartest {

// Collects everything written to the debugger output while it lives.
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Answers every message box with the queued answers (then `fallback`) and records what was
// shown, while it lives.
class MessageBoxScript {
 public:
  struct Shown {
    std::string text, caption;
    std::uint32_t style;
  };
  explicit MessageBoxScript(std::vector<int> answers = {}, int fallback = 1);
  ~MessageBoxScript();
  MessageBoxScript(const MessageBoxScript&) = delete;
  MessageBoxScript& operator=(const MessageBoxScript&) = delete;
  const std::vector<Shown>& Boxes() const { return shown_; }

 private:
  static int Respond(const char* text, const char* caption, std::uint32_t style, void* context);
  std::vector<int> answers_;
  std::size_t next_ = 0;
  int fallback_;
  std::vector<Shown> shown_;
};

// Path of a file under tests/data.
std::string DataPath(const std::string& name);

}  // namespace qartest

#pragma once
#include <cstdint>

namespace platform {

// Button sets and icons of a message box (the Windows values).
enum MessageBoxStyle : std::uint32_t {
  mbOk = 0x0,
  mbOkCancel = 0x1,
  mbAbortRetryIgnore = 0x2,
  mbYesNoCancel = 0x3,
  mbYesNo = 0x4,
  mbRetryCancel = 0x5,
  mbIconError = 0x10,
  mbIconQuestion = 0x20,
  mbIconWarning = 0x30,
  mbIconInformation = 0x40,
  mbSetForeground = 0x10000,  // brought to the foreground
};

// Answers (the Windows values).
enum MessageBoxAnswer : int {
  answerOk = 1,
  answerCancel = 2,
  answerAbort = 3,
  answerRetry = 4,
  answerIgnore = 5,
  answerYes = 6,
  answerNo = 7,
};

// Shows a message box with UTF-8 text and caption and returns the answer: MessageBoxW on
// Windows, a prompt on the terminal elsewhere (the first answer of the set when there is no
// terminal), or the responder that a test installed.
int ShowMessageBox(const char* text, const char* caption, std::uint32_t style);

using MessageBoxResponder = int (*)(const char* text, const char* caption, std::uint32_t style, void* context);
// Replaces the message box; a null responder restores the real one.
void SetMessageBoxResponder(MessageBoxResponder responder, void* context);

}  // namespace platform

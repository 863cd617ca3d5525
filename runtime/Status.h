#pragma once
// How a step of the installer or of navik went: success, or a failure with the message that
// says why.
//
// How our code fails. Nothing of ours throws: what the standard library throws is caught where
// it is expected (a thread that cannot start) and otherwise ends the program.
// - A step that can fail for a reason the player or the user should read returns a Status: the
//   front ends (the patch run, the archive walk, navik's commands) and what they call. Its
//   message names what was attempted and the object it was attempted on, by the path or entry
//   name the reader knows ("cannot open the entry sub/a.dat", "not enough free space for
//   C:\Game\: …"), never a code alone. One line, in the words the reader is shown.
// - The library's own classes (files, the archive, the codecs, resources) return a QARError:
//   resultSuccess or a code, at most with a fixed text. Where a front end calls them it turns
//   the result into a Status at once, with the context only it knows (Status::Of).
// - A question that has a yes or a no, where no is no failure to explain (is this name safe,
//   is a pacer due), returns a bool; so does a step whose one way of failing the caller names
//   better than the callee (a write of a whole buffer).
#include <string>
#include <utility>

#include "runtime/QARError.h"

class Status {
 public:
  // Success.
  Status() = default;
  static Status Failure(std::string message) { return Status(std::move(message)); }
  // The outcome of a library call: success for resultSuccess, else a failure that says
  // `context` (what was attempted, on what), followed by the call's own text when it carries
  // one (the image reader's "有効な PE イメージファイルではありません。" after "cannot read patch.exe").
  static Status Of(QARError result, std::string context) {
    if (result == resultSuccess) return {};
    if (result >= 0x10000 && result != resultUnsupported) context.append(": ").append(GetErrorMessage(result));
    return Status(std::move(context));
  }

  bool IsOk() const { return !failed_; }
  bool Failed() const { return failed_; }
  // Why the step failed; empty on success.
  const std::string& GetMessage() const { return message_; }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}

  bool failed_ = false;
  std::string message_;
};

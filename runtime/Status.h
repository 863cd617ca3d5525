#pragma once
// How a step of the installer or of navik went: success, or a failure with the message that
// says why. The library's own classes keep their QARError results; the front ends and the
// archive walk speak this.
#include <string>
#include <utility>

class Status {
 public:
  // Success.
  Status() = default;
  static Status Failure(std::string message) { return Status(std::move(message)); }

  bool IsOk() const { return !failed_; }
  bool Failed() const { return failed_; }
  // Why the step failed; empty on success.
  const std::string& GetMessage() const { return message_; }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}

  bool failed_ = false;
  std::string message_;
};

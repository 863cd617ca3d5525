#pragma once
// Starting another program and waiting for its end (the crash report's tests run themselves
// as a child that faults on purpose; the tool tests run navik). No shell is involved: the
// program is started directly and its arguments reach it as they are.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ProcessResult {
  bool started = false;
  bool signalled = false;    // ended by a signal (POSIX); `status` is the signal number
  std::uint32_t status = 0;  // the exit code otherwise
  // When it did not start or could not be waited for: the step and the system's error code
  // ("CreateProcess: error 2"), for the message of whoever started it.
  std::string failure;
};

// Where the standard output and error of a started program go: a file, created or
// truncated, or, when the path is empty, wherever this process's own go.
struct ProcessStreams {
  std::string output;
  std::string error;
};

// Runs `program` with `arguments` (after the program name) and the environment of this
// process plus the "NAME=value" entries of `environment`, which replace variables of the same
// name; waits for it to end. Paths and texts are in the system code page.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, const ProcessStreams& streams = {});

}  // namespace platform

/*
 * Runs a program to its end and reports how it ended. The argument and environment arrays are
 * built first, then the file redirections, and the spawn takes them all together. The caller
 * blocks until the child is reaped. A result with started false means no child ran; once started
 * is true, a failure text means that waiting for it failed.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {

namespace {

bool SameName(const char* entry, const std::string& assignment) {
  std::size_t length = assignment.find('=');
  // The comparison includes the "=", so "PATH=/bin" compares five characters and replaces
  // "PATH=/usr" but not "PATHEXT=x".
  return length != std::string::npos && std::strncmp(entry, assignment.c_str(), length + 1) == 0;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, const ProcessStreams& streams) {
  // These pointers borrow the callers' strings, which must stay unchanged until the spawn returns.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool replaced = false;
    for (const std::string& assignment : environment) replaced = replaced || SameName(*entry, assignment);
    if (!replaced) envp.push_back(*entry);
  }
  for (const std::string& assignment : environment) envp.push_back(const_cast<char*>(assignment.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return {};
  bool prepared = true;
  // No O_CLOEXEC: the spawn closes the standard descriptor first, so the open lands on it
  // directly and the flag would close it again at exec.
  const int flags = O_WRONLY | O_CREAT | O_TRUNC;
  if (!streams.output.empty())
    prepared = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, streams.output.c_str(), flags, 0644) == 0;
  // Testing prepared first keeps a failed output redirection from being overwritten by a later
  // success.
  if (prepared && !streams.error.empty())
    prepared = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, streams.error.c_str(), flags, 0644) == 0;

  ProcessResult result;
  pid_t child = 0;
  // The spawn returns a positive error number, so -1 is free to mark redirections that could not
  // be prepared.
  const int spawned = prepared ? posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data()) : -1;
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    result.failure = spawned < 0 ? "posix_spawn_file_actions_addopen" : "posix_spawn: " + std::string(std::strerror(spawned));
    return result;
  }
  result.started = true;
  int status = 0;
  // A signal handler can interrupt the wait while the child still runs, so EINTR just waits again.
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) {
      result.failure = "waitpid: " + std::string(std::strerror(errno));
      return result;
    }
  if (WIFSIGNALED(status)) {
    result.signalled = true;
    result.status = static_cast<std::uint32_t>(WTERMSIG(status));
  } else {
    // Only the low eight bits of an exit code survive: a child that exits with 256 reports 0.
    result.status = static_cast<std::uint32_t>(WEXITSTATUS(status));
  }
  return result;
}

}  // namespace platform

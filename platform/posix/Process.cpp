#include "platform/Process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {

namespace {

bool SameName(const char* entry, const std::string& assignment) {
  std::size_t length = assignment.find('=');
  return length != std::string::npos && std::strncmp(entry, assignment.c_str(), length + 1) == 0;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment) {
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

  ProcessResult result;
  pid_t child = 0;
  if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return result;
  result.started = true;
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return result;
  if (WIFSIGNALED(status)) {
    result.signalled = true;
    result.status = static_cast<std::uint32_t>(WTERMSIG(status));
  } else {
    result.status = static_cast<std::uint32_t>(WEXITSTATUS(status));
  }
  return result;
}

}  // namespace platform

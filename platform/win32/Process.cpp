#include "platform/Process.h"

#include <windows.h>

#include "platform/CodePage.h"

namespace platform {

namespace {

std::wstring ToWide(const std::string& text) {
  std::wstring wide(SystemToWide(text.data(), text.size(), nullptr, 0), L'\0');
  SystemToWide(text.data(), text.size(), reinterpret_cast<char16_t*>(wide.data()), wide.size());
  return wide;
}

// One argument of a command line, quoted so that the C runtime of the child splits it back.
void AppendArgument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

bool SameName(const wchar_t* entry, const std::wstring& assignment) {
  std::size_t length = assignment.find(L'=');
  return length != std::wstring::npos && CompareStringOrdinal(entry, static_cast<int>(length + 1), assignment.c_str(),
                                                              static_cast<int>(length + 1), TRUE) == CSTR_EQUAL;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment) {
  const std::wstring path = ToWide(program);
  std::wstring line;
  AppendArgument(line, path);
  for (const std::string& argument : arguments) AppendArgument(line, ToWide(argument));

  // The environment block: this process's variables, the replaced ones left out, then the
  // new ones; each ended by a null, the block by another.
  std::vector<std::wstring> added;
  for (const std::string& assignment : environment) added.push_back(ToWide(assignment));
  std::wstring block;
  if (wchar_t* current = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = current; *entry != L'\0'; entry += lstrlenW(entry) + 1) {
      bool replaced = false;
      for (const std::wstring& assignment : added) replaced = replaced || SameName(entry, assignment);
      if (!replaced) block.append(entry).push_back(L'\0');
    }
    FreeEnvironmentStringsW(current);
  }
  for (const std::wstring& assignment : added) block.append(assignment).push_back(L'\0');
  block.push_back(L'\0');

  ProcessResult result;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                      nullptr, &startup, &process))
    return result;
  result.started = true;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  result.status = code;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

}  // namespace platform

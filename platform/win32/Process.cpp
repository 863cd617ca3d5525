/*
 * Runs a program to its end and reports its exit status, or the step that failed with the system's
 * error code. RunProcess quotes the arguments into one command line, merges the environment, opens
 * the files for redirected streams and passes their handles on through an attribute list. The
 * handles stay open until CreateProcessW has duplicated them into the child. The wait has no time
 * limit, so the calling thread blocks for as long as the child runs.
 */
#include "platform/Process.h"

#include <windows.h>

#include "platform/win32/WideText.h"

namespace platform {

namespace {

// One argument of a command line, quoted so that the C runtime of the child splits it back.
void AppendArgument(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  // An empty argument needs quotes too, or it would vanish from the child's list.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  // Backslashes are held back until the character after them is known, since they are special only
  // before a quote. In a\"b the single backslash comes out as three, then the quote; in a\b c it
  // stays single.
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

// The comparison takes in the equals sign, so PATH=x replaces Path=y but not PATHEXT=z. An
// assignment without an equals sign replaces nothing.
bool SameName(const wchar_t* entry, const std::wstring& assignment) {
  std::size_t length = assignment.find(L'=');
  return length != std::wstring::npos && CompareStringOrdinal(entry, static_cast<int>(length + 1), assignment.c_str(),
                                                              static_cast<int>(length + 1), TRUE) == CSTR_EQUAL;
}

// A standard stream of the child: a file opened for it, or none when the stream is not
// redirected.
class StreamHandle {
 public:
  explicit StreamHandle(const std::string& path) {
    if (path.empty()) return;
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
    // CREATE_ALWAYS empties a file that already exists.
    handle_ = CreateFileW(detail::FileSystemPath(path.c_str()).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &security, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The code is kept here because opening the other stream may change the thread's last error
    // before RunProcess looks.
    if (!Valid()) error_ = GetLastError();
  }
  ~StreamHandle() { Close(); }
  // A copy would close the same handle twice.
  StreamHandle(const StreamHandle&) = delete;
  StreamHandle& operator=(const StreamHandle&) = delete;

  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Redirected() const { return handle_ != nullptr; }
  // Why it could not be opened.
  DWORD Error() const { return error_; }
  HANDLE Get() const { return handle_; }
  void Close() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  // Null means not redirected and INVALID_HANDLE_VALUE a failed open, so Valid also holds for a
  // stream that has no file.
  HANDLE handle_ = nullptr;
  DWORD error_ = 0;
};

// The list of handles a child inherits, so that no other inheritable handle of this process
// (another test's redirected file, say) leaks into it.
class AttributeList {
 public:
  // The attribute list refers to the vector's own storage, so the vector must outlive this object
  // and must not change meanwhile.
  explicit AttributeList(std::vector<HANDLE>& handles) {
    if (handles.empty()) return;
    SIZE_T size = 0;
    // This call is expected to fail; it only reports how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list);
      return;
    }
    // Set only once both steps have succeeded, so the destructor never deletes a list that was not
    // initialised.
    list_ = list;
  }
  ~AttributeList() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST Get() const { return list_; }

 private:
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The default error is read as the call is made, before the string work here could change it.
ProcessResult& Failed(ProcessResult& result, const char* step, DWORD error = GetLastError()) {
  result.failure = std::string(step) + ": error " + std::to_string(error);
  return result;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment, const ProcessStreams& streams) {
  const std::wstring path = detail::SystemToWideString(program);
  std::wstring line;
  // By convention the child's first argument is the program itself.
  AppendArgument(line, path);
  for (const std::string& argument : arguments) AppendArgument(line, detail::SystemToWideString(argument));

  // The environment block: this process's variables, the replaced ones left out, then the
  // new ones; each ended by a null, the block by another.
  std::vector<std::wstring> added;
  for (const std::string& assignment : environment) added.push_back(detail::SystemToWideString(assignment));
  std::wstring block;
  if (wchar_t* current = GetEnvironmentStringsW()) {
    // An empty string closes the block. Each step is the entry's length and its null, so A=1 moves
    // on by 4.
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
  // Redirected streams are files opened inheritable and handed to the child alone.
  StreamHandle output(streams.output), error(streams.error);
  if (!output.Valid()) return Failed(result, "creating the standard output's file", output.Error());
  if (!error.Valid()) return Failed(result, "creating the standard error's file", error.Error());
  std::vector<HANDLE> inherited;
  if (output.Redirected() || error.Redirected()) {
    // This flag makes the child take all three handles from the structure, so a stream without a
    // file is given this process's own.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output.Redirected() ? output.Get() : GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = error.Redirected() ? error.Get() : GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {output.Get(), error.Get()})
      if (handle != nullptr) inherited.push_back(handle);
  }
  AttributeList attributes(inherited);
  STARTUPINFOEXW extended = {};
  extended.StartupInfo = startup;
  // The size tells CreateProcessW which structure it was given, and must agree with
  // EXTENDED_STARTUPINFO_PRESENT below.
  extended.StartupInfo.cb = attributes.Get() != nullptr ? sizeof extended : sizeof startup;
  extended.lpAttributeList = attributes.Get();
  const DWORD creation = CREATE_UNICODE_ENVIRONMENT | (attributes.Get() != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0);
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into the command line, hence the writable buffer. Inheritance must be
  // on for a handle list to be accepted.
  if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE, creation,
                      block.data(), nullptr, &extended.StartupInfo, &process))
    return Failed(result, "CreateProcess");
  // The child holds its own duplicates now, so these need not stay open during the wait.
  output.Close();
  error.Close();
  result.started = true;
  DWORD code = 0;
  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.hProcess, &code)) {
    // A child that could not be waited for, or asked for its code, is reported as not started,
    // with status 0.
    result.started = false;
    Failed(result, "waiting for the process");
  }
  result.status = code;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

}  // namespace platform

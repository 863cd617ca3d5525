// OS files on Windows, through the wide API; paths arrive in the system code page.
#include "platform/File.h"

#include <windows.h>

#include <string>

#include "platform/CodePage.h"

namespace platform {

namespace {

std::wstring Widen(const char* text) {
  std::size_t length = std::char_traits<char>::length(text);
  std::wstring wide(SystemToWide(text, length, nullptr, 0), L'\0');
  SystemToWide(text, length, reinterpret_cast<char16_t*>(wide.data()), wide.size());
  return wide;
}

std::string Narrow(const wchar_t* text, std::size_t length) {
  auto* wide = reinterpret_cast<const char16_t*>(text);
  std::string narrow(WideToSystem(wide, length, nullptr, 0), '\0');
  WideToSystem(wide, length, narrow.data(), narrow.size());
  return narrow;
}

HANDLE ToHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

FileHandle OpenFile(const char* path, const FileOpenOptions& options) {
  if (path == nullptr || *path == '\0') return invalidFileHandle;
  DWORD access = (options.read ? GENERIC_READ : 0) | (options.write ? GENERIC_WRITE : 0);
  DWORD share = (options.shareRead ? FILE_SHARE_READ : 0) | (options.shareWrite ? FILE_SHARE_WRITE : 0);
  DWORD creation = options.create ? CREATE_ALWAYS : OPEN_EXISTING;
  std::wstring wide = Widen(path);
  // No "insert a disk" box for a removable drive without a medium: the open just fails.
  UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
  HANDLE handle = CreateFileW(wide.c_str(), access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  SetErrorMode(previous);
  return handle == INVALID_HANDLE_VALUE ? invalidFileHandle : reinterpret_cast<FileHandle>(handle);
}

void CloseFile(FileHandle handle) {
  if (handle != invalidFileHandle) CloseHandle(ToHandle(handle));
}

std::uint32_t ReadFile(FileHandle handle, void* buffer, std::uint32_t bytes) {
  DWORD done = 0;
  if (handle == invalidFileHandle || !::ReadFile(ToHandle(handle), buffer, bytes, &done, nullptr)) return 0;
  return done;
}

std::uint32_t WriteFile(FileHandle handle, const void* buffer, std::uint32_t bytes) {
  DWORD done = 0;
  if (handle == invalidFileHandle || !::WriteFile(ToHandle(handle), buffer, bytes, &done, nullptr)) return 0;
  return done;
}

bool GetFileSize(FileHandle handle, std::uint64_t& size) {
  LARGE_INTEGER value{};
  if (handle == invalidFileHandle || !GetFileSizeEx(ToHandle(handle), &value)) return false;
  size = static_cast<std::uint64_t>(value.QuadPart);
  return true;
}

bool SeekFile(FileHandle handle, std::int64_t distance, std::uint32_t origin, std::uint64_t& position) {
  LARGE_INTEGER move{}, result{};
  move.QuadPart = distance;
  if (handle == invalidFileHandle || !SetFilePointerEx(ToHandle(handle), move, &result, origin)) return false;
  position = static_cast<std::uint64_t>(result.QuadPart);
  return true;
}

bool TruncateFile(FileHandle handle) {
  return handle != invalidFileHandle && ::SetEndOfFile(ToHandle(handle)) != FALSE;
}

FileHandle DuplicateFile(FileHandle handle) {
  HANDLE copy = nullptr;
  if (handle == invalidFileHandle ||
      !DuplicateHandle(GetCurrentProcess(), ToHandle(handle), GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return invalidFileHandle;
  return reinterpret_cast<FileHandle>(copy);
}

std::string FullPathName(const char* path) {
  if (path == nullptr || *path == '\0') return {};
  std::wstring wide = Widen(path);
  std::wstring full(256, L'\0');
  DWORD needed = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (needed >= full.size()) {
    // The first buffer was too small; the call told the size that it needs.
    full.assign(needed, L'\0');
    needed = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (needed >= full.size()) return {};
  }
  return Narrow(full.data(), needed);
}

bool UsesDriveLetters() { return true; }

bool DriveRootExists(char letter) {
  wchar_t root[] = {static_cast<wchar_t>(static_cast<unsigned char>(letter)), L':', L'\\', L'\0'};
  UINT type = GetDriveTypeW(root);
  return type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR;
}

}  // namespace platform

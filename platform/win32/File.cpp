// OS files on Windows, through the wide API; paths arrive in the system code page.
#include "platform/File.h"

#include <windows.h>
// After windows.h, which it needs.
#include <ntsecapi.h>

#include <string>

#include "platform/Directory.h"
#include "platform/Hooks.h"
#include "platform/win32/CalendarTime.h"
#include "platform/win32/WideText.h"

namespace platform {

namespace {

HANDLE ToHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

FileHandle OpenFile(const char* path, const FileOpenOptions& options) {
  if (path == nullptr || *path == '\0' || detail::FileOperationFails()) return invalidFileHandle;
  DWORD access = (options.read ? GENERIC_READ : 0) | (options.write ? GENERIC_WRITE : 0);
  DWORD share = (options.shareRead ? FILE_SHARE_READ : 0) | (options.shareWrite ? FILE_SHARE_WRITE : 0);
  // CREATE_NEW fails on anything of the name, a link included, and makes a plain file: nothing
  // is left to check (or to fail) once the file was made.
  DWORD creation = options.createNew ? CREATE_NEW : options.create ? CREATE_ALWAYS : OPEN_EXISTING;
  std::wstring wide = detail::FileSystemPath(path);
  // A writer opens the link itself, never what it leads to, and then refuses it: see below.
  DWORD flags = FILE_ATTRIBUTE_NORMAL | (options.write ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  if (options.write && options.create) {
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return invalidFileHandle;
  }
  // No "insert a disk" box for a removable drive without a medium: the open just fails.
  UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
  HANDLE handle = CreateFileW(wide.c_str(), access, share, nullptr, creation, flags, nullptr);
  SetErrorMode(previous);
  if (handle == INVALID_HANDLE_VALUE) return invalidFileHandle;
  BY_HANDLE_FILE_INFORMATION information{};
  if (options.write && !options.createNew && (!GetFileInformationByHandle(handle, &information) ||
                        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
    CloseHandle(handle);
    return invalidFileHandle;
  }
  return reinterpret_cast<FileHandle>(handle);
}

bool CloseFile(FileHandle handle) {
  if (handle == invalidFileHandle) return true;
  bool failing = detail::FileOperationFails();
  return CloseHandle(ToHandle(handle)) != FALSE && !failing;
}

bool FlushFile(FileHandle handle) {
  if (handle == invalidFileHandle || detail::FileOperationFails()) return false;
  return FlushFileBuffers(ToHandle(handle)) != FALSE;
}

bool FlushFiles(const std::vector<std::string>& paths) {
  if (detail::FileOperationFails()) return false;
  // A whole volume can be flushed only with administrator rights: each file in turn.
  for (const std::string& path : paths) {
    HANDLE handle = CreateFileW(detail::FileSystemPath(path.c_str()).c_str(), GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool flushed = FlushFileBuffers(handle) != FALSE;
    CloseHandle(handle);
    if (!flushed) return false;
  }
  return true;
}

Replaceability CheckReplaceable(const char* path) {
  if (path == nullptr) return Replaceability::refused;
  std::wstring wide = detail::FileSystemPath(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Replaceability::refused;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return Replaceability::readOnly;
  // The access a replacement needs, and no sharing: a running program's open handle refuses it.
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return Replaceability::replaceable;
  }
  DWORD error = GetLastError();
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return Replaceability::inUse;
  return error == ERROR_ACCESS_DENIED ? Replaceability::readOnly : Replaceability::refused;
}

std::uint32_t ReadFile(FileHandle handle, void* buffer, std::uint32_t bytes) {
  DWORD done = 0;
  if (handle == invalidFileHandle || !::ReadFile(ToHandle(handle), buffer, bytes, &done, nullptr)) return 0;
  return done;
}

std::uint32_t WriteFile(FileHandle handle, const void* buffer, std::uint32_t bytes) {
  DWORD done = 0;
  if (handle == invalidFileHandle || detail::FileOperationFails() ||
      !::WriteFile(ToHandle(handle), buffer, bytes, &done, nullptr))
    return 0;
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
  if (handle == invalidFileHandle || !DuplicateHandle(GetCurrentProcess(), ToHandle(handle), GetCurrentProcess(), &copy,
                                                      0, TRUE, DUPLICATE_SAME_ACCESS))
    return invalidFileHandle;
  return reinterpret_cast<FileHandle>(copy);
}

std::string FullPathName(const char* path) {
  if (path == nullptr || *path == '\0') return {};
  std::wstring wide = detail::SystemToWideString(path);
  std::wstring full(256, L'\0');
  DWORD needed = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (needed >= full.size()) {
    // The first buffer was too small; the call told the size that it needs.
    full.assign(needed, L'\0');
    needed = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (needed >= full.size()) return {};
  }
  return detail::WideToSystemString(full.data(), needed);
}

FileHandle DuplicateStandardHandle(bool output) {
  HANDLE standard = GetStdHandle(output ? STD_OUTPUT_HANDLE : STD_INPUT_HANDLE);
  HANDLE copy = nullptr;
  if (standard == nullptr || standard == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), standard, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return invalidFileHandle;
  return reinterpret_cast<FileHandle>(copy);
}

namespace {

bool ToLocalParts(const FILETIME& utc, LocalTime& time) {
  FILETIME local{};
  SYSTEMTIME parts{};
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &parts)) return false;
  time.year = parts.wYear;
  time.month = parts.wMonth;
  time.day = parts.wDay;
  time.weekday = parts.wDayOfWeek;
  time.hour = parts.wHour;
  time.minute = parts.wMinute;
  time.second = parts.wSecond;
  time.millisecond = parts.wMilliseconds;
  return true;
}

}  // namespace

bool GetModifiedLocalTime(FileHandle handle, LocalTime& time) {
  FILETIME written{};
  return handle != invalidFileHandle && ::GetFileTime(ToHandle(handle), nullptr, nullptr, &written) &&
         ToLocalParts(written, time);
}

bool ToLocalTime(const FileTime& utc, LocalTime& time) {
  FILETIME stamp{};
  return detail::ToFileTime(utc, stamp) && ToLocalParts(stamp, time);
}

bool SetModifiedLocalTime(FileHandle handle, const LocalTime& time) {
  SYSTEMTIME parts = detail::SystemParts(time);
  parts.wMilliseconds = time.millisecond;
  FILETIME local{}, written{};
  return handle != invalidFileHandle && SystemTimeToFileTime(&parts, &local) &&
         LocalFileTimeToFileTime(&local, &written) && ::SetFileTime(ToHandle(handle), nullptr, nullptr, &written);
}

bool UsesDriveLetters() { return true; }

bool DriveRootExists(char letter) {
  wchar_t root[] = {static_cast<wchar_t>(static_cast<unsigned char>(letter)), L':', L'\\', L'\0'};
  UINT type = GetDriveTypeW(root);
  return type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR;
}

char PathSeparator() { return '\\'; }

namespace {

// The name that try `attempt` of this process gives a new file: `prefix`, digits of the time,
// the process and the try, and ".tmp"; an exclusive create settles any clash.
std::wstring CandidateName(const std::wstring& prefix, int attempt) {
  wchar_t digits[24];
  swprintf(digits, 24, L"%08lx%04x.tmp", static_cast<unsigned long>(GetTickCount() ^ (GetCurrentProcessId() << 16)),
           static_cast<unsigned>(attempt));
  return prefix + digits;
}

}  // namespace

std::string CreateTemporaryFile(const char* directory, const char* prefix) {
  if (detail::FileOperationFails()) return std::string();
  std::wstring folder = detail::SystemToWideString(directory != nullptr ? directory : "");
  std::wstring start = detail::SystemToWideString(prefix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring path = folder + CandidateName(start, attempt);
    std::string narrow = detail::WideToSystemString(path.c_str(), path.size());
    HANDLE handle = CreateFileW(detail::FileSystemPath(narrow.c_str()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      return narrow;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return std::string();
}

bool CanCreateFilesIn(const char* directory) {
  if (detail::FileOperationFails()) return false;
  std::wstring folder = detail::SystemToWideString(directory != nullptr ? directory : "");
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Removed by the OS when the handle closes, also when the process ends before that.
    HANDLE handle = CreateFileW((folder + CandidateName(L"~probe", attempt)).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return false;
}

bool CreateNewFile(const char* path) {
  if (detail::FileOperationFails()) return false;
  HANDLE handle = CreateFileW(detail::SystemToWideString(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  CloseHandle(handle);
  return true;
}

bool RandomBytes(void* buffer, std::size_t size) {
  // The system's own generator (advapi32's RtlGenRandom), which rand_s also draws on.
  return size <= 0xFFFFFFFFu && RtlGenRandom(buffer, static_cast<ULONG>(size)) != FALSE;
}

RunLockState TakeRunLock(const char* path, FileHandle& handle) {
  handle = invalidFileHandle;
  // Unshared: a second opener gets a sharing violation until this handle is closed, which the
  // OS does when the process ends, and the file goes with the handle. A reparse point is opened
  // as itself and refused.
  HANDLE file = CreateFileW(detail::SystemToWideString(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                            nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_SHARING_VIOLATION ? RunLockState::busy : RunLockState::refused;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) {
    CloseHandle(file);
    return RunLockState::refused;
  }
  handle = reinterpret_cast<FileHandle>(file);
  return RunLockState::taken;
}

void ReleaseRunLock(FileHandle handle, const char*) {
  // The handle was opened to delete its file on close; nothing can have replaced it meanwhile.
  if (handle != invalidFileHandle) CloseHandle(ToHandle(handle));
}

bool MoveFileOver(const char* source, const char* target) {
  return !detail::FileOperationFails() &&
         MoveFileExW(detail::FileSystemPath(source).c_str(), detail::FileSystemPath(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

}  // namespace platform

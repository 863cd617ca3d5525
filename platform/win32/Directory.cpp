// Directories and file times on Windows, through the wide API.
#include "platform/Directory.h"

#include <windows.h>

#include <cwchar>
#include <string>

#include "platform/Hooks.h"
#include "platform/win32/CalendarTime.h"
#include "platform/win32/WideText.h"

namespace platform {

namespace {

// The result stays in UTC and drops the milliseconds. A stamp that cannot be converted gives a
// default FileTime. detail::ToFileTime goes the other way.
FileTime ToFileTime(const FILETIME& stamp) {
  FileTime t;
  SYSTEMTIME parts{};
  if (!FileTimeToSystemTime(&stamp, &parts)) return t;
  t.second = static_cast<std::uint8_t>(parts.wSecond);
  t.minute = static_cast<std::uint8_t>(parts.wMinute);
  t.hour = static_cast<std::uint8_t>(parts.wHour);
  t.weekday = static_cast<std::uint8_t>(parts.wDayOfWeek);
  t.day = static_cast<std::uint8_t>(parts.wDay);
  t.month = static_cast<std::uint8_t>(parts.wMonth);
  t.year = parts.wYear;
  return t;
}

EntryKind KindOf(DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::other;
  // A junction or a directory link is not followed, so a walk never loops.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::other : EntryKind::directory;
  // A link to a file also lands here, since only directories are tested for a reparse point;
  // GetPathKind tells such links apart.
  return EntryKind::file;
}

}  // namespace

bool ListDirectory(const char* path, std::vector<DirectoryEntry>& entries) {
  std::wstring pattern = detail::FileSystemPath(path);
  // "C:\data" and "C:\data\" both become "C:\data\*".
  if (!pattern.empty() && pattern.back() != L'/' && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  // "File not found" means that the directory is there but has no entries, as an empty drive root,
  // so it counts as success. A missing directory gives another error and false.
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    // Following these two would lead a walk back into the same directory or its parent.
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) continue;
    DirectoryEntry entry;
    entry.name = detail::WideToSystemString(found.cFileName);
    entry.kind = KindOf(found.dwFileAttributes);
    if (entry.kind == EntryKind::file)
      entry.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    entry.modified = ToFileTime(found.ftLastWriteTime);
    // Entries are added after those the caller already has, in the order the file system gives
    // them.
    entries.push_back(std::move(entry));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
}

bool MakeDirectory(const char* path) {
  if (CreateDirectoryW(detail::FileSystemPath(path).c_str(), nullptr)) return true;
  // An existing directory is success, an existing file is not. The error is read first because
  // GetPathKind makes calls that can overwrite it.
  return GetLastError() == ERROR_ALREADY_EXISTS && GetPathKind(path) == PathKind::directory;
}

EntryKind GetEntryKind(const char* path) {
  return KindOf(GetFileAttributesW(detail::FileSystemPath(path).c_str()));
}

PathKind GetPathKind(const char* path, bool followLink) {
  if (path == nullptr || *path == '\0') return PathKind::missing;
  // Trailing separators are cut, but never below three characters: "C:\data\" becomes "C:\data",
  // while the root "C:\" keeps its own.
  std::string name(path);
  while (name.size() > 3 && (name.back() == '\\' || name.back() == '/')) name.pop_back();
  std::wstring wide = detail::FileSystemPath(name.c_str());
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::missing;
  // The attributes so far describe the link itself. To follow it, the target is opened with no
  // access rights, enough for asking its attributes, and with FILE_FLAG_BACKUP_SEMANTICS, without
  // which a directory cannot be opened.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (!followLink) return PathKind::link;
    // What the link leads to: opened through it, asked by handle.
    HANDLE target = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A link whose target is gone or cannot be opened counts as missing.
    if (target == INVALID_HANDLE_VALUE) return PathKind::missing;
    BY_HANDLE_FILE_INFORMATION information{};
    bool known = GetFileInformationByHandle(target, &information) != FALSE;
    CloseHandle(target);
    if (!known) return PathKind::missing;
    attributes = information.dwFileAttributes;
  }
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::special;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::directory : PathKind::file;
}

// Returns the long name of the last path component when the path used another, such as "Program
// Files" for "PROGRA~1". The result is empty when the name was already the long one, and also for
// a null path or a missing entry.
std::string NameBehindAlias(const char* path) {
  if (path == nullptr) return std::string();
  std::string name(path);
  while (name.size() > 3 && (name.back() == '\\' || name.back() == '/')) name.pop_back();
  std::wstring wide = detail::FileSystemPath(name.c_str());
  std::size_t last = wide.find_last_of(L"\\/");
  std::wstring asked = wide.substr(last == std::wstring::npos ? 0 : last + 1);
  // The directory's own record of the entry: its long name, whatever alias reached it.
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::string();
  FindClose(search);
  // Case is ignored, so "README.TXT" for "readme.txt" is no alias.
  if (CompareStringOrdinal(found.cFileName, -1, asked.c_str(), static_cast<int>(asked.size()), TRUE) == CSTR_EQUAL)
    return std::string();
  return detail::WideToSystemString(found.cFileName);
}

bool GetVolumeSpace(const char* path, VolumeSpace& space) {
  if (path == nullptr) return false;
  std::wstring wide = detail::FileSystemPath(path);
  std::wstring volume(wide.size() + 2, L'\0');
  ULARGE_INTEGER available{};
  if (!GetVolumePathNameW(wide.c_str(), volume.data(), static_cast<DWORD>(volume.size())) ||
      !GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr))
    return false;
  volume.resize(std::wcslen(volume.c_str()));
  space.volume = detail::WideToSystemString(volume.c_str(), volume.size());
  // A value of zero or more replaces the real figure, so 0 acts as a full disk; a negative one
  // leaves the real figure.
  std::int64_t pretended = detail::Hooks().pretendedFreeSpace.load();
  space.freeBytes = pretended >= 0 ? static_cast<std::uint64_t>(pretended) : available.QuadPart;
  return true;
}

bool SetModifiedTime(const char* path, const FileTime& time) {
  FILETIME stamp;
  if (!detail::ToFileTime(time, stamp)) return false;
  // Only the right to write attributes is requested, as the contents are not touched.
  HANDLE file = CreateFileW(detail::FileSystemPath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // The null arguments leave the creation and access times as they are.
  BOOL done = SetFileTime(file, nullptr, nullptr, &stamp);
  CloseHandle(file);
  return done != FALSE;
}

bool RemoveFile(const char* path) {
  return !detail::FileOperationFails() && DeleteFileW(detail::FileSystemPath(path).c_str()) != FALSE;
}

bool RemoveEmptyDirectory(const char* path) {
  // Windows refuses a directory that still has entries, so nothing inside can be lost.
  return RemoveDirectoryW(detail::FileSystemPath(path).c_str()) != FALSE;
}

// An existing target makes this fail; MoveFileOver is the call that replaces one. A file may move
// to another volume by copy and delete, a directory may not.
bool RenameEntry(const char* from, const char* to) {
  return !detail::FileOperationFails() &&
         MoveFileExW(detail::FileSystemPath(from).c_str(), detail::FileSystemPath(to).c_str(),
                     MOVEFILE_COPY_ALLOWED) != FALSE;
}

// Fills kind, size and time but leaves the entry's name alone; on failure nothing is changed.
bool GetEntryInfo(const char* path, DirectoryEntry& entry) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(detail::FileSystemPath(path).c_str(), GetFileExInfoStandard, &data)) return false;
  entry.kind = KindOf(data.dwFileAttributes);
  entry.size =
      entry.kind == EntryKind::file ? (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow : 0;
  entry.modified = ToFileTime(data.ftLastWriteTime);
  return true;
}

}  // namespace platform

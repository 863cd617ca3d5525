// Directories and file times on Windows, through the wide API.
#include "platform/Directory.h"

#include <windows.h>

#include <cwchar>

#include "platform/Hooks.h"
#include "platform/win32/WideText.h"

namespace platform {

namespace {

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
  return EntryKind::file;
}

}  // namespace

bool ListDirectory(const char* path, std::vector<DirectoryEntry>& entries) {
  std::wstring pattern = detail::SystemToWideString(path);
  if (!pattern.empty() && pattern.back() != L'/' && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) continue;
    DirectoryEntry entry;
    entry.name = detail::WideToSystemString(found.cFileName);
    entry.kind = KindOf(found.dwFileAttributes);
    if (entry.kind == EntryKind::file)
      entry.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    entry.modified = ToFileTime(found.ftLastWriteTime);
    entries.push_back(std::move(entry));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
}

bool MakeDirectory(const char* path) {
  if (CreateDirectoryW(detail::SystemToWideString(path).c_str(), nullptr)) return true;
  return GetLastError() == ERROR_ALREADY_EXISTS && GetEntryKind(path) == EntryKind::directory;
}

EntryKind GetEntryKind(const char* path) {
  return KindOf(GetFileAttributesW(detail::SystemToWideString(path).c_str()));
}

bool IsLink(const char* path) {
  std::wstring own = detail::SystemToWideString(path);
  while (own.size() > 3 && (own.back() == L'\\' || own.back() == L'/')) own.pop_back();
  DWORD attributes = GetFileAttributesW(own.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool SetModifiedTime(const char* path, const FileTime& time) {
  SYSTEMTIME parts{};
  parts.wSecond = time.second;
  parts.wMinute = time.minute;
  parts.wHour = time.hour;
  parts.wDay = time.day;
  parts.wMonth = time.month;
  parts.wYear = time.year;
  FILETIME stamp;
  if (!SystemTimeToFileTime(&parts, &stamp)) return false;
  HANDLE file = CreateFileW(detail::SystemToWideString(path).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BOOL done = SetFileTime(file, nullptr, nullptr, &stamp);
  CloseHandle(file);
  return done != FALSE;
}

bool RemoveFile(const char* path) {
  return !detail::FileOperationFails() && DeleteFileW(detail::SystemToWideString(path).c_str()) != FALSE;
}

bool RemoveEmptyDirectory(const char* path) {
  return RemoveDirectoryW(detail::SystemToWideString(path).c_str()) != FALSE;
}

bool RenameEntry(const char* from, const char* to) {
  return !detail::FileOperationFails() &&
         MoveFileExW(detail::SystemToWideString(from).c_str(), detail::SystemToWideString(to).c_str(),
                     MOVEFILE_COPY_ALLOWED) != FALSE;
}

bool GetEntryInfo(const char* path, DirectoryEntry& entry) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(detail::SystemToWideString(path).c_str(), GetFileExInfoStandard, &data)) return false;
  entry.kind = KindOf(data.dwFileAttributes);
  entry.size =
      entry.kind == EntryKind::file ? (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow : 0;
  entry.modified = ToFileTime(data.ftLastWriteTime);
  return true;
}

}  // namespace platform

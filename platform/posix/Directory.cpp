// Directories and file times on POSIX systems.
#include "platform/Directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/Hooks.h"
#include "platform/posix/CalendarTime.h"

namespace platform {

namespace {

// Lists, inspects, creates, renames and removes directory entries, and converts their times
// between the system's seconds and UTC calendar fields. Entry queries go through KindOf, which
// classifies a path and leaves the matching stat data with its caller, so that size and time come
// from the same look. Failures come back as false or as a kind such as missing or other. Some
// operations ask the hooks first, which can make them fail or replace the free space reported.
FileTime ToFileTime(time_t seconds) {
  FileTime t;
  struct tm parts {};
  if (gmtime_r(&seconds, &parts) == nullptr) return t;
  // A leap second, 60, is held at 59.
  t.second = static_cast<std::uint8_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  t.minute = static_cast<std::uint8_t>(parts.tm_min);
  t.hour = static_cast<std::uint8_t>(parts.tm_hour);
  t.weekday = static_cast<std::uint8_t>(parts.tm_wday);
  t.day = static_cast<std::uint8_t>(parts.tm_mday);
  t.month = static_cast<std::uint8_t>(parts.tm_mon + 1);
  t.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
  return t;
}

// For a link, `info` ends up describing the target, so callers get the target's size and time. A
// path that can't be examined counts as other.
EntryKind KindOf(const char* path, struct stat& info) {
  if (lstat(path, &info) != 0) return EntryKind::other;
  if (S_ISDIR(info.st_mode)) return EntryKind::directory;
  // A link counts as the file it names; a link to a directory is not followed.
  if (S_ISLNK(info.st_mode) && stat(path, &info) != 0) return EntryKind::other;
  return S_ISREG(info.st_mode) ? EntryKind::file : EntryKind::other;
}

}  // namespace

// Appends to `entries` without clearing it, in the order the system returns the names.
bool ListDirectory(const char* path, std::vector<DirectoryEntry>& entries) {
  DIR* directory = opendir(path);
  if (directory == nullptr) return false;
  std::string prefix(path);
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  while (const struct dirent* item = readdir(directory)) {
    std::string name(item->d_name);
    if (name == "." || name == "..") continue;
    DirectoryEntry entry;
    // Zeroed for each entry, so one that vanishes before it is examined gets the epoch as its
    // time, not its predecessor's.
    struct stat info {};
    entry.kind = KindOf((prefix + name).c_str(), info);
    if (entry.kind == EntryKind::file) entry.size = static_cast<std::uint64_t>(info.st_size);
    entry.modified = ToFileTime(info.st_mtime);
    entry.name = std::move(name);
    entries.push_back(std::move(entry));
  }
  closedir(directory);
  return true;
}

bool MakeDirectory(const char* path) {
  if (mkdir(path, 0777) == 0) return true;
  // A directory that is already there counts as success; a file of that name does not.
  return errno == EEXIST && GetPathKind(path) == PathKind::directory;
}

EntryKind GetEntryKind(const char* path) {
  struct stat info {};
  return KindOf(path, info);
}

PathKind GetPathKind(const char* path, bool followLink) {
  if (path == nullptr || *path == '\0') return PathKind::missing;
  // A trailing "/" would make lstat() follow a link to a directory.
  std::string name(path);
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  struct stat info {};
  // With `followLink` the target is examined, so the result is never a link, and a dangling one is
  // missing.
  if ((followLink ? stat(name.c_str(), &info) : lstat(name.c_str(), &info)) != 0) return PathKind::missing;
  if (S_ISLNK(info.st_mode)) return PathKind::link;
  if (S_ISDIR(info.st_mode)) return PathKind::directory;
  return S_ISREG(info.st_mode) ? PathKind::file : PathKind::special;
}

std::string NameBehindAlias(const char*) { return std::string(); }

bool GetVolumeSpace(const char* path, VolumeSpace& space) {
  struct stat info {};
  struct statvfs volume {};
  if (path == nullptr || stat(path, &info) != 0 || statvfs(path, &volume) != 0) return false;
  // The device number serves as the volume's name: paths on the same file system give equal
  // strings.
  space.volume = std::to_string(static_cast<unsigned long long>(info.st_dev));
  std::int64_t pretended = detail::Hooks().pretendedFreeSpace.load();
  // A pretended value of zero or more wins, so 0 simulates a full disk. Otherwise the blocks open
  // to unprivileged users are multiplied by the fragment size: 1000 blocks of 4096 give 4096000
  // bytes.
  space.freeBytes = pretended >= 0 ? static_cast<std::uint64_t>(pretended)
                                   : static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
  return true;
}

bool SetModifiedTime(const char* path, const FileTime& time) {
  time_t seconds = detail::UtcSeconds(time);
  if (seconds == static_cast<time_t>(-1)) return false;
  // Access and modification time are both set, to whole seconds.
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  return utimensat(AT_FDCWD, path, times, 0) == 0;
}

// The hook is asked first, so a simulated failure leaves the file in place. For a link, unlink()
// removes the link and not its target.
bool RemoveFile(const char* path) { return !detail::FileOperationFails() && unlink(path) == 0; }

bool RemoveEmptyDirectory(const char* path) { return rmdir(path) == 0; }

bool RenameEntry(const char* from, const char* to) {
  if (detail::FileOperationFails()) return false;
  // rename() would replace `to`; a move never does. The kernel refuses an existing `to` in the
  // same step, so that nothing can appear there between a look and the move.
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  // Only errors that can mean the flag is unsupported go on to the fallback; an existing `to`
  // gives EEXIST and ends here.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system without that form: look, then move.
  struct stat info {};
  // lstat() makes even a dangling link count as occupying `to`. An error other than ENOENT leaves
  // that open, so the move is refused.
  if (lstat(to, &info) == 0 || errno != ENOENT) return false;
  return rename(from, to) == 0;
}

bool GetEntryInfo(const char* path, DirectoryEntry& entry) {
  struct stat info {};
  // KindOf reports a missing path as other, so this separate look is what turns it into a failure.
  // `entry.name` is left as it was.
  if (lstat(path, &info) != 0) return false;
  entry.kind = KindOf(path, info);
  entry.size = entry.kind == EntryKind::file ? static_cast<std::uint64_t>(info.st_size) : 0;
  entry.modified = ToFileTime(info.st_mtime);
  return true;
}

}  // namespace platform

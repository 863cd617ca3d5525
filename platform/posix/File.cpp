// OS files on POSIX systems. Windows share modes are kept as open-file-description locks on
// four bytes far past any real data, so every handle that this layer opens sees them.
#include "platform/File.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "platform/Directory.h"
#include "platform/Hooks.h"
#include "platform/posix/CalendarTime.h"

namespace platform {

namespace {

// What a handle stands for: the descriptor that reads and writes and the one that holds the
// share locks (the same one when it is open for reading; read locks need a readable one).
struct PosixFile {
  int fd;
  int lockFd;
};

PosixFile* FromHandle(FileHandle handle) {
  return handle == invalidFileHandle ? nullptr : reinterpret_cast<PosixFile*>(handle);
}

// One byte per fact about an open handle; a handle holds a read lock on each fact it states.
constexpr off_t lockBase = static_cast<off_t>(0x7FFFFFFFFFFFF000LL);
enum LockByte : off_t { holdsRead = 0, holdsWrite = 1, deniesRead = 2, deniesWrite = 3 };

constexpr unsigned Fact(LockByte fact) { return 1u << fact; }

// Calls `each(start, length)` for every run of adjacent facts in `facts`, so that neighbouring
// facts cost one lock call between them.
template <typename Each>
bool ForEachRun(unsigned facts, Each each) {
  for (off_t first = 0; first < 4; ++first) {
    if ((facts & (1u << first)) == 0) continue;
    off_t end = first + 1;
    while (end < 4 && (facts & (1u << end)) != 0) ++end;
    if (!each(first, end - first)) return false;
    first = end;
  }
  return true;
}

// States every fact of `facts` with a read lock.
bool LockFacts(int fd, unsigned facts) {
  return ForEachRun(facts, [fd](off_t first, off_t length) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = lockBase + first;
    lock.l_len = length;
    while (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  });
}

// Whether a handle other than the one on `fd` states any fact of `facts`.
bool OthersState(int fd, unsigned facts) {
  // The walk stops at the first run that another handle states.
  return !ForEachRun(facts, [fd](off_t first, off_t length) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = lockBase + first;
    lock.l_len = length;
    return fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type == F_UNLCK;
  });
}

// States this opener's access and sharing first and then looks for a conflict, so that of two
// openers racing each other at least one sees the other.
bool ClaimSharing(int fd, const FileOpenOptions& options) {
  const unsigned stated = (options.read ? Fact(holdsRead) : 0) | (options.write ? Fact(holdsWrite) : 0) |
                          (!options.shareRead ? Fact(deniesRead) : 0) | (!options.shareWrite ? Fact(deniesWrite) : 0);
  const unsigned conflicts = (options.read ? Fact(deniesRead) : 0) | (options.write ? Fact(deniesWrite) : 0) |
                             (!options.shareRead ? Fact(holdsRead) : 0) | (!options.shareWrite ? Fact(holdsWrite) : 0);
  return LockFacts(fd, stated) && !OthersState(fd, conflicts);
}

// Whether `path` names the very file open as `fd`, without following a link.
bool NamesDescriptor(const char* path, int fd) {
  struct stat named {}, open {};
  return lstat(path, &named) == 0 && fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

void CloseDescriptors(const PosixFile& file) {
  if (file.lockFd >= 0 && file.lockFd != file.fd) close(file.lockFd);
  if (file.fd >= 0) close(file.fd);
}

}  // namespace

FileHandle OpenFile(const char* path, const FileOpenOptions& options) {
  if (path == nullptr || *path == '\0' || detail::FileOperationFails()) return invalidFileHandle;
  int flags = O_CLOEXEC | (options.read && options.write ? O_RDWR : options.write ? O_WRONLY : O_RDONLY);
  if (options.create || options.createNew) flags |= O_CREAT;
  if (options.createNew) flags |= O_EXCL;
  // A writer never follows a link planted where it checked a file.
  if (options.write) flags |= O_NOFOLLOW;
  // A file is cut only after the sharing check, as a refused open must leave it untouched; a
  // descriptor without write access cannot cut afterwards and does it while opening.
  if (options.create && !options.write) flags |= O_TRUNC;
  PosixFile file{-1, -1};
  do file.fd = open(path, flags, 0666);
  while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) return invalidFileHandle;
  struct stat status {};
  if (fstat(file.fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    CloseDescriptors(file);
    return invalidFileHandle;
  }
  file.lockFd = options.read || !options.write ? file.fd : open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // A file that this process may write but not read has no lock holder; it opens unshared-checked.
  bool shared = file.lockFd < 0 || ClaimSharing(file.lockFd, options);
  // A new, empty file is not cut: on ext4 a cut marks it for writeback at close.
  auto* owned = shared && !(options.create && options.write && status.st_size != 0 && ftruncate(file.fd, 0) != 0)
                    ? new (std::nothrow) PosixFile(file)
                    : nullptr;
  if (owned == nullptr) {
    // The new file is this open's own: it goes again, by the name it was made under while that
    // still names it.
    if (options.createNew && NamesDescriptor(path, file.fd)) unlink(path);
    CloseDescriptors(file);
    return invalidFileHandle;
  }
  return reinterpret_cast<FileHandle>(owned);
}

bool CloseFile(FileHandle handle) {
  PosixFile* file = FromHandle(handle);
  if (file == nullptr) return true;
  bool failing = detail::FileOperationFails();
  // close() reports a write-back failure once; the descriptor is gone either way.
  bool closed = file->lockFd < 0 || file->lockFd == file->fd || close(file->lockFd) == 0;
  closed = (file->fd < 0 || close(file->fd) == 0) && closed;
  delete file;
  return closed && !failing;
}

bool FlushFile(FileHandle handle) {
  PosixFile* file = FromHandle(handle);
  if (file == nullptr || detail::FileOperationFails()) return false;
  return fsync(file->fd) == 0;
}

bool FlushFiles(const std::vector<std::string>& paths) {
  if (detail::FileOperationFails()) return false;
  // One flush per file system writes back every file on it, far cheaper than a flush per file.
  // A file lies on its directory's file system: each directory is looked at once.
  std::vector<dev_t> flushed;
  std::unordered_set<std::string> seenDirectories;
  for (const std::string& path : paths) {
    std::string directory = DirectoryOf(path);
    if (!seenDirectories.insert(directory).second) continue;
    const char* where = directory.empty() ? "." : directory.c_str();
    bool seen = false;
    struct stat status {};
    if (stat(where, &status) != 0) return false;
    for (dev_t device : flushed) seen = seen || device == status.st_dev;
    if (seen) continue;
    int fd = open(where, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = syncfs(fd) == 0;
    close(fd);
    if (!synced) return false;
    flushed.push_back(status.st_dev);
  }
  return true;
}

Replaceability CheckReplaceable(const char* path) {
  if (path == nullptr) return Replaceability::refused;
  if (access(path, W_OK) != 0)
    return errno == EACCES || errno == EROFS || errno == EPERM ? Replaceability::readOnly : Replaceability::refused;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Replaceability::refused;
  FileOpenOptions replacing;
  replacing.read = true;
  replacing.write = true;
  bool free = ClaimSharing(fd, replacing);
  close(fd);
  return free ? Replaceability::replaceable : Replaceability::inUse;
}

std::uint32_t ReadFile(FileHandle handle, void* buffer, std::uint32_t bytes) {
  PosixFile* file = FromHandle(handle);
  if (file == nullptr) return 0;
  ssize_t n;
  do n = read(file->fd, buffer, bytes);
  while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

std::uint32_t WriteFile(FileHandle handle, const void* buffer, std::uint32_t bytes) {
  PosixFile* file = FromHandle(handle);
  if (file == nullptr || detail::FileOperationFails()) return 0;
  ssize_t n;
  do n = write(file->fd, buffer, bytes);
  while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

bool GetFileSize(FileHandle handle, std::uint64_t& size) {
  PosixFile* file = FromHandle(handle);
  struct stat status {};
  if (file == nullptr || fstat(file->fd, &status) != 0) return false;
  size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

bool SeekFile(FileHandle handle, std::int64_t distance, std::uint32_t origin, std::uint64_t& position) {
  static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  PosixFile* file = FromHandle(handle);
  if (file == nullptr || origin > 2) return false;
  off_t result = lseek(file->fd, static_cast<off_t>(distance), whence[origin]);
  if (result < 0) return false;
  position = static_cast<std::uint64_t>(result);
  return true;
}

bool TruncateFile(FileHandle handle) {
  PosixFile* file = FromHandle(handle);
  if (file == nullptr) return false;
  off_t here = lseek(file->fd, 0, SEEK_CUR);
  return here >= 0 && ftruncate(file->fd, here) == 0;
}

FileHandle DuplicateFile(FileHandle handle) {
  PosixFile* file = FromHandle(handle);
  if (file == nullptr) return invalidFileHandle;
  // The copies share the open file description, hence the position and the share locks.
  PosixFile copy{fcntl(file->fd, F_DUPFD_CLOEXEC, 0), -1};
  if (copy.fd >= 0)
    copy.lockFd = file->lockFd == file->fd ? copy.fd : file->lockFd < 0 ? -1 : fcntl(file->lockFd, F_DUPFD_CLOEXEC, 0);
  if (copy.fd < 0 || (file->lockFd >= 0 && copy.lockFd < 0)) {
    CloseDescriptors(copy);
    return invalidFileHandle;
  }
  auto* owned = new (std::nothrow) PosixFile(copy);
  if (owned == nullptr) {
    CloseDescriptors(copy);
    return invalidFileHandle;
  }
  return reinterpret_cast<FileHandle>(owned);
}

std::string FullPathName(const char* path) {
  if (path == nullptr || *path == '\0') return {};
  std::string joined;
  if (*path != '/') {
    std::vector<char> directory(PATH_MAX);
    while (getcwd(directory.data(), directory.size()) == nullptr) {
      if (errno != ERANGE) return {};
      directory.resize(directory.size() * 2);
    }
    joined = directory.data();
    joined += '/';
  }
  joined += path;
  // Resolve by name, as the Windows call does: "." goes, ".." removes the name before it.
  std::string result;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t end = joined.find('/', start);
    if (end == std::string::npos) end = joined.size();
    std::string_view name(joined.data() + start, end - start);
    if (name == "..") {
      std::size_t cut = result.rfind('/');
      result.resize(cut == std::string::npos ? 0 : cut);
    } else if (!name.empty() && name != ".") {
      result += '/';
      result += name;
    }
    start = end + 1;
  }
  // A trailing separator names a directory and stays.
  if (result.empty() || joined.back() == '/') result += '/';
  return result;
}

FileHandle DuplicateStandardHandle(bool output) {
  PosixFile copy{fcntl(output ? STDOUT_FILENO : STDIN_FILENO, F_DUPFD_CLOEXEC, 0), -1};
  if (copy.fd < 0) return invalidFileHandle;
  auto* owned = new (std::nothrow) PosixFile(copy);
  if (owned == nullptr) {
    CloseDescriptors(copy);
    return invalidFileHandle;
  }
  return reinterpret_cast<FileHandle>(owned);
}

namespace {

bool ToLocalParts(time_t seconds, long nanoseconds, LocalTime& time) {
  struct tm parts {};
  if (localtime_r(&seconds, &parts) == nullptr) return false;
  time.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
  time.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
  time.day = static_cast<std::uint16_t>(parts.tm_mday);
  time.weekday = static_cast<std::uint16_t>(parts.tm_wday);
  time.hour = static_cast<std::uint16_t>(parts.tm_hour);
  time.minute = static_cast<std::uint16_t>(parts.tm_min);
  time.second = static_cast<std::uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  time.millisecond = static_cast<std::uint16_t>(nanoseconds / 1000000);
  return true;
}

}  // namespace

bool GetModifiedLocalTime(FileHandle handle, LocalTime& time) {
  PosixFile* file = FromHandle(handle);
  struct stat status {};
  return file != nullptr && fstat(file->fd, &status) == 0 &&
         ToLocalParts(status.st_mtim.tv_sec, status.st_mtim.tv_nsec, time);
}

bool ToLocalTime(const FileTime& utc, LocalTime& time) {
  time_t seconds = detail::UtcSeconds(utc);
  return seconds != static_cast<time_t>(-1) && ToLocalParts(seconds, 0, time);
}

bool SetModifiedLocalTime(FileHandle handle, const LocalTime& time) {
  PosixFile* file = FromHandle(handle);
  if (file == nullptr || time.millisecond > 999) return false;
  struct tm parts {};
  parts.tm_year = time.year - 1900;
  parts.tm_mon = time.month - 1;
  parts.tm_mday = time.day;
  parts.tm_hour = time.hour;
  parts.tm_min = time.minute;
  parts.tm_sec = time.second;
  parts.tm_isdst = -1;
  const time_t seconds = mktime(&parts);
  if (seconds == static_cast<time_t>(-1)) return false;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, static_cast<long>(time.millisecond) * 1000000}};
  return futimens(file->fd, times) == 0;
}

bool UsesDriveLetters() { return false; }

bool DriveRootExists(char) { return false; }

char PathSeparator() { return '/'; }

std::string CreateTemporaryFile(const char* directory, const char* prefix) {
  if (detail::FileOperationFails()) return std::string();
  // Process id and a counter make the name; the exclusive create settles any clash.
  static std::atomic<std::uint32_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char digits[40];
    std::snprintf(digits, sizeof digits, "%x-%x.tmp", static_cast<unsigned>(getpid()), counter++);
    std::string path = std::string(directory != nullptr ? directory : "") + prefix + digits;
    // Created as any new file is (0666 less the umask), so the moved target gets usual rights.
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    if (errno != EEXIST && errno != EINTR) break;
  }
  return std::string();
}

bool CanCreateFilesIn(const char* directory) {
  if (detail::FileOperationFails()) return false;
  // An unnamed file in the directory: the file system's own answer, with nothing to remove.
  int fd = open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  return access(directory, W_OK | X_OK) == 0;
}

bool CreateNewFile(const char* path) {
  if (detail::FileOperationFails()) return false;
  int fd = open(path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool RandomBytes(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t got = getrandom(bytes, size, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

namespace {

bool NamesOpenFile(const char* path, int fd) { return NamesDescriptor(path, fd); }

}  // namespace

RunLockState TakeRunLock(const char* path, FileHandle& handle) {
  handle = invalidFileHandle;
  // A holder removes the file before it lets go, so a lock won on a file that is no longer at
  // `path` guards nothing: try again on the file that is there now.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // O_NOFOLLOW: a planted link is refused, never followed to a file elsewhere.
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return RunLockState::refused;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(fd);
      return RunLockState::refused;
    }
    // A lock of the open file description: a second open, in this process or another, waits.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      bool busy = errno == EWOULDBLOCK;
      close(fd);
      return busy ? RunLockState::busy : RunLockState::refused;
    }
    if (NamesOpenFile(path, fd)) {
      handle = fd;
      return RunLockState::taken;
    }
    close(fd);
  }
  // The file keeps changing under us: other runs come and go.
  return RunLockState::busy;
}

void ReleaseRunLock(FileHandle handle, const char* path) {
  if (handle == invalidFileHandle) return;
  int fd = static_cast<int>(handle);
  if (path != nullptr && NamesOpenFile(path, fd)) unlink(path);
  close(fd);
}

bool MoveFileOver(const char* source, const char* target) {
  return !detail::FileOperationFails() && rename(source, target) == 0;
}

}  // namespace platform

#pragma once
// OS files: open with share modes, unbuffered read and write, 64-bit size and position,
// truncation, handle duplication and full path names. Paths are in the system code page.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// An OS file handle (a HANDLE on Windows, a descriptor elsewhere); all bits set while closed.
using FileHandle = std::intptr_t;
inline constexpr FileHandle invalidFileHandle = -1;

struct FileOpenOptions {
  bool create = false;  // create or replace; without it only an existing file opens
  // Create a new file: fails when anything of that name exists already (also a dangling link);
  // a file it made but could not open as asked is removed again.
  bool createNew = false;
  bool read = false;
  bool write = false;
  bool shareRead = false;   // others may read while this handle is open
  bool shareWrite = false;  // others may write while this handle is open
};

// Opens `path`; invalidFileHandle on failure, including a path that names a directory and a
// sharing conflict with another open handle of the file. On Windows no critical-error box is
// shown (a removable drive without a medium fails quietly). Elsewhere the share bits are kept
// as advisory locks, so they bind the openers that go through this function. An open for
// writing fails when the last part of `path` is a symbolic link, junction or other reparse
// point: what a run writes lands where it checked, not where a link planted since leads.
FileHandle OpenFile(const char* path, const FileOpenOptions& options);

// Closes the handle in every case; false when the OS reported a failure (data it could not write).
bool CloseFile(FileHandle handle);

// Makes what was written through `handle` durable on the medium; false when the OS refuses.
bool FlushFile(FileHandle handle);
// Makes the content of the closed files `paths` durable, at the least cost the OS offers (one
// flush of each file system where it can, else each file in turn); false when the OS refuses.
bool FlushFiles(const std::vector<std::string>& paths);

// Whether the existing file `path` could be replaced now: opened for writing without sharing,
// as a replacement needs. A file held open by another program is `inUse` (on Windows only a
// program that denies sharing; elsewhere the openers that go through OpenFile), a file whose
// attributes or rights refuse writing is `readOnly`.
enum class Replaceability { replaceable, inUse, readOnly, refused };
Replaceability CheckReplaceable(const char* path);

// One OS call each; the number of bytes transferred, 0 when the call fails.
std::uint32_t ReadFile(FileHandle handle, void* buffer, std::uint32_t bytes);
std::uint32_t WriteFile(FileHandle handle, const void* buffer, std::uint32_t bytes);

// False when the OS reports a failure; a size or position whose low 32 bits are all set is
// not a failure.
bool GetFileSize(FileHandle handle, std::uint64_t& size);
// `origin`: 0 from the beginning, 1 from the current position, 2 from the end.
bool SeekFile(FileHandle handle, std::int64_t distance, std::uint32_t origin, std::uint64_t& position);

// Cuts or extends the file at the current position.
bool TruncateFile(FileHandle handle);

// A second handle on the same open file, sharing its file position; invalid on failure.
FileHandle DuplicateFile(FileHandle handle);

// The absolute form of `path` (made absolute against the current directory, "." and ".."
// resolved by name); empty on failure.
std::string FullPathName(const char* path);

// A new handle on the process's standard output (`output`) or standard input; invalid on failure.
FileHandle DuplicateStandardHandle(bool output);

// A calendar time stamp in local time, to the millisecond (weekday 0 = Sunday).
struct LocalTime {
  std::uint16_t year = 1970, month = 1, day = 1, weekday = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The last-write time of an open file, in local time; false when the OS refuses.
bool GetModifiedLocalTime(FileHandle handle, LocalTime& time);
// The local time of a UTC time stamp (a directory listing's), by the same rule as the two
// above, so that a file's time reads the same either way; false when the OS refuses.
struct FileTime;
bool ToLocalTime(const FileTime& utc, LocalTime& time);
// Sets the last-write time of a file open for writing from a local time; false when the OS refuses.
bool SetModifiedLocalTime(FileHandle handle, const LocalTime& time);

// Whether paths begin with drive letters ("D:\...") on this system.
bool UsesDriveLetters();
// Whether the OS knows a root directory on drive `letter`.
bool DriveRootExists(char letter);

// The separator that joins a directory and a name on this system ("\\" on Windows, "/" elsewhere).
char PathSeparator();
// The directory part of `path`: up to its last separator ("/" or this system's; a trail byte of
// a two-byte character is none), which it keeps; "" for a bare name.
std::string DirectoryOf(const std::string& path);
// Creates a new, empty file in `directory` (ending in a separator) of a name that no file there
// has yet, `prefix` followed by digits and ".tmp", and returns its path; empty on failure. The
// name is reserved for the caller, who fills the file and then moves it into place or removes it.
std::string CreateTemporaryFile(const char* directory, const char* prefix);
// Whether a new file can be created in `directory` (ending in a separator) now. The probe
// leaves no name behind, even when the process ends during it.
bool CanCreateFilesIn(const char* directory);
// Creates the new, empty file `path`; false when anything of that name exists already (also a
// dangling link) or the OS refuses. Counted as an open by the fault injection below.
bool CreateNewFile(const char* path);
// Fills `buffer` from the OS's source of random bytes; false when it has none to give.
bool RandomBytes(void* buffer, std::size_t size);

// The lock that lets one patch run at a time work on a game: the file `path` (created when
// missing, never through a link) held open with an OS lock that the OS drops when the process
// ends, however it ends. `busy` when another holder has it, `refused` when `path` is a link, a
// directory or anything but a plain file, or cannot be opened. A lock is held only on the file
// that `path` names at that moment, so that its removal at release lets no two runs hold one.
enum class RunLockState { taken, busy, refused };
RunLockState TakeRunLock(const char* path, FileHandle& handle);
// Removes the lock file `path` while the lock still guards it (only when `path` still names the
// locked file), then gives the lock back. A process that ends without it leaves the file, which
// the next run takes and removes.
void ReleaseRunLock(FileHandle handle, const char* path);

// Moves the file `source` over `target` (replacing it) within one directory, so that `target`
// is either the old file or the new one at every moment; false when the OS refuses.
bool MoveFileOver(const char* source, const char* target);

// Test switch (fault injection): the `n`th file operation from now on fails as the OS would
// fail it (1: the next one), or with `endProcess` ends the process at once instead, as a power
// cut would; 0 switches it off. Counted are the opens (and creations of temporary files),
// writes, flushes, closes, moves, renames and removals of this layer.
void FailFileOperation(std::uint64_t n, bool endProcess = false);
// The file operations counted since FailFileOperation was last called.
std::uint64_t FileOperationCount();

}  // namespace platform

#pragma once
// Directories and file times: what packing a tree and unpacking it need from the OS. Paths are
// in the system code page; "/" separates their parts on every system ("\" too on Windows).
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A calendar time stamp, laid out as the archive keeps it (weekday 0 = Sunday), in UTC.
struct FileTime {
  std::uint8_t second = 0, minute = 0, hour = 0, weekday = 0, day = 1, month = 1;
  std::uint16_t year = 1970;
};

enum class EntryKind { file, directory, other };

struct DirectoryEntry {
  std::string name;
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;
  FileTime modified;
};

// The entries of the directory `path`, without "." and "..", in no particular order. A link to a
// file counts as that file; a link to a directory, devices and the like count as `other`, so a
// walk never loops. False when the directory cannot be read.
bool ListDirectory(const char* path, std::vector<DirectoryEntry>& entries);

// Creates the directory `path`; true when it exists afterwards as a directory (not a link to one).
bool MakeDirectory(const char* path);

// The kind of what `path` names; `other` when nothing does.
EntryKind GetEntryKind(const char* path);
// Whether `path` names a file (or a link to one).
inline bool FileExists(const std::string& path) { return GetEntryKind(path.c_str()) == EntryKind::file; }

// What `path` itself names, trailing separators ignored, a link not followed: what a writer must
// know before it puts anything there. `link` is a symbolic link (also one that names nothing), a
// junction or any other reparse point; `special` a FIFO, device or socket. With `followLink` a
// link answers for what it names (`missing` when that is nothing), for a path the user chose.
enum class PathKind { missing, file, directory, link, special };
PathKind GetPathKind(const char* path, bool followLink = false);

// The name its directory keeps for what `path` reaches, when the path's last part is another
// name for it: on Windows an 8.3 short name ("NEMURI~1.DAT" for "nemurika_data.dat"). Empty when
// nothing is there, when the two differ in case only, and always on systems without such aliases.
std::string NameBehindAlias(const char* path);

// The volume that holds the directory `path`: an identity that two directories on one volume
// share, and the bytes this user may still write there. False when the OS refuses.
struct VolumeSpace {
  std::string volume;
  std::uint64_t freeBytes = 0;
};
bool GetVolumeSpace(const char* path, VolumeSpace& space);
// Test switch: every volume reports `bytes` free from now on; -1 switches it off.
void PretendFreeSpace(std::int64_t bytes);

// Sets the modification time of the file `path`; false when the OS refuses.
bool SetModifiedTime(const char* path, const FileTime& time);

// Removes the file `path`; false when the OS refuses.
bool RemoveFile(const char* path);

// Removes the empty directory `path`; false when the OS refuses.
bool RemoveEmptyDirectory(const char* path);

// Moves or renames the file or directory `from` to `to`; false when `to` exists or the OS refuses.
bool RenameEntry(const char* from, const char* to);

// What `path` names, as a directory listing would show it (`name` is left empty); false when
// nothing does.
bool GetEntryInfo(const char* path, DirectoryEntry& entry);

}  // namespace platform

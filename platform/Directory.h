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

// Creates the directory `path`; true when it exists afterwards as a directory.
bool MakeDirectory(const char* path);

// The kind of what `path` names; `other` when nothing does.
EntryKind GetEntryKind(const char* path);

// Whether `path` itself (not what it leads to) is a symbolic link, a junction or another
// reparse point; a final separator is ignored, so "dir/" asks about "dir".
bool IsLink(const char* path);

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

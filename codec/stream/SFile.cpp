/*
 * Puts the stream layer's files on top of the platform layer, in two tiers. The SFileOpener
 * operations convert a UTF-16 path to the system code page and act on it as given. The SFile
 * versions first resolve the path against the file's own path_ and then call the opener's
 * versions. Open sets handle_, path_ and flags_ together; reading, writing and seeking go through
 * handle_, while Duplicate also needs the other two. Close drops only the handle, so relative
 * paths still resolve against the last file opened.
 */
#include "codec/stream/SFile.h"

#include <vector>

#include "platform/Directory.h"
#include "text/EString.h"

namespace SSystem {

QAR_IMPLEMENT_CLASS(SFile, "SSystem::SFile", SFileInterface)

namespace {

bool IsSeparator(char16_t unit) { return unit == u'/' || unit == u'\\'; }

// The first unit is tested before the second is read, so an empty path is not read past its end.
// Whatever precedes the colon counts as a drive, not just letters.
bool HasDrive(const char16_t* path) { return path[0] != 0 && path[1] == u':'; }

// A UTF-16 path in the system code page, as the platform layer takes it.
EString SystemPath(const char16_t* path) { return EString(path != nullptr ? path : u""); }

// Exact and case-sensitive: the walk stops at the first difference or at the end of `path`, and
// the texts are equal only if both stand on their terminator there.
bool IsText(const char16_t* path, const char16_t* text) {
  while (*path != 0 && *path == *text) ++path, ++text;
  return *path == *text;
}

// Whether `name` matches `pattern`, where "*" stands for any run of units and "?" for one.
bool Matches(const char16_t* name, const char16_t* pattern) {
  // Where the last "*" stood: the pattern just after it, and the first unit of the name it has not
  // swallowed. After a mismatch the star takes one unit more and matching resumes from there. For
  // "abcbd" against "a*bd" the star first takes nothing, fails at "c", and ends up holding "bc".
  // Remembering one star is enough, since a longer run for an earlier star could gain nothing that
  // the last one cannot.
  const char16_t* starName = nullptr;
  const char16_t* starPattern = nullptr;
  while (*name != 0) {
    if (*pattern == u'*') {
      starPattern = ++pattern;
      starName = name;
    } else if (*pattern == u'?' || *pattern == *name) {
      ++pattern;
      ++name;
    } else if (starPattern != nullptr) {
      pattern = starPattern;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pattern == u'*') ++pattern;
  // Stars left over match an empty run, but other leftovers fail: "a?" does not match "a".
  return *pattern == 0;
}

void List(EObjArray<EWideString>& names, const char16_t* pattern, platform::EntryKind kind) {
  if (pattern == nullptr) return;
  const char16_t* name = pattern;
  for (const char16_t* p = pattern; *p != 0; ++p)
    if (IsSeparator(*p)) name = p + 1;
  const EString directory =
      name == pattern ? EString(u".") : EString(pattern, static_cast<std::int32_t>(name - pattern));
  std::vector<platform::DirectoryEntry> entries;
  if (!platform::ListDirectory(directory.GetString(), entries)) return;
  for (const platform::DirectoryEntry& entry : entries) {
    if (entry.kind != kind) continue;
    auto* wide = new EWideString(entry.name.c_str());
    if (wide == nullptr) return;
    // A string that does not match, or that Add turns down with a negative result, is still owned
    // here and must be freed.
    if ((*name != 0 && !Matches(wide->GetString(), name)) || names.Add(wide) < 0) delete wide;
  }
}

// Creates the directories above the last part of `path`, outermost first.
void CreateParents(const EString& path) {
  const char* text = path.GetString();
  // Starting at 1 skips a leading separator, which has no directory before it. "a/b/c" makes "a"
  // and then "a/b"; "c" is left to the caller. Results are ignored, because a parent may exist
  // already and the caller's own operation reports whether the path was usable.
  for (std::uint32_t i = 1; i < path.GetLength(); ++i) {
    if (text[i] != '/' && text[i] != '\\') continue;
    if (text[i - 1] == ':') continue;  // the root of a drive
    platform::MakeDirectory(EString(path.Left(i)).GetString());
  }
}

// The layer's time stamps are the platform's local times under the layer's own field names.
SFileTime LayerTime(const platform::LocalTime& local) {
  // Filled by position, so the order must follow the fields of SFileTime, with the weekday after
  // the day; PlatformTime is the inverse.
  return SFileTime{local.year, local.month,  local.day,    local.weekday,
                   local.hour, local.minute, local.second, local.millisecond};
}

platform::LocalTime PlatformTime(const SFileTime& time) {
  return platform::LocalTime{time.year, time.month,  time.day,    time.dayOfWeek,
                             time.hour, time.minute, time.second, time.millisecond};
}

}  // namespace

// The opener's own operations act on the OS with the paths as given.

SFileInterface* SFileOpener::OpenFile(const char16_t* path, std::uint32_t flags) {
  // The caller owns the returned file. A failed open is deleted here and shows only as null.
  auto* file = new SFile;
  if (file != nullptr && file->Open(path, flags) != resultSuccess) {
    delete file;
    return nullptr;
  }
  return file;
}

bool SFileOpener::IsExisting(const char16_t* path) {
  platform::DirectoryEntry entry;
  // The kind is not checked, so a directory exists as much as a file does.
  return path != nullptr && platform::GetEntryInfo(SystemPath(path).GetString(), entry);
}

QARError SFileOpener::GetFileStatus(const char16_t* path, SFileStatus& status) {
  platform::DirectoryEntry entry;
  if (path == nullptr || !platform::GetEntryInfo(SystemPath(path).GetString(), entry)) return resultFailure;
  status.size = entry.size;
  status.directory = entry.kind == platform::EntryKind::directory;
  // The listing's time is UTC; the layer's times are local, as SFile::GetFileTime gives them.
  platform::LocalTime local;
  // If the conversion fails, size and directory are already filled in but the time is not.
  if (!platform::ToLocalTime(entry.modified, local)) return resultFailure;
  status.modified = LayerTime(local);
  return resultSuccess;
}

void SFileOpener::ListFiles(EObjArray<EWideString>& names, const char16_t* pattern) {
  List(names, pattern, platform::EntryKind::file);
}

void SFileOpener::ListDirectories(EObjArray<EWideString>& names, const char16_t* pattern) {
  List(names, pattern, platform::EntryKind::directory);
}

QARError SFileOpener::DeleteFile(const char16_t* path) {
  return path != nullptr && platform::RemoveFile(SystemPath(path).GetString()) ? resultSuccess : resultFailure;
}

QARError SFileOpener::CreateDirectory(const char16_t* path, bool withParents) {
  // Refused before CreateParents, so an invalid path creates nothing.
  if (path == nullptr || *path == 0) return resultFailure;
  const EString system = SystemPath(path);
  if (withParents) CreateParents(system);
  return platform::MakeDirectory(system.GetString()) ? resultSuccess : resultFailure;
}

QARError SFileOpener::RemoveDirectory(const char16_t* path) {
  return path != nullptr && platform::RemoveEmptyDirectory(SystemPath(path).GetString()) ? resultSuccess
                                                                                         : resultFailure;
}

QARError SFileOpener::MoveFile(const char16_t* from, const char16_t* to) {
  if (from == nullptr || to == nullptr) return resultFailure;
  return platform::RenameEntry(SystemPath(from).GetString(), SystemPath(to).GetString()) ? resultSuccess
                                                                                         : resultFailure;
}

QARError SFileOpener::GetFullPath(EWideString& full, const char16_t* path) {
  if (path == nullptr) return resultFailure;
  const std::string resolved = platform::FullPathName(SystemPath(path).GetString());
  // An empty name signals failure, and `full` then keeps its old value.
  if (resolved.empty()) return resultFailure;
  full = EWideString(resolved.c_str());
  return resultSuccess;
}

// In a destructor the virtual call reaches SFile's own Close, even when the object is of a derived
// class.
SFile::~SFile() { Close(); }

QARError SFile::Open(const char16_t* path, std::uint32_t flags) {
  // The old handle goes first, so a failed Open leaves the object closed, though with the path and
  // flags of the earlier file.
  Close();
  if (path == nullptr || *path == 0 || IsText(path, u"<stdin>") || IsText(path, u"<stdout>")) {
    const bool output = (path != nullptr && IsText(path, u"<stdout>")) || (flags & sfileWrite) != 0;
    // The handle is a duplicate, so Close ends the copy and not the process's own stream.
    handle_ = platform::DuplicateStandardHandle(output);
  } else {
    const EString system = SystemPath(path);
    // A drive that the OS does not know is refused before any prompt could appear.
    if (HasDrive(path) && platform::UsesDriveLetters() && !platform::DriveRootExists(static_cast<char>(path[0])))
      return resultFailure;
    // Parents are made only when both flags are given; asking for directories without sfileCreate
    // makes none.
    if ((flags & (sfileCreate | sfileCreateDirectories)) == (sfileCreate | sfileCreateDirectories))
      CreateParents(system);
    platform::FileOpenOptions options;
    options.create = (flags & sfileCreate) != 0;
    options.read = (flags & sfileRead) != 0;
    options.write = (flags & sfileWrite) != 0;
    options.shareRead = (flags & sfileShareRead) != 0;
    options.shareWrite = (flags & sfileShareWrite) != 0;
    handle_ = platform::OpenFile(system.GetString(), options);
  }
  if (handle_ == platform::invalidFileHandle) return resultFailure;
  // Recorded only after success. A null path leaves path_ empty, and later relative paths are then
  // used as they are.
  path_ = EWideString();
  if (path != nullptr) path_ += path;
  flags_ = flags;
  return resultSuccess;
}

void SFile::Close() {
  if (handle_ != platform::invalidFileHandle) platform::CloseFile(handle_);
  // Marks the object closed, so a second Close, or the destructor after it, does nothing.
  handle_ = platform::invalidFileHandle;
}

QARError SFile::GetFileTime(SFileTime& time) {
  platform::LocalTime local;
  if (!platform::GetModifiedLocalTime(handle_, local)) return resultFailure;
  time = LayerTime(local);
  return resultSuccess;
}

QARError SFile::SetFileTime(const SFileTime& time) {
  return platform::SetModifiedLocalTime(handle_, PlatformTime(time)) ? resultSuccess : resultFailure;
}

std::uint32_t SFile::Read(void* buffer, std::uint32_t bytes) { return platform::ReadFile(handle_, buffer, bytes); }

std::uint32_t SFile::Write(const void* buffer, std::uint32_t bytes) {
  return platform::WriteFile(handle_, buffer, bytes);
}

EWideString SFile::ResolvePath(const EWideString& base, const char16_t* path) {
  EWideString resolved;
  if (path == nullptr) return resolved;
  // With base "C:\data\in.txt" the last separator is at index 7. "out.txt" becomes
  // "C:\data\out.txt", "\tmp" becomes "C:\tmp", and "D:\x" stays as it is. A base without
  // separators leaves `directory` at 0 and the path unchanged.
  const char16_t* text = base.GetString();
  std::uint32_t directory = 0;  // length of the base's directory, without its last separator
  for (std::uint32_t i = 0; i < base.GetLength(); ++i)
    if (IsSeparator(text[i])) directory = i;
  if (HasDrive(path) || directory == 0) {
    resolved += path;
  } else if (IsSeparator(path[0])) {
    if (HasDrive(text)) resolved = base.Left(2);
    resolved += path;
  } else {
    resolved = base.Left(directory + 1);
    resolved += path;
  }
  return resolved;
}

SFileInterface* SFile::OpenFile(const char16_t* path, std::uint32_t flags) {
  // The qualified call is needed: a plain OpenFile would come back to this override and never end.
  // The resolved temporary lives until the full expression ends, so its text stays valid during
  // the call. The operations below work the same way.
  return SFileOpener::OpenFile(Resolve(path).GetString(), flags);
}

bool SFile::IsExisting(const char16_t* path) { return SFileOpener::IsExisting(Resolve(path).GetString()); }

QARError SFile::GetFileStatus(const char16_t* path, SFileStatus& status) {
  return SFileOpener::GetFileStatus(Resolve(path).GetString(), status);
}

void SFile::ListFiles(EObjArray<EWideString>& names, const char16_t* pattern) {
  SFileOpener::ListFiles(names, Resolve(pattern).GetString());
}

void SFile::ListDirectories(EObjArray<EWideString>& names, const char16_t* pattern) {
  SFileOpener::ListDirectories(names, Resolve(pattern).GetString());
}

QARError SFile::DeleteFile(const char16_t* path) { return SFileOpener::DeleteFile(Resolve(path).GetString()); }

QARError SFile::CreateDirectory(const char16_t* path, bool withParents) {
  return SFileOpener::CreateDirectory(Resolve(path).GetString(), withParents);
}

QARError SFile::RemoveDirectory(const char16_t* path) {
  return SFileOpener::RemoveDirectory(Resolve(path).GetString());
}

QARError SFile::MoveFile(const char16_t* from, const char16_t* to) {
  // Both ends resolve against the open file's directory: with "d/a" open, moving "b" to "c"
  // renames "d/b" to "d/c".
  return SFileOpener::MoveFile(Resolve(from).GetString(), Resolve(to).GetString());
}

QARError SFile::GetFullPath(EWideString& full, const char16_t* path) {
  return SFileOpener::GetFullPath(full, Resolve(path).GetString());
}

SFileInterface* SFile::Duplicate() {
  if (!IsOpen()) return nullptr;
  auto* copy = new SFile;
  if (copy == nullptr) return nullptr;
  const bool reads = (flags_ & sfileRead) != 0;
  const bool writes = (flags_ & sfileWrite) != 0;
  // The create flags are dropped so that the copy only reopens what exists. This object still
  // holds its access, so the second open must share it: read, write and create turn into read,
  // write and both share flags.
  const std::uint32_t flags = (flags_ & ~(sfileCreate | sfileCreateDirectories)) | (reads ? sfileShareRead : 0u) |
                              (writes ? sfileShareWrite : 0u);
  if (copy->Open(path_.GetString(), flags) == resultSuccess) return copy;
  // The file cannot be opened again (a standard stream, or sharing refused): a second handle.
  copy->handle_ = platform::DuplicateFile(handle_);
  if (copy->handle_ == platform::invalidFileHandle) {
    delete copy;
    return nullptr;
  }
  // The failed Open recorded nothing, so flags and path are copied by hand; the copy needs them to
  // resolve paths and to be duplicated in turn.
  copy->flags_ = flags_;
  copy->path_ = path_;
  return copy;
}

std::uint64_t SFile::GetLength() {
  std::uint64_t size = 0;
  // Zero stands for failure as well as for an empty file.
  return platform::GetFileSize(handle_, size) ? size : 0;
}

std::uint64_t SFile::Seek(std::int64_t distance, std::uint32_t origin) {
  std::uint64_t position = 0;
  // A failed seek also returns 0, which looks the same as the start of the file.
  return platform::SeekFile(handle_, distance, origin, position) ? position : 0;
}

// Goes through the virtual Seek, so a derived class that overrides Seek changes this too.
std::uint64_t SFile::GetPosition() { return Seek(0, 1); }

QARError SFile::SetEndOfFile() { return platform::TruncateFile(handle_) ? resultSuccess : resultFailure; }

}  // namespace SSystem

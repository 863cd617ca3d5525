#pragma once
// The archive: a tree of directories and files in a record container. Every directory level is
// one record whose data starts with a "DirEntry" record (the level's entry list) followed by one
// "filedata" record per entry. The archive keeps a stack of levels and opens one entry at a
// time; while an entry is open, the archive object reads (or writes) as that entry's content.
#include <cstdint>
#include <memory>
#include <string>

#include "archive/EntryInfo.h"
#include "archive/EntryStages.h"
#include "archive/KMRFile.h"
#include "system/EMemoryFile.h"

class NAVIKArchive : public KMRFile {
  QAR_DECLARE_CLASS()

 public:
  // An entry's name tag and a directory level, defined in archive/EntryList.h.
  class EFileName;
  class EDirectory;

  NAVIKArchive() = default;
  ~NAVIKArchive() override;

  // Reads the archive in `file` when `entries` is null or the file lacks openCreate; otherwise
  // creates an archive whose root level lists `entries`. The file is not owned and must stay
  // open until Close.
  QARError Open(QARFileObject* file, const EDirectory* entries = nullptr);
  // Closes an open entry and finishes every level. 1 when a list could not be written or any
  // write into the file fell short, else 0.
  QARError Close();
  // Copies every entry of the current level into `output`, each at its sorted place; entries
  // of equal name are all kept.
  QARError ListEntries(EDirectory* output);
  // `entries` null: enters an existing sub-directory for reading; otherwise creates the
  // sub-directory `name` of the level being written, listing `entries`.
  QARError EnterDirectory(const char* name, const EDirectory* entries = nullptr);
  QARError LeaveDirectory();
  // How OpenEntry reads an encoded entry: decoded whole into memory at once (its check value
  // tested before OpenEntry returns, and the copy free to move in), or decoded while it is read
  // (tested by CloseEntry). Any mode other than decodeWhole decodes while reading.
  enum : int { decodeWhole = 0, decodeWhileReading = 1 };
  // Opens the file entry `name` of the current level, for reading or, in a level being written,
  // for writing. The password and the mode matter only for encoded entries.
  // A delta entry (encDelta) is rebuilt from the installed file given by SetDeltaBase, and
  // refused without one or when that file's size is not the one the delta names.
  QARError OpenEntry(const char* name, const char* password, int mode);
  // The installed file that the next delta entries opened are rebuilt from (not owned; null
  // for none); and how the last delta entry's decoding stands, to tell why one was refused.
  void SetDeltaBase(delta::PositionalFile* base) { reader_.SetDeltaBase(base); }
  delta::DeltaDecoder::Status GetDeltaStatus() const { return reader_.GetDeltaStatus(); }
  QARError CloseEntry();
  // Opens the file entry `name` of a level being written for content coded elsewhere (by an
  // EntryWriter over a file of its own, or over this archive while the entry is open): Write
  // stores bytes unchanged, and CloseEntry gives the entry the size, encode type and extra
  // information of `coded`, which must stay until then. The list is rewritten in place, so
  // CloseEntry fails when `coded` needs another length of extra information than the list gave.
  QARError OpenCodedEntry(const char* name, const FILE_INFO& coded);

  // While an entry is open these act on its content: a whole decoded entry is its memory copy;
  // an entry decoded while it is read delivers at most its size and cannot be moved in (Seek64
  // stays where it is and gives the content bytes delivered so far).
  QARFileObject* Duplicate() override;
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override;
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override;
  std::uint64_t GetLength64() override;
  std::uint64_t Seek64(std::int64_t distance, std::uint32_t origin) override;
  std::uint64_t GetPosition64() override;
  // The stored bytes of the entry `name` of the current level, as a container of their own
  // that moves independently of the archive; null when there is no such entry.
  QARFileObject* OpenRelative(const char16_t* name, std::uint32_t mode) override;
  // The same for `entry`, an entry of the current level.
  QARFileObject* OpenStoredBytes(const FILE_INFO& entry);
  // Told after each chunk while a whole entry is decoded into memory; a non-zero result stops
  // the decoding and becomes the result of OpenEntry.
  virtual QARError OnEntryProgress(std::uint32_t done, std::uint32_t total);

  // Where the record whose head lies at `offset` in the current level's record sits in the
  // underlying file: an entry's record for its offset, the level's own list for 0. Closes an
  // open entry first. False when no level being read is current or no record head lies there.
  bool GetRecordSpan(std::uint64_t offset, RecordSpan& span);

  // The current level, or null while closed.
  const EDirectory* GetCurrentDirectory() const { return directory_; }
  // The open entry, or null.
  const FILE_INFO* GetOpenEntry() const { return openEntry_; }
  // When the last level that Open or EnterDirectory read was refused for a name that is not
  // valid in its declared encoding: which name, its bytes in hexadecimal. Empty otherwise.
  const std::string& GetRefusedName() const { return refusedName_; }

 private:
  bool PushLevel(const char* name, std::uint32_t writing, const EDirectory* entries);
  void PopLevel();
  QARError ReadLevel();
  // Moves to the head of the record at `offset` in the current level's record; false when the
  // position is not reached.
  bool SeekToRecord(std::uint64_t offset);
  bool WriteList(const EDirectory& level);
  // Writes the list of the current level being written a second time, in place.
  bool RewriteList();
  // Decodes the entry being opened whole into the memory copy and tests its check value.
  QARError DecodeWhole(const FILE_INFO& info);
  // The stages the open entry's content streams through, or null: a raw entry, an entry
  // decoded whole, or none open.
  const EntryStages* Streaming() const;

  EDirectory* directory_ = nullptr;   // top of the level stack
  FILE_INFO* openEntry_ = nullptr;    // inside the current level
  const FILE_INFO* coded_ = nullptr;  // what an entry opened by OpenCodedEntry becomes
  // The stages of the encoded entry being read or written. Both live as long as the archive,
  // so that their parked coders serve every entry of a run.
  EntryReader reader_;
  EntryWriter writer_;
  // An entry decoded whole.
  std::unique_ptr<EMemoryFile> memoryCopy_;
  std::string refusedName_;
};

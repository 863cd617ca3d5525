#include "archive/NAVIKArchive.h"

#include <cstring>
#include <utility>

#include "archive/EntryDrain.h"
#include "archive/EntryList.h"
#include "runtime/QARHeap.h"

QAR_IMPLEMENT_CLASS(NAVIKArchive, "NAVIKArchive", KMRFile)

namespace {

constexpr std::uint8_t dirEntryId[8] = {'D', 'i', 'r', 'E', 'n', 't', 'r', 'y'};
constexpr std::uint8_t fileDataId[8] = {'f', 'i', 'l', 'e', 'd', 'a', 't', 'a'};

// A whole entry is decoded into memory in chunks of this size.
constexpr std::uint32_t wholeChunk = 16384;

}  // namespace

NAVIKArchive::~NAVIKArchive() { Close(); }

QARError NAVIKArchive::OnEntryProgress(std::uint32_t, std::uint32_t) { return resultSuccess; }

bool NAVIKArchive::PushLevel(const char* name, std::uint32_t writing, const EDirectory* entries) {
  auto* level = new EDirectory;
  if (level == nullptr) return false;
  level->name = name;
  level->parent = directory_;
  level->writing = writing;
  directory_ = level;
  if (entries != nullptr)
    for (std::uint32_t i = 0; i < entries->GetCount(); ++i)
      if (const FILE_INFO* info = entries->GetEntry(i); info != nullptr && !level->SetEntry(*info)) return false;
  return true;
}

void NAVIKArchive::PopLevel() {
  EDirectory* level = directory_;
  directory_ = level->parent;
  delete level;
}

QARError NAVIKArchive::Open(QARFileObject* file, const EDirectory* entries) {
  Close();
  refusedName_.clear();
  if (entries != nullptr && file != nullptr && (file->GetMode() & openCreate) != 0) {
    CONTAINER_HEADER header;
    FillHeader(&header, nullptr, kmrArchiveFileId);
    if (QARError result = KMRFile::Open(file, &header); result != resultSuccess) return result;
    // A written archive has no empty level below its root.
    if (PushLevel("", 1, entries) && WriteList(*directory_)) return resultSuccess;
  } else {
    if (QARError result = KMRFile::Open(file, nullptr); result != resultSuccess) return result;
    // The root's entries lie on top of an empty level, so that leaving the top level leaves
    // the root record.
    if (PushLevel("", 0, nullptr) && ReadLevel() == resultSuccess) return resultSuccess;
  }
  Close();
  return resultFailure;
}

QARError NAVIKArchive::Close() {
  if (openEntry_ != nullptr) CloseEntry();
  bool listsWritten = true;
  while (directory_ != nullptr && listsWritten) {
    if (directory_->writing != 0) listsWritten = RewriteList();
    PopLevel();
    if (directory_ != nullptr) LeaveRecord();
  }
  while (directory_ != nullptr) PopLevel();
  QARError result = KMRFile::Close();
  return listsWritten ? result : resultFailure;
}

QARError NAVIKArchive::ReadLevel() {
  if (EnterRecord(nullptr) != resultSuccess) return resultFailure;
  if (std::memcmp(GetRecordId(), dirEntryId, 8) != 0) {
    LeaveRecord();
    return resultFailure;
  }
  bool pushed = PushLevel("", 0, nullptr);
  bool read = pushed && ReadEntryList(*this, *directory_, &refusedName_);
  LeaveRecord();
  if (read) return resultSuccess;
  if (pushed) PopLevel();
  return resultFailure;
}

QARError NAVIKArchive::ListEntries(EDirectory* output) {
  if (directory_ == nullptr || output == nullptr) return resultFailure;
  // Every entry is kept, also one whose name equals another's: a level that holds two names
  // for one file is damage that its reader must be able to see.
  for (std::uint32_t i = 0; i < directory_->GetCount(); ++i) {
    const FILE_INFO* info = directory_->GetEntry(i);
    if (info == nullptr) continue;
    FILE_INFO* copy = info->Clone();
    if (copy == nullptr || !output->Append(copy)) return resultFailure;
  }
  return resultSuccess;
}

QARError NAVIKArchive::EnterDirectory(const char* name, const EDirectory* entries) {
  if (openEntry_ != nullptr) CloseEntry();
  refusedName_.clear();
  if (directory_ == nullptr) return resultFailure;
  FILE_INFO* info = directory_->Find(name);
  if (info == nullptr || !info->IsDirectory()) return resultFailure;
  if (entries != nullptr) {
    if (directory_->writing == 0) return resultFailure;
    info->offset = GetPosition64();
    if (EnterRecord(fileDataId) != resultSuccess) return resultFailure;
    if (PushLevel(info->name, 1, entries) && WriteList(*directory_)) return resultSuccess;
    PopLevel();
    LeaveRecord();
    return resultFailure;
  }
  if (!SeekToRecord(info->offset) || EnterRecord(nullptr) != resultSuccess) return resultFailure;
  if (ReadLevel() != resultSuccess) {
    LeaveRecord();
    return resultFailure;
  }
  directory_->name = info->name;
  return resultSuccess;
}

QARError NAVIKArchive::LeaveDirectory() {
  if (openEntry_ != nullptr) CloseEntry();
  if (directory_ == nullptr) return resultSuccess;
  bool listWritten = directory_->writing == 0 || RewriteList();
  PopLevel();
  LeaveRecord();
  return listWritten && !HasWriteFailed() ? resultSuccess : resultFailure;
}

QARError NAVIKArchive::OpenEntry(const char* name, const char* password, int mode) {
  if (openEntry_ != nullptr) CloseEntry();
  if (directory_ == nullptr) return resultFailure;
  FILE_INFO* info = directory_->Find(name);
  if (info == nullptr || info->IsDirectory() || !IsKnownEncodeType(info->encodeType)) return resultFailure;
  if (directory_->writing != 0) {
    info->offset = KMRFile::GetPosition64();
    if (EnterRecord(fileDataId) != resultSuccess) return resultFailure;
    if (info->encodeType != encRaw && !writer_.Open(file_, *info, password)) {
      LeaveRecord();
      return resultFailure;
    }
    openEntry_ = info;
    return resultSuccess;
  }
  if (!SeekToRecord(info->offset) || EnterRecord(nullptr) != resultSuccess) return resultFailure;
  // A raw entry is its record: reads pass straight to it.
  if (info->encodeType == encRaw) {
    openEntry_ = info;
    return resultSuccess;
  }
  // A whole entry lives in one heap block; a size beyond the largest block is refused before
  // anything is allocated.
  bool fits = mode != decodeWhole || info->size <= heapMaximumRequest;
  if (!fits || !reader_.Open(file_, *info, password, KMRFile::GetLength64())) {
    LeaveRecord();
    return resultFailure;
  }
  if (mode != decodeWhole) {
    openEntry_ = info;
    return resultSuccess;
  }
  QARError result = DecodeWhole(*info);
  if (result != resultSuccess) {
    reader_.Discard();
    memoryCopy_.reset();
    LeaveRecord();
    return result;
  }
  openEntry_ = info;
  return resultSuccess;
}

QARError NAVIKArchive::OpenCodedEntry(const char* name, const FILE_INFO& coded) {
  if (openEntry_ != nullptr) CloseEntry();
  if (directory_ == nullptr || directory_->writing == 0) return resultFailure;
  FILE_INFO* info = directory_->Find(name);
  if (info == nullptr || info->IsDirectory() || !IsKnownEncodeType(coded.encodeType)) return resultFailure;
  info->offset = KMRFile::GetPosition64();
  if (EnterRecord(fileDataId) != resultSuccess) return resultFailure;
  openEntry_ = info;
  coded_ = &coded;
  return resultSuccess;
}

QARError NAVIKArchive::CloseEntry() {
  if (openEntry_ == nullptr) return resultSuccess;
  FILE_INFO* info = openEntry_;
  openEntry_ = nullptr;
  bool writing = IsWritingRecord();
  bool passed = true;
  if (const FILE_INFO* coded = std::exchange(coded_, nullptr)) {
    passed = StoredExtraLength(*coded) == StoredExtraLength(*info) && info->SetExtra(coded->extra, coded->extraLength);
    info->size = coded->size;
    info->encodeType = coded->encodeType;
    if (!passed) writeFailed_ = true;
  } else if (writer_.IsOpen()) {
    passed = writer_.Close();
    if (!passed) writeFailed_ = true;
  } else if (writing) {
    // A raw entry is its record.
    info->size = KMRFile::GetLength64();
  } else if (reader_.IsOpen()) {
    passed = reader_.Close(*this);
  }
  // The memory copy goes first: while it exists, seeking (which leaving the record does) acts
  // on it.
  memoryCopy_.reset();
  LeaveRecord();
  return passed && !(writing && HasWriteFailed()) ? resultSuccess : resultFailure;
}

QARFileObject* NAVIKArchive::Duplicate() {
  if (memoryCopy_ != nullptr) return memoryCopy_->Duplicate();
  return KMRFile::Duplicate();
}

const EntryStages* NAVIKArchive::Streaming() const {
  if (reader_.IsOpen()) return &reader_;
  if (writer_.IsOpen()) return &writer_;
  return nullptr;
}

std::uint32_t NAVIKArchive::Read(void* buffer, std::uint32_t bytes) {
  if (memoryCopy_ != nullptr) return memoryCopy_->Read(buffer, bytes);
  if (reader_.IsOpen()) return reader_.Read(buffer, bytes);
  return KMRFile::Read(buffer, bytes);
}

std::uint32_t NAVIKArchive::Write(const void* buffer, std::uint32_t bytes) {
  if (writer_.IsOpen()) return writer_.Write(buffer, bytes);
  return KMRFile::Write(buffer, bytes);
}

std::uint64_t NAVIKArchive::GetLength64() {
  if (memoryCopy_ != nullptr) return memoryCopy_->GetLength64();
  // An entry being encoded is as long as what it has taken so far.
  if (writer_.IsOpen()) return writer_.GetPosition();
  if (openEntry_ != nullptr && !IsWritingRecord()) return openEntry_->size;
  return KMRFile::GetLength64();
}

std::uint64_t NAVIKArchive::Seek64(std::int64_t distance, std::uint32_t origin) {
  if (memoryCopy_ != nullptr) return memoryCopy_->Seek64(distance, origin);
  // A decoder or encoder only goes forward; moving its file under it would garble the entry.
  if (const EntryStages* stages = Streaming()) return stages->GetPosition();
  return KMRFile::Seek64(distance, origin);
}

std::uint64_t NAVIKArchive::GetPosition64() {
  if (memoryCopy_ != nullptr) return memoryCopy_->GetPosition64();
  // Every chain of stages, the 32-bit cipher's included, counts content bytes: the stored bytes
  // run ahead of or behind them, and the length and Seek64 are in content bytes too.
  if (const EntryStages* stages = Streaming()) return stages->GetPosition();
  return KMRFile::GetPosition64();
}

QARError NAVIKArchive::DecodeWhole(const FILE_INFO& info) {
  const auto size = static_cast<std::uint32_t>(info.size);
  std::unique_ptr<EMemoryFile> copy(new EMemoryFile);
  if (copy == nullptr || copy->Create(size) != resultSuccess) return resultFailure;
  // The decoding stages give exactly what is asked or fail; the copy reports progress after
  // each chunk, and a stop from the progress ends the drain as a failed sink.
  SourceOf source(
      [this](std::uint8_t* bytes, std::uint32_t count) { return reader_.ReadChunk(bytes, count) ? count : 0; });
  std::uint32_t done = 0;
  QARError stop = resultSuccess;
  SinkOf sink([&](const std::uint8_t* bytes, std::uint32_t count) -> std::uint32_t {
    if (copy->Write(bytes, count) != count) return 0;
    done += count;
    stop = OnEntryProgress(done, size);
    return stop == resultSuccess ? count : 0;
  });
  std::uint8_t chunk[wholeChunk];
  if (DrainEntry(source, size, chunk, wholeChunk, sink) != DrainEnd::complete)
    return stop != resultSuccess ? stop : resultFailure;
  if (!reader_.Close(*this)) return resultFailure;
  copy->Seek(0, FromBegin);
  memoryCopy_ = std::move(copy);
  return resultSuccess;
}

// A seek that falls short (an offset beyond the level or beyond what a signed distance holds,
// or a move of the file that failed) would take other bytes for the record.
bool NAVIKArchive::SeekToRecord(std::uint64_t offset) {
  return offset <= static_cast<std::uint64_t>(INT64_MAX) &&
         KMRFile::Seek64(static_cast<std::int64_t>(offset), FromBegin) == offset;
}

bool NAVIKArchive::GetRecordSpan(std::uint64_t offset, RecordSpan& span) {
  if (openEntry_ != nullptr) CloseEntry();
  if (directory_ == nullptr || directory_->writing != 0 || frames_ == nullptr) return false;
  if (!SeekToRecord(offset) || EnterRecord(nullptr) != resultSuccess) return false;
  span = {frames_->start - kmrRecordHeadSize, frames_->start + frames_->length};
  LeaveRecord();
  return true;
}

QARFileObject* NAVIKArchive::OpenRelative(const char16_t* name, std::uint32_t) {
  if (directory_ == nullptr) return nullptr;
  FILE_INFO* info = directory_->Find(EString(name).GetString());
  return info != nullptr ? OpenStoredBytes(*info) : nullptr;
}

QARFileObject* NAVIKArchive::OpenStoredBytes(const FILE_INFO& entry) {
  if (directory_ == nullptr) return nullptr;
  auto* copy = static_cast<KMRFile*>(KMRFile::Duplicate());
  if (copy == nullptr) return nullptr;
  if (openEntry_ != nullptr) copy->LeaveRecord();
  if (copy->Seek64(static_cast<std::int64_t>(entry.offset), FromBegin) == entry.offset &&
      copy->EnterRecord(nullptr) == resultSuccess)
    return copy;
  delete copy;
  return nullptr;
}

bool NAVIKArchive::WriteList(const EDirectory& level) {
  if (EnterRecord(dirEntryId) != resultSuccess) return false;
  WriteEntryList(*this, level);
  LeaveRecord();
  return true;
}

// The second writing has the length of the first (same count, names and extra lengths), so it
// overwrites exactly the first list, now with the offsets and sizes.
bool NAVIKArchive::RewriteList() {
  // Seeking to the start raises the record's length to the end of the last entry written.
  Seek64(0, FromBegin);
  return WriteList(*directory_);
}

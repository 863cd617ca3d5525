/*
 * Presents the data of one record at a time as though it were a file of its own, over a shared
 * underlying file. Open reads or writes the header and pushes a frame for the root; EnterRecord
 * pushes a frame for a nested record and LeaveRecord pops it, so the top of the frames_ stack sets
 * the bounds. No position is stored: it is derived from file_ on demand, so moving file_ directly
 * moves the record position too. A written record's head starts with length zero, and the real
 * length arrives only when LeaveRecord or Close runs.
 */
#include "archive/KMRFile.h"

#include <cstring>
#include <new>

#include "archive/ByteOrder.h"

QAR_IMPLEMENT_CLASS(KMRFile, "KMRFile", QARFileObject)

namespace {

constexpr std::uint8_t containerMagic[8] = {'T', 'e', 'l', 'v', 'o', 0x1A, 0x00, 0x00};
constexpr std::uint8_t rootRecordId[8] = {};
// Serves both as the length in a record head that means the data runs to the end of the file, and
// as the target of a seek whose sum overflows.
constexpr std::uint64_t toEndOfFile = ~static_cast<std::uint64_t>(0);

const char* DescriptionOf(std::uint32_t fileId) {
  switch (fileId) {
    case 0x02000400: return "NAVIK-Archive file";
    case 0x03000100: return "Telvo Rasterized Image format";
    case 0x03001100: return "ZRV-3D surface attribute file";
    case 0x03001200: return "ZRV-3D model object file";
    default: return "undefined KMR file";
  }
}

// Fields are stored one by one at fixed offsets, so neither struct padding nor the host's byte
// order reaches the file. Bytes 48-63 have the layout of a record head, which lets the root be
// finished like any nested record.
void EncodeHeader(const CONTAINER_HEADER& header, std::uint8_t bytes[kmrHeaderSize]) {
  std::memcpy(bytes, header.magic, 8);
  StoreLE32(bytes + 8, header.fileId);
  StoreLE32(bytes + 12, header.reserved);
  std::memcpy(bytes + 16, header.description, 32);
  std::memcpy(bytes + 48, header.rootId, 8);
  StoreLE64(bytes + 56, header.rootLength);
}

void DecodeHeader(const std::uint8_t bytes[kmrHeaderSize], CONTAINER_HEADER& header) {
  std::memcpy(header.magic, bytes, 8);
  header.fileId = LoadLE32(bytes + 8);
  header.reserved = LoadLE32(bytes + 12);
  std::memcpy(header.description, bytes + 16, 32);
  std::memcpy(header.rootId, bytes + 48, 8);
  header.rootLength = LoadLE64(bytes + 56);
}

}  // namespace

KMRFile::~KMRFile() { Close(); }

void KMRFile::FillHeader(CONTAINER_HEADER* header, const char* description, std::uint32_t fileId) {
  std::memset(header, 0, sizeof *header);
  std::memcpy(header->magic, containerMagic, 8);
  header->fileId = fileId;
  if (description == nullptr) description = DescriptionOf(fileId);
  // Only 32 bytes survive: the root record's head covers bytes 48-63 once the file is closed.
  // Copying further would put text into the root id and length, which a file that is never
  // closed would then keep.
  std::size_t length = std::strlen(description);
  // The memset above supplies the padding: the 18 characters of "NAVIK-Archive file" are followed
  // by 14 zeros. A text of 32 or more characters is stored without a terminator.
  std::memcpy(header->description, description, length < 32 ? length : 32);
}

QARError KMRFile::Open(QARFileObject* file, const CONTAINER_HEADER* header) {
  // Close comes before the flag is cleared, because finishing the previous container can itself
  // set writeFailed_.
  Close();
  writeFailed_ = false;
  if (file == nullptr) return resultFailure;
  file_ = file;
  if (header != nullptr && (file->GetMode() & openCreate) != 0) {
    mode_ = file->GetMode();
    std::uint8_t bytes[kmrHeaderSize];
    EncodeHeader(*header, bytes);
    if (WriteUnderlying(bytes, kmrHeaderSize) && PushFrame(1, file->GetPosition64(), rootRecordId, 0))
      return resultSuccess;
  } else {
    // Clearing openCreate makes mode_ alone tell reading from writing in the other methods, even
    // when the file was opened for creation but no header was given.
    mode_ = file->GetMode() & ~static_cast<std::uint32_t>(openCreate);
    std::uint8_t bytes[kmrHeaderSize];
    if (file->Read(bytes, kmrHeaderSize) == kmrHeaderSize) {
      DecodeHeader(bytes, header_);
      if (header_.reserved == 0 && std::memcmp(header_.magic, containerMagic, 8) == 0) {
        // The root record always runs to the end of the file, whatever the header says.
        std::uint64_t start = file->GetPosition64();
        std::uint64_t end = file->GetLength64();
        if (PushFrame(0, start, rootRecordId, end > start ? end - start : 0)) return resultSuccess;
      }
    }
  }
  file_ = nullptr;
  mode_ = 0;
  return resultFailure;
}

QARError KMRFile::Close() {
  // Records are left from the innermost outwards, each needing file_ to store its length. With
  // file_ already null, as after a failed Duplicate, the frames are merely freed.
  if (file_ != nullptr)
    while (frames_ != nullptr) LeaveRecord();
  while (frames_ != nullptr) PopFrame();
  delete ownedFile_;
  ownedFile_ = nullptr;
  file_ = nullptr;
  mode_ = 0;
  return writeFailed_ ? resultFailure : resultSuccess;
}

QARFileObject* KMRFile::Duplicate() {
  // Two writers of one container would overwrite each other's record heads.
  if (file_ == nullptr || (mode_ & openCreate) != 0) return nullptr;
  QARFileObject* twin = file_->Duplicate();
  if (twin == nullptr) return nullptr;
  KMRFile* copy = new KMRFile;
  if (copy == nullptr) {
    delete twin;
    return nullptr;
  }
  copy->mode_ = mode_;
  copy->file_ = copy->ownedFile_ = twin;
  copy->header_ = header_;
  // Appending through a pointer to the last link keeps the order of the stack, innermost record
  // first.
  RECORD_FRAME** tail = &copy->frames_;
  for (const RECORD_FRAME* frame = frames_; frame != nullptr; frame = frame->next) {
    auto* clone = new (std::nothrow) RECORD_FRAME(*frame);
    if (clone == nullptr) {
      copy->file_ = nullptr;  // drop the frames without finishing any record
      delete copy;
      return nullptr;
    }
    // The cloned link still points into the original's stack; left so, deleting a half-built copy
    // would free the original's frames.
    clone->next = nullptr;
    *tail = clone;
    tail = &clone->next;
  }
  twin->Seek64(static_cast<std::int64_t>(file_->GetPosition64()), FromBegin);
  return copy;
}

std::uint32_t KMRFile::Read(void* buffer, std::uint32_t bytes) {
  if (file_ == nullptr || frames_ == nullptr) return 0;
  std::uint64_t position = RecordPosition();
  // A position at or past the end leaves nothing to read. One in front of the record wraps to a
  // huge unsigned value and ends up the same way.
  std::uint64_t remaining = position < frames_->length ? frames_->length - position : 0;
  if (bytes > remaining) bytes = static_cast<std::uint32_t>(remaining);
  return bytes != 0 ? file_->Read(buffer, bytes) : 0;
}

std::uint32_t KMRFile::Write(const void* buffer, std::uint32_t bytes) {
  if (file_ == nullptr || frames_ == nullptr) return 0;
  // Outside write mode a record cannot grow, so the count is cut to what is left of it. That cut
  // is not a failed write: writeFailed_ is set only when the file takes less than the reduced
  // count.
  if ((mode_ & openCreate) == 0) {
    std::uint64_t position = RecordPosition();
    std::uint64_t remaining = position < frames_->length ? frames_->length - position : 0;
    if (bytes > remaining) bytes = static_cast<std::uint32_t>(remaining);
  }
  if (bytes == 0) return 0;
  std::uint32_t written = file_->Write(buffer, bytes);
  if (written < bytes) writeFailed_ = true;
  return written;
}

// Only the low 32 bits survive: a record of 4294967301 bytes reports 5, so large records need
// GetLength64.
std::uint32_t KMRFile::GetLength() { return static_cast<std::uint32_t>(GetLength64()); }

std::uint32_t KMRFile::Seek(std::int32_t distance, std::uint32_t origin) {
  return static_cast<std::uint32_t>(Seek64(distance, origin));
}

std::uint32_t KMRFile::GetPosition() { return static_cast<std::uint32_t>(GetPosition64()); }

QARError KMRFile::SetEndOfFile() {
  if (file_ == nullptr || frames_ == nullptr) return resultFailure;
  // Elsewhere the length of a written record only grows; here it can also shrink, to the current
  // position.
  frames_->length = RecordPosition();
  return file_->SetEndOfFile();
}

std::uint64_t KMRFile::GetLength64() {
  if (file_ == nullptr || frames_ == nullptr) return 0;
  // A record being written has grown to wherever the writer stands.
  if (frames_->writing != 0) {
    // The length follows the underlying position instead of being counted in Write, since an
    // EntryWriter puts its encoded bytes into file_ directly.
    std::uint64_t position = RecordPosition();
    if (position > frames_->length) frames_->length = position;
  }
  return frames_->length;
}

std::uint64_t KMRFile::Seek64(std::int64_t distance, std::uint32_t origin) {
  if (file_ == nullptr || frames_ == nullptr) return 0;
  RECORD_FRAME& frame = *frames_;
  std::uint64_t position = RecordPosition();
  // The length must catch up before the move, or bytes written just now would fall outside it once
  // the position goes back.
  if (frame.writing != 0 && position > frame.length) frame.length = position;
  std::uint64_t base = origin == FromBegin ? 0 : origin == FromEnd ? frame.length : position;
  // An unknown origin becomes a move by zero from the current position.
  if (origin > FromEnd) distance = 0;
  // Nothing lies before the start of a record: a target in front of it stops at its start.
  std::uint64_t target;
  if (distance < 0) {
    // Negating in unsigned arithmetic also handles INT64_MIN, whose magnitude no signed 64-bit
    // value holds.
    std::uint64_t back = 0 - static_cast<std::uint64_t>(distance);
    target = back < base ? base - back : 0;
  } else {
    target = base + static_cast<std::uint64_t>(distance);
    if (target < base) target = toEndOfFile;
  }
  // Keeps start plus target within the signed distance that the underlying Seek64 takes.
  const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) - frame.start;
  if (target > limit) target = limit;
  // With a length of 100, seeking 10 past the end gives 110 in a record being written, which grows
  // to it, but stops at 100 in one being read.
  if (target > frame.length) {
    if (frame.writing != 0) frame.length = target;
    else target = frame.length;
  }
  std::uint64_t reached = file_->Seek64(static_cast<std::int64_t>(frame.start + target), FromBegin);
  return reached >= frame.start ? reached - frame.start : 0;
}

std::uint64_t KMRFile::GetPosition64() {
  if (file_ == nullptr || frames_ == nullptr) return 0;
  return RecordPosition();
}

QARError KMRFile::EnterRecord(const std::uint8_t* id) {
  if (file_ == nullptr || frames_ == nullptr) return resultFailure;
  std::uint8_t head[kmrRecordHeadSize];
  if ((mode_ & openCreate) != 0) {
    if (id == nullptr) return resultFailure;
    // The frame starts behind the head, whose zero length is a placeholder until LeaveRecord.
    std::uint64_t start = file_->GetPosition64() + kmrRecordHeadSize;
    std::memcpy(head, id, 8);
    StoreLE64(head + 8, 0);
    if (!WriteUnderlying(head, kmrRecordHeadSize)) return resultFailure;
    return PushFrame(1, start, id, 0) ? resultSuccess : resultFailure;
  }
  // The head is read through this object, so it must lie inside the current record.
  if (Read(head, kmrRecordHeadSize) != kmrRecordHeadSize) return resultFailure;
  // Heads are compared until the id matches. With a first head at 0 and length 100, its data
  // starts at 16 and the next head is read at 116. A failed search does not restore the position.
  while (id != nullptr && std::memcmp(head, id, 8) != 0) {
    std::uint64_t skip = LoadLE64(head + 8);
    std::uint64_t position = RecordPosition();
    // The successful Read keeps position within the record, so the subtraction cannot wrap; a
    // length that overruns the record ends the search.
    if (skip > frames_->length - position) return resultFailure;
    Seek64(static_cast<std::int64_t>(position + skip), FromBegin);
    if (Read(head, kmrRecordHeadSize) != kmrRecordHeadSize) return resultFailure;
  }
  std::uint64_t start = file_->GetPosition64();
  std::uint64_t end = frames_->start + frames_->length;
  std::uint64_t length = LoadLE64(head + 8);
  if (length == toEndOfFile) {
    std::uint64_t fileEnd = file_->GetLength64();
    length = fileEnd > start ? fileEnd - start : 0;
  }
  // A record never reaches past the one that holds it.
  if (start > end || length > end - start) return resultFailure;
  return PushFrame(0, start, head, length) ? resultSuccess : resultFailure;
}

QARError KMRFile::LeaveRecord() {
  if (frames_ == nullptr) return resultSuccess;
  if (file_ != nullptr) {
    RECORD_FRAME& frame = *frames_;
    if (frame.writing != 0) {
      std::uint64_t position = RecordPosition();
      // The larger value wins, so a record whose beginning was rewritten keeps its full length.
      if (position > frame.length) frame.length = position;
      std::uint8_t head[kmrRecordHeadSize];
      std::memcpy(head, frame.id, 8);
      StoreLE64(head + 8, frame.length);
      // For the root of a container at offset 0, start is 64 and the head lands on bytes 48-63 of
      // the header.
      file_->Seek64(static_cast<std::int64_t>(frame.start - kmrRecordHeadSize), FromBegin);
      WriteUnderlying(head, kmrRecordHeadSize);
    }
    // Moves to the end of the data while the frame is still on the stack, so the enclosing record
    // continues right behind this one, however much was read or rewritten.
    Seek64(static_cast<std::int64_t>(frame.length), FromBegin);
  }
  PopFrame();
  return resultSuccess;
}

bool KMRFile::WriteUnderlying(const void* buffer, std::uint32_t bytes) {
  if (file_->Write(buffer, bytes) == bytes) return true;
  writeFailed_ = true;
  return false;
}

bool KMRFile::PushFrame(std::uint32_t writing, std::uint64_t start, const std::uint8_t* id, std::uint64_t length) {
  auto* frame = new (std::nothrow) RECORD_FRAME{frames_, writing, start, {}, length};
  if (frame == nullptr) return false;
  // The id is copied, so the caller's buffer may go away, and the frame is linked last, leaving
  // the stack unchanged when allocation fails.
  std::memcpy(frame->id, id, 8);
  frames_ = frame;
  return true;
}

// Needs a non-empty stack; it neither moves the file nor stores a length, which is LeaveRecord's
// part.
void KMRFile::PopFrame() {
  RECORD_FRAME* frame = frames_;
  frames_ = frame->next;
  delete frame;
}

std::uint64_t KMRFile::RecordPosition() { return file_->GetPosition64() - frames_->start; }

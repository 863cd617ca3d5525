#pragma once
// The record container: a 64-byte header followed by nested records, each a 16-byte head (an
// 8-byte id and a 64-bit data length) and its data. Once a record has been entered, reading,
// writing, seeking and the length act on that record's data alone.
#include <cstdint>

#include "runtime/QARFileObject.h"

// The container header as it is laid out at the start of the file (integers little-endian).
struct CONTAINER_HEADER {
  std::uint8_t magic[8];
  std::uint32_t fileId;
  std::uint32_t reserved;
  char description[32];
  std::uint8_t rootId[8];
  std::uint64_t rootLength;
};

// One entered record.
struct RECORD_FRAME {
  RECORD_FRAME* next;     // the enclosing record's frame; null for the root
  std::uint32_t writing;  // 1 while the record is being written
  std::uint64_t start;    // absolute position of the record's first data byte
  std::uint8_t id[8];
  std::uint64_t length;  // grows while the record is written
};

// The bytes a record takes in the underlying file, its head included: [begin, end).
struct RecordSpan {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

inline constexpr std::uint32_t kmrArchiveFileId = 0x02000400;
inline constexpr std::uint32_t kmrHeaderSize = 64;
inline constexpr std::uint32_t kmrRecordHeadSize = 16;

class KMRFile : public QARFileObject {
  QAR_DECLARE_CLASS()

 public:
  KMRFile() = default;
  ~KMRFile() override;

  // Write mode when `file` was opened with openCreate and a header is given, read mode
  // otherwise. The container starts at the file's current position; the file is not owned.
  QARError Open(QARFileObject* file, const CONTAINER_HEADER* header);
  // Leaves every entered record (finishing those being written) and forgets the file. 1 when
  // any write into the container fell short since Open, else 0.
  QARError Close();
  // A header for file id `fileId`; a null description takes the kind's own text.
  static void FillHeader(CONTAINER_HEADER* header, const char* description, std::uint32_t fileId);

  // A copy that reads the same records and moves independently; null for a container being
  // written.
  QARFileObject* Duplicate() override;
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override;
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override;
  std::uint32_t GetLength() override;
  std::uint32_t Seek(std::int32_t distance, std::uint32_t origin) override;
  std::uint32_t GetPosition() override;
  QARError SetEndOfFile() override;
  std::uint64_t GetLength64() override;
  std::uint64_t Seek64(std::int64_t distance, std::uint32_t origin) override;
  std::uint64_t GetPosition64() override;

  // Enters the next record (null id, reading only) or the next one with `id` when reading, or
  // starts a new record with `id` when writing. 0 on success, 1 on failure.
  virtual QARError EnterRecord(const std::uint8_t* id);
  // Leaves the current record; a record being written receives its final length. Always 0.
  virtual QARError LeaveRecord();

  const CONTAINER_HEADER& GetHeader() const { return header_; }
  // The id of the current record (zero for the root), or null while closed.
  const std::uint8_t* GetRecordId() const { return frames_ != nullptr ? frames_->id : nullptr; }
  bool IsWritingRecord() const { return frames_ != nullptr && frames_->writing != 0; }
  // Whether an underlying write has accepted fewer bytes than it was given since Open.
  bool HasWriteFailed() const { return writeFailed_; }

 protected:
  // Writes to the underlying file and remembers a short write.
  bool WriteUnderlying(const void* buffer, std::uint32_t bytes);

  QARFileObject* file_ = nullptr;       // not owned
  QARFileObject* ownedFile_ = nullptr;  // set only in copies made by Duplicate
  RECORD_FRAME* frames_ = nullptr;
  CONTAINER_HEADER header_{};
  bool writeFailed_ = false;

 private:
  bool PushFrame(std::uint32_t writing, std::uint64_t start, const std::uint8_t* id, std::uint64_t length);
  void PopFrame();
  // The current position inside the top record (the underlying position minus its start).
  std::uint64_t RecordPosition();
};

#pragma once
// The stream layer: objects that can be referenced, one-operation input and output streams that
// codecs chain over each other, and the file interface at the bottom of every chain, which is at
// once an opener of files, an input stream and an output stream.
//
// Chains are built bottom-up and destroyed top-down by their builder; no stream owns its source
// or sink.
#include <cstdint>

#include "runtime/QARError.h"
#include "runtime/QARObject.h"
#include "text/EPtrArray.h"
#include "text/EWideString.h"

namespace SSystem {

class SReference;
class SFileInterface;

// Objects that SReference can point at. Destroying one clears every reference to it.
class SObject : public QARObject {
  QAR_DECLARE_CLASS()

 public:
  SObject() = default;
  ~SObject() override;
  SObject(const SObject&) = delete;
  SObject& operator=(const SObject&) = delete;

  // Called when the last reference to this object is detached.
  virtual void OnUnreferenced();

  SReference* GetFirstReference() const { return references_; }

 private:
  friend class SReference;
  SReference* references_ = nullptr;
};

// A link to an SObject, kept in the target's list of references.
class SReference : public SObject {
  QAR_DECLARE_CLASS()

 public:
  SReference() = default;
  explicit SReference(SObject* target) { Attach(target); }
  ~SReference() override;

  // Detaches from the current target, then heads the list of `target` (null: stays detached).
  void Attach(SObject* target);
  // Leaves the target's list; the target hears OnUnreferenced when its list becomes empty.
  void Detach();
  // Clears target and links of this reference and of every one after it, without telling the
  // target (which is going away).
  void DetachAll();

  SObject* GetTarget() const { return target_; }
  SReference* GetPrevious() const { return previous_; }
  SReference* GetNext() const { return next_; }

 private:
  SObject* target_ = nullptr;
  SReference* previous_ = nullptr;
  SReference* next_ = nullptr;
};

class SInputStream : public QARObject {
  QAR_DECLARE_CLASS()

 public:
  // At most `bytes` bytes; 0 when the source has nothing more (end of data or failure).
  virtual std::uint32_t Read(void* buffer, std::uint32_t bytes) = 0;
};

class SOutputStream : public QARObject {
  QAR_DECLARE_CLASS()

 public:
  // The bytes accepted; fewer than offered means failure.
  virtual std::uint32_t Write(const void* buffer, std::uint32_t bytes) = 0;
};

// A time stamp of the file operations, in local time; dayOfWeek 0 is Sunday.
struct SFileTime {
  std::uint16_t year = 0, month = 0, day = 0, dayOfWeek = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

struct SFileStatus {
  std::uint64_t size = 0;
  bool directory = false;
  SFileTime modified;
};

// Open flags of the layer: the open-mode bits of the file objects, and the creation of the
// missing directories of a path together with `create`.
enum : std::uint32_t {
  sfileCreate = 0x01,
  sfileRead = 0x02,
  sfileWrite = 0x04,
  sfileShareRead = 0x10,
  sfileShareWrite = 0x20,
  sfileCreateDirectories = 0x80,
};

// The file-system operations, on the OS with paths used as given.
class SFileOpener : public SObject {
  QAR_DECLARE_CLASS()

 public:
  // A new open file, owned by the caller; null on failure.
  virtual SFileInterface* OpenFile(const char16_t* path, std::uint32_t flags);
  virtual bool IsExisting(const char16_t* path);
  virtual QARError GetFileStatus(const char16_t* path, SFileStatus& status);
  // Append the names of the files (or directories) that `pattern` matches: a directory with a
  // last part that may hold "*" and "?".
  virtual void ListFiles(EObjArray<EWideString>& names, const char16_t* pattern);
  virtual void ListDirectories(EObjArray<EWideString>& names, const char16_t* pattern);
  virtual QARError DeleteFile(const char16_t* path);
  // `withParents`: create the missing directories above it too.
  virtual QARError CreateDirectory(const char16_t* path, bool withParents);
  virtual QARError RemoveDirectory(const char16_t* path);
  virtual QARError MoveFile(const char16_t* from, const char16_t* to);
  virtual QARError GetFullPath(EWideString& full, const char16_t* path);
};

// A file with three faces: the opener and file operations (this class's primary face), the
// input stream and the output stream. A caller that needs a stream passes the matching face;
// DynamicCast with a stream's record hands it out.
class SFileInterface : public SFileOpener, public SInputStream, public SOutputStream {
  QAR_DECLARE_CLASS()

 public:
  bool IsDerivedFrom(const QARClassRecord* record) const override;
  QARObject* DynamicCast(const QARClassRecord* record) override;

  // A bare interface opens OS files (the opener's OpenFile) but answers nothing about the file
  // system.
  bool IsExisting(const char16_t* path) override;
  QARError GetFileStatus(const char16_t* path, SFileStatus& status) override;
  void ListFiles(EObjArray<EWideString>& names, const char16_t* pattern) override;
  void ListDirectories(EObjArray<EWideString>& names, const char16_t* pattern) override;
  QARError DeleteFile(const char16_t* path) override;
  QARError CreateDirectory(const char16_t* path, bool withParents) override;
  QARError RemoveDirectory(const char16_t* path) override;
  QARError MoveFile(const char16_t* from, const char16_t* to) override;
  QARError GetFullPath(EWideString& full, const char16_t* path) override;

  virtual SFileInterface* GetFileInterface() { return this; }
  // A new interface on the same file, owned by the caller; null on failure.
  virtual SFileInterface* Duplicate() = 0;
  virtual bool IsOpen() = 0;
  virtual std::uint64_t GetLength() = 0;
  // Origins 0 from the beginning, 1 from the current position, 2 from the end.
  virtual std::uint64_t Seek(std::int64_t distance, std::uint32_t origin) = 0;
  virtual std::uint64_t GetPosition() = 0;
  // 0 on success.
  virtual QARError SetEndOfFile() = 0;

  SInputStream* GetInputStream() { return this; }
  SOutputStream* GetOutputStream() { return this; }

  // One answer for all three faces (the object holds three QARObject parts).
  const char* GetClassName() const override { return GetClassRecord()->className; }
};

// A stream class that carries a state record (a plain record with a class record of its own) as
// a second base: it is derived from the record as well, and DynamicCast with the record's class
// record hands out the address of the embedded record through the QARObject result.
template <typename Stream, typename Record>
class SStateRecordStream : public Stream, public Record {
 public:
  bool IsDerivedFrom(const QARClassRecord* record) const override {
    return record == &Record::classRecord || Stream::IsDerivedFrom(record);
  }
  QARObject* DynamicCast(const QARClassRecord* record) override {
    if (record == &Record::classRecord) return reinterpret_cast<QARObject*>(static_cast<Record*>(this));
    return Stream::DynamicCast(record);
  }
};

// The embedded state record that DynamicCast handed out, as what it is; null when `object`
// carries none.
template <typename Record>
Record* SStateRecordCast(QARObject* object) {
  return object == nullptr ? nullptr : reinterpret_cast<Record*>(object->DynamicCast(&Record::classRecord));
}

}  // namespace SSystem

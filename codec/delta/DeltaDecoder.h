#pragma once
// The streaming decoder of a delta (DeltaFormat.h): reads the delta forward, the old file only
// by position and only within its declared size, and delivers the new content in order, never
// beyond its declared size. It holds one block of the instruction stream at a time, so its
// memory is bounded whatever the files' sizes (BufferBytes: at most its sub-streams (StreamLimit),
// one's coded form and a small cache of the old file's blocks).
//
// The old file is read in aligned blocks of oldBlockBytes, the last oldBlockCount of them
// kept, so that the short copies of a delta of scattered edits are served from memory
// instead of a seek and a read each; a copy of a block or more is read straight into the
// caller's buffer.
//
// Any damage ends decoding with a status that names it; after that every Read delivers
// nothing. Content delivered before damage is found is not to be trusted: the caller keeps
// it apart until Read reports the end (Status() == ended), which it does only after the check
// value has matched and exactly the new size was delivered.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/delta/DeltaFiles.h"
#include "codec/delta/DeltaFormat.h"
#include "runtime/HeapBuffer.h"

namespace delta {

class DeltaDecoder {
 public:
  enum class Status {
    reading,        // more content to come
    ended,          // all content delivered and the check value matched
    notDelta,       // the header is not a delta's
    unknownVersion, // a version or flags this decoder does not know
    damaged,        // the header's fields or an instruction contradict the sizes, or a block is malformed
    truncated,      // the delta ended before its declared size
    checkFailed,    // the bytes read whole, but the check value differs
    wrongOldFile,   // the old file's size is not the one the delta applies to
    oldUnreadable,  // the old file refused a read
    noMemory,
  };

  DeltaDecoder();
  ~DeltaDecoder();
  DeltaDecoder(const DeltaDecoder&) = delete;
  DeltaDecoder& operator=(const DeltaDecoder&) = delete;

  // Reads the header from `delta` (neither is owned; both stay until the decoder is done).
  // Without an old file only Check works. False with the status set when the header is refused
  // or the old file's size differs.
  bool Open(DeltaSource* delta, PositionalFile* oldFile);
  const Header& GetHeader() const { return header_; }

  // Up to `bytes` bytes of the new content; fewer only at its end or on failure.
  std::uint32_t Read(void* buffer, std::uint32_t bytes);
  // Reads the whole delta without the old file: its check value matches, and every instruction
  // stays within the old and the new size and together they make the new size. The old CRC-32
  // is not proved here: that needs the old file.
  bool Check();

  Status GetStatus() const { return status_; }
  // What `status` means, for messages ("the delta is damaged").
  static const char* Describe(Status status);
  bool Failed() const { return status_ != Status::reading && status_ != Status::ended; }
  // The bytes of the buffers held now (they grow to the largest block seen, never beyond the
  // format's bound), besides the NAVIK-N coder's tables when a sub-stream was coded.
  std::size_t BufferBytes() const;
  // The most BufferBytes can become, whatever the delta.
  static std::size_t MostBufferBytes();

 private:
  struct Buffer {
    HeapBuffer memory;
    std::uint32_t capacity = 0;
    std::uint8_t* Reserve(std::uint32_t bytes);
    std::uint8_t* Data() const { return static_cast<std::uint8_t*>(memory.get()); }
  };

  std::uint32_t Produce(std::uint8_t* out, std::uint32_t bytes);
  bool NextInstruction();
  bool LoadBlock();
  bool ReadDelta(void* buffer, std::uint32_t bytes);
  bool ReadOld(std::uint64_t position, std::uint8_t* out, std::uint32_t bytes);
  bool Finish();
  bool Fail(Status status);

  class NavikNStream;
  std::unique_ptr<NavikNStream> navikN_;  // made for the first coded sub-stream, kept for the rest
  DeltaSource* delta_ = nullptr;
  PositionalFile* old_ = nullptr;
  Header header_;
  std::uint8_t headerBytes_[headerBytes] = {};
  Status status_ = Status::damaged;
  std::uint32_t crc_ = 0;  // register of the check value
  std::uint64_t streamRead_ = 0;
  std::uint64_t produced_ = 0;

  Buffer streams_[streamCount];
  Buffer coded_;
  // The cached blocks of the old file: which block each slot holds (UINT64_MAX: none) and
  // when it was last used.
  static constexpr std::uint32_t oldBlockBytes = 256u << 10;
  static constexpr std::uint32_t oldBlockCount = 16;
  Buffer oldBlocks_[oldBlockCount];
  std::uint64_t oldBlockOf_[oldBlockCount] = {};
  std::uint64_t oldBlockUsed_[oldBlockCount] = {};
  std::uint64_t oldUses_ = 0;
  StreamInfo info_[streamCount];
  std::uint32_t at_[streamCount] = {};

  // The instruction being delivered.
  Kind kind_ = Kind::copy;
  std::uint64_t left_ = 0;
  std::uint64_t source_ = 0;      // its next old position (copy, add)
  std::uint64_t recent_[recentEnds] = {};  // where the last copies or adds ended in the old file
  std::uint64_t freshSince_ = 0;           // new bytes since the last copy or add
};

}  // namespace delta

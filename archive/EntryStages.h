#pragma once
// The stages that an encoded entry's content passes between the caller and the stored bytes:
// the entry reader builds the decoding chain of the entry's encode type, the entry writer the
// encoding chain. Coders are filters over the underlying file of the archive (its position
// is theirs while they run); none owns what it reads from or writes into.
//
// Each keeps the coders of the last finished entry for the next one of the same kind: a NAVIK-N
// coder's tables are several megabytes, and setting them up from nothing for every entry costs
// more than coding an archive of many small files. A parked coder keeps its tables and
// buffers; its source or sink is set again before it is used.
#include <cstdint>
#include <memory>

#include "archive/KMRFile.h"
#include "codec/cipher/MGLCrypt32Streams.h"
#include "codec/delta/DeltaDecoder.h"
#include "codec/navikn/MGLNAVIKDecodeContext.h"
#include "codec/navikn/MGLNAVIKEncodeContext.h"
#include "codec/navikn/NAVIKDecodeContext.h"
#include "codec/navikn/NAVIKEncodeContext.h"
#include "codec/stream/CRC32.h"
#include "codec/stream/MGLDecodeBitStream.h"
#include "codec/stream/MGLEncodeBitStream.h"
#include "codec/stream/SQARFileInterface.h"

struct FILE_INFO;

// Whether an entry of `encodeType` can be opened: raw, or a type whose stages exist.
bool IsKnownEncodeType(std::uint32_t encodeType);

// The XOR check value of the three context types: content byte i goes into byte i mod 4.
struct XorCheckSum {
  std::uint8_t bytes[4] = {};
  std::uint32_t lane = 0;
  void Add(const void* data, std::uint32_t count);
};

// A bit stream and the NAVIK-N coder made over it, which reads from or writes into that stream
// for as long as it lives: the two are built, parked and taken again together.
template <typename Bits, typename Coder>
struct CoderPair {
  std::unique_ptr<Bits> bits;
  std::unique_ptr<Coder> coder;
};

// What reading and writing share: the content bytes that have passed the stages since the
// entry was opened. The stages only go forward, so this is the entry's position.
class EntryStages {
 public:
  std::uint64_t GetPosition() const { return total_; }

 protected:
  std::uint64_t total_ = 0;
  XorCheckSum checkSum_;
};

class EntryReader : public EntryStages {
 public:
  EntryReader() = default;
  ~EntryReader();
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // Builds the decoding stages of `entry` over `file`, which stands at the entry's first
  // stored byte, of which there are `storedBytes` (they bound what a delta may read). False,
  // with nothing left built, for a type without stages, an entry that cannot be set up or
  // memory refused. `entry` must stay until Close or Discard.
  bool Open(QARFileObject* file, const FILE_INFO& entry, const char* password, std::uint64_t storedBytes = UINT64_MAX);
  bool IsOpen() const { return navikN_ != nullptr || bshf_ != nullptr || readCheck_ != nullptr || delta_ != nullptr; }
  // The installed file that delta entries are rebuilt from (not owned; null for none). A delta
  // entry is refused without one, and when the file's size is not the one the delta names.
  void SetDeltaBase(delta::PositionalFile* base) { deltaBase_ = base; }
  // How the last delta entry's decoding stands (reading while it has not ended).
  delta::DeltaDecoder::Status GetDeltaStatus() const { return deltaStatus_; }
  // Delivers content, never beyond the entry's size; fewer bytes only at the end of the data.
  std::uint32_t Read(void* buffer, std::uint32_t bytes);
  // The next `bytes` content bytes of an entry decoded whole: they count into the check value
  // but are not delivered (the position stays). False when fewer came.
  bool ReadChunk(void* buffer, std::uint32_t bytes);
  // Parks the stages and tests the check value over the content that passed them: the CRC-32
  // against the entry's extra information, the XOR check sum against the last 4 bytes of
  // `record`, the entry's record. True when it matches.
  bool Close(KMRFile& record);
  // Parks the stages without testing anything.
  void Discard();

 private:
  bool Build(QARFileObject* file, const char* password);
  bool OpenDelta(QARFileObject* file, std::uint64_t storedBytes);
  // Fills `buffer` from the top stage; fewer bytes only at the end of the data.
  std::uint32_t ReadStages(void* buffer, std::uint32_t bytes);

  using BitDecoder = CoderPair<NAVIK::MGLDecodeBitStream, NAVIK::MGLNAVIKNDecodeContext>;

  const FILE_INFO* entry_ = nullptr;
  // The context types: one context decodes NAVIK-N, another deciphers BSHF; chained, the
  // NAVIK-N stage reads from the BSHF stage.
  std::unique_ptr<NAVIKDecodeContext> navikN_;
  std::unique_ptr<NAVIKDecodeContext> bshf_;
  // The 32-bit cipher chain, from the stored bytes up to the CRC-32 stage that delivers the
  // content; the bit reader and decoder only for compressed entries.
  std::unique_ptr<SQARFileInterface> readFile_;
  std::unique_ptr<NAVIK::MGLDecrypt32InputStream> decipher_;
  BitDecoder decoder_;
  std::unique_ptr<MorvinCL::CRC32InputStream> readCheck_;
  // A delta entry: its stored bytes, the decoder that rebuilds the content from the base, and
  // the CRC-32 of what it delivered.
  delta::PositionalFile* deltaBase_ = nullptr;
  std::unique_ptr<delta::FileDeltaSource> deltaSource_;
  std::unique_ptr<delta::DeltaDecoder> delta_;
  MorvinCL::CRC32Context deltaCheck_;
  delta::DeltaDecoder::Status deltaStatus_ = delta::DeltaDecoder::Status::reading;

  struct Parked {
    std::unique_ptr<NAVIKDecodeContext> navikN, bshf;
    BitDecoder decoder;
  } parked_;
};

// A library built with QAR_ARCHIVE_READS_ONLY (the installer's copy) has no encoders: Open
// refuses every entry.
class EntryWriter : public EntryStages {
 public:
  EntryWriter() = default;
  ~EntryWriter();
  EntryWriter(const EntryWriter&) = delete;
  EntryWriter& operator=(const EntryWriter&) = delete;

  // Builds the encoding stages of `entry` over `file`, which stands where the entry's stored
  // bytes begin; the 32-bit cipher types set the entry's extra information to the 8 bytes of
  // their key word and (on Close) their CRC-32. False, with nothing left built, for a type
  // without stages, an entry that cannot be set up or memory refused. `entry` must stay until
  // Close or Discard.
  bool Open(QARFileObject* file, FILE_INFO& entry, const char* password);
  bool IsOpen() const { return navikN_ != nullptr || bshf_ != nullptr || writeCheck_ != nullptr; }
  // Takes content: the count the top stage accepted.
  std::uint32_t Write(const void* buffer, std::uint32_t bytes);
  // Finishes the encoders so that every byte reaches the file, stores the check value (the
  // XOR types right after the encoded bytes) and the entry's size, and parks the stages.
  // False when a write fell short.
  bool Close();
  // Parks the stages without finishing them.
  void Discard();

 private:
  bool Build(QARFileObject* file, const char* password);

  using BitEncoder = CoderPair<NAVIK::MGLEncodeBitStream, NAVIK::MGLNAVIKNEncodeContext>;

  FILE_INFO* entry_ = nullptr;
  QARFileObject* file_ = nullptr;
  // The context types: one context encodes NAVIK-N, another enciphers BSHF; chained, the
  // NAVIK-N stage writes into the BSHF stage.
  std::unique_ptr<NAVIKEncodeContext> navikN_;
  std::unique_ptr<NAVIKEncodeContext> bshf_;
  // The 32-bit cipher chain for writing, from the CRC-32 stage that takes the content down to
  // the stored bytes; the encoder and bit writer only for compressed entries.
  std::unique_ptr<SQARFileInterface> writeFile_;
  std::unique_ptr<NAVIK::MGLEncrypt32OutputStream> encipher_;
  BitEncoder encoder_;
  std::unique_ptr<MorvinCL::CRC32OutputStream> writeCheck_;

  struct Parked {
    std::unique_ptr<NAVIKEncodeContext> navikN, bshf;
    BitEncoder encoder;
  } parked_;
};

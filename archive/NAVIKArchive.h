#pragma once
// The archive: a tree of directories and files in a record container. Every directory level is
// one record whose data starts with a "DirEntry" record (the level's entry list) followed by one
// "filedata" record per entry. The archive keeps a stack of levels and opens one entry at a
// time; while an entry is open, the archive object reads (or writes) as that entry's content.
#include <cstdint>
#include <cstddef>
#include <memory>

#include "archive/KMRFile.h"
#include "codec/stream/CRC32.h"
#include "codec/cipher/MGLCrypt32Streams.h"
#include "codec/stream/MGLDecodeBitStream.h"
#include "codec/stream/MGLEncodeBitStream.h"
#include "codec/navikn/MGLNAVIKDecodeContext.h"
#include "codec/navikn/MGLNAVIKEncodeContext.h"
#include "codec/navikn/NAVIKDecodeContext.h"
#include "codec/navikn/NAVIKEncodeContext.h"
#include "codec/stream/SQARFileInterface.h"
#include "system/EMemoryFile.h"
#include "text/EString.h"
#include "text/ETagSortArray.h"

// Attribute bits of an entry; all others are carried unchanged.
inline constexpr std::uint32_t entryDirectory = 0x00000010;
inline constexpr std::uint32_t entryNameUTF8 = 0x01000000;  // a writer always sets it

// How an entry's record holds its content.
inline constexpr std::uint32_t encRaw = 0x00000000;
inline constexpr std::uint32_t encBshf = 0x40000000;
inline constexpr std::uint32_t encNavikN = 0x80000010;
inline constexpr std::uint32_t encBshfNavikN = 0xC0000010;
inline constexpr std::uint32_t encCrypt32 = 0x20000000;
inline constexpr std::uint32_t encCrypt32NavikN = 0xA0000010;

// One entry of a directory level. It owns its two blocks (on the library heap).
struct FILE_INFO {
  std::uint64_t size = 0;  // content length after decoding
  std::uint32_t attribute = 0;
  std::uint32_t encodeType = encRaw;
  std::uint64_t offset = 0;  // of the entry's record head, from the start of the level's data
  std::uint8_t fileTime[8] = {};  // second, minute, hour, weekday, day, month, 16-bit year
  std::uint32_t extraLength = 0;
  std::uint8_t* extra = nullptr;
  std::uint32_t nameLength = 0;  // with the terminator; 0 without a name
  char* name = nullptr;          // system code page

  FILE_INFO() = default;
  ~FILE_INFO();
  FILE_INFO(const FILE_INFO&) = delete;
  FILE_INFO& operator=(const FILE_INFO&) = delete;

  // A copy with copies of both blocks; null when memory is refused.
  FILE_INFO* Clone() const;
  // Stores `length` bytes of `text` as the name, plus a terminator; false when memory is refused.
  bool SetName(const char* text, std::uint32_t length);
  bool SetExtra(const void* bytes, std::uint32_t length);
  bool IsDirectory() const { return (attribute & entryDirectory) != 0; }

  static void* operator new(std::size_t bytes) noexcept;
  static void operator delete(void* address) noexcept;
};

class NAVIKArchive : public KMRFile {
  QAR_DECLARE_CLASS()

 public:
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
  // Copies the current level's entries into `output`, replacing entries of equal name there.
  QARError ListEntries(EDirectory* output);
  // `entries` null: enters an existing sub-directory for reading; otherwise creates the
  // sub-directory `name` of the level being written, listing `entries`.
  QARError EnterDirectory(const char* name, const EDirectory* entries = nullptr);
  QARError LeaveDirectory();
  // Opens the file entry `name` of the current level, for reading or, in a level being written,
  // for writing. The password and the mode (0: decode whole, else while reading) matter only
  // for encoded entries.
  QARError OpenEntry(const char* name, const char* password, int mode);
  QARError CloseEntry();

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
  // Told after each chunk while a whole entry is decoded into memory; a non-zero result stops
  // the decoding and becomes the result of OpenEntry.
  virtual QARError OnEntryProgress(std::uint32_t done, std::uint32_t total);

  // The current level, or null while closed.
  const EDirectory* GetCurrentDirectory() const { return directory_; }
  // The open entry, or null.
  const FILE_INFO* GetOpenEntry() const { return openEntry_; }

 private:
  // The XOR check value of the three context types: content byte i goes into byte i mod 4.
  struct XorCheckSum {
    std::uint8_t bytes[4] = {};
    std::uint32_t lane = 0;
    void Add(const void* data, std::uint32_t count);
  };

  bool PushLevel(const char* name, std::uint32_t writing, const EDirectory* entries);
  void PopLevel();
  QARError ReadLevel();
  bool ReadEntries(EDirectory& level);
  bool WriteList(const EDirectory& level);
  // Writes the list of the current level being written a second time, in place.
  bool RewriteList();

  // Reading an encoded entry.
  bool BuildReadStages(const FILE_INFO& info, const char* password);
  void DestroyReadStages();
  // Fills `buffer` from the top decoding stage; fewer bytes only at the end of the data.
  std::uint32_t ReadStages(void* buffer, std::uint32_t bytes);
  QARError DecodeWhole(const FILE_INFO& info);
  // Whether the 4 bytes at the end of the entry's record equal `sum`.
  bool StoredCheckSumMatches(const XorCheckSum& sum);
  bool IsDecoding() const { return decodeA_ != nullptr || decodeB_ != nullptr || readCheck_ != nullptr; }

  // Writing an encoded entry.
  bool BuildWriteStages(FILE_INFO& info, const char* password);
  // Finishes the encoders, stores the check value and the entry's size; false when a write
  // fell short.
  bool FinishWrittenEntry(FILE_INFO& info);
  void DestroyWriteStages();
  bool IsEncoding() const { return encodeA_ != nullptr || encodeB_ != nullptr || writeCheck_ != nullptr; }

  EDirectory* directory_ = nullptr;  // top of the level stack
  FILE_INFO* openEntry_ = nullptr;   // inside the current level

  // Context A decodes NAVIK-N, context B deciphers BSHF; in the chained form A reads from B.
  std::unique_ptr<NAVIKDecodeContext> decodeA_;
  std::unique_ptr<NAVIKDecodeContext> decodeB_;
  std::unique_ptr<EMemoryFile> memoryCopy_;
  // The 32-bit cipher chain, from the stored bytes up to the CRC-32 stage that delivers the
  // content; the bit reader and decoder only for compressed entries.
  std::unique_ptr<SQARFileInterface> readFile_;
  std::unique_ptr<NAVIK::MGLDecrypt32InputStream> decipher_;
  std::unique_ptr<NAVIK::MGLDecodeBitStream> readBits_;
  std::unique_ptr<NAVIK::MGLNAVIKNDecodeContext> decoder_;
  std::unique_ptr<MorvinCL::CRC32InputStream> readCheck_;
  // Context A encodes NAVIK-N, context B enciphers BSHF; in the chained form A writes into B.
  std::unique_ptr<NAVIKEncodeContext> encodeA_;
  std::unique_ptr<NAVIKEncodeContext> encodeB_;
  // The 32-bit cipher chain for writing, from the CRC-32 stage that takes the content down to
  // the stored bytes.
  std::unique_ptr<SQARFileInterface> writeFile_;
  std::unique_ptr<NAVIK::MGLEncrypt32OutputStream> encipher_;
  std::unique_ptr<NAVIK::MGLEncodeBitStream> writeBits_;
  std::unique_ptr<NAVIK::MGLNAVIKNEncodeContext> encoder_;
  std::unique_ptr<MorvinCL::CRC32OutputStream> writeCheck_;
  std::uint64_t total_ = 0;  // content bytes delivered or accepted since the entry was opened
  XorCheckSum checkSum_;

  // The coders of the last finished entry, kept for the next one of the same kind: a NAVIK-N
  // coder's tables are several megabytes, and setting them up from nothing for every entry
  // costs more than coding an archive of many small files. A parked coder keeps its tables and
  // buffers; its source or sink is set again before it is used.
  struct ParkedCoders {
    std::unique_ptr<NAVIKDecodeContext> decodeA, decodeB;
    std::unique_ptr<NAVIK::MGLDecodeBitStream> readBits;
    std::unique_ptr<NAVIK::MGLNAVIKNDecodeContext> decoder;  // reads from readBits
    std::unique_ptr<NAVIKEncodeContext> encodeA, encodeB;
    std::unique_ptr<NAVIK::MGLEncodeBitStream> writeBits;
    std::unique_ptr<NAVIK::MGLNAVIKNEncodeContext> encoder;  // writes into writeBits
  } parked_;
};

// The tag by which entries are sorted and found.
class NAVIKArchive::EFileName : public EString {
  QAR_DECLARE_CLASS()

 public:
  EFileName() = default;
  explicit EFileName(const char* text) : EString(text) {}
  EFileName(const EFileName& other) = default;
  ~EFileName() override = default;
};

// Entry names order without regard to ASCII case: bytes unsigned, only "a"-"z" folded.
template <>
inline int CompareTags<NAVIKArchive::EFileName>(const NAVIKArchive::EFileName& a, const NAVIKArchive::EFileName& b) {
  return CompareNoCase(a.GetString(), b.GetString());
}

// One directory level: its entries in ascending name order.
class NAVIKArchive::EDirectory : public ETagSortArray<NAVIKArchive::EFileName, FILE_INFO> {
 public:
  EString name;                // empty for the root
  EDirectory* parent = nullptr;  // the level above
  std::uint32_t writing = 0;   // non-zero while the level is being written

  // Stores a copy of `info` under its name, replacing an entry of equal name; false when
  // memory is refused.
  bool SetEntry(const FILE_INFO& info);
  // The first entry whose name equals `name` without regard to ASCII case, or null.
  FILE_INFO* Find(const char* name) const;
  // The entry at `index`, or null.
  FILE_INFO* GetEntry(std::uint32_t index) const;
  // Adds `info`, which the level takes over, at its sorted place; entries of equal name are
  // all kept. A list stored in name order is built by appending alone. False when memory is
  // refused (`info` is deleted then).
  bool Append(FILE_INFO* info);
};

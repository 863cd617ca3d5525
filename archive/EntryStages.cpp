#include "archive/EntryStages.h"

#include <cstring>

#include "archive/ByteOrder.h"
#include "archive/EntryInfo.h"
#include "text/EWideString.h"

namespace {

// The password for the 32-bit cipher: UTF-16 through the system code page; null is empty.
EWideString CipherPassword(const char* password) { return password != nullptr ? EWideString(password) : EWideString(); }

// The coder parked in `spare`, or a new one made by `make`.
template <typename T, typename Make>
std::unique_ptr<T> Unpark(std::unique_ptr<T>& spare, Make make) {
  if (spare != nullptr) return std::move(spare);
  return std::unique_ptr<T>(make());
}

// Parks `stage` in `spare` unless a coder of its kind is already parked; the stage is empty after.
template <typename T>
void Park(std::unique_ptr<T>& stage, std::unique_ptr<T>& spare) {
  if (spare == nullptr) spare = std::move(stage);
  stage.reset();
}

// The pair parked in `spare`, or a new one; false when memory is refused.
template <typename Bits, typename Coder>
bool Unpark(CoderPair<Bits, Coder>& spare, CoderPair<Bits, Coder>& stage) {
  if (spare.bits != nullptr && spare.coder != nullptr) {
    stage = std::move(spare);
    return true;
  }
  stage.bits.reset(new Bits);
  if (stage.bits == nullptr) return false;
  stage.coder.reset(new Coder(stage.bits.get()));
  return stage.coder != nullptr;
}

// Parks a whole pair in `spare` unless one is already parked; the stage is empty after, its
// coder gone before the stream it uses.
template <typename Bits, typename Coder>
void Park(CoderPair<Bits, Coder>& stage, CoderPair<Bits, Coder>& spare) {
  if (stage.bits != nullptr && stage.coder != nullptr && spare.coder == nullptr) spare = std::move(stage);
  stage.coder.reset();
  stage.bits.reset();
}

}  // namespace

bool IsKnownEncodeType(std::uint32_t type) { return FindEncodeType(type) != nullptr; }

void XorCheckSum::Add(const void* data, std::uint32_t count) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t i = 0;
  for (; i < count && lane != 0; ++i) {
    bytes[lane] ^= p[i];
    lane = (lane + 1) & 3;
  }
  // From lane 0 on, whole groups of four bytes fold into the four lanes at once; eight groups
  // at a time, in a word whose bytes keep their order.
  std::uint64_t folded = 0;
  for (; count - i >= 8; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    folded ^= word;
  }
  std::uint8_t lanes[8];
  std::memcpy(lanes, &folded, 8);
  for (std::uint32_t k = 0; k < 4; ++k) bytes[k] ^= lanes[k] ^ lanes[k + 4];
  for (; i < count; ++i) {
    bytes[lane] ^= p[i];
    lane = (lane + 1) & 3;
  }
}

// ---- EntryReader ----

EntryReader::~EntryReader() { Discard(); }

bool EntryReader::Open(QARFileObject* file, const FILE_INFO& entry, const char* password, std::uint64_t storedBytes) {
  entry_ = &entry;
  total_ = 0;
  checkSum_ = XorCheckSum();
  if (entry.encodeType == encDelta) {
    if (OpenDelta(file, storedBytes)) return true;
  } else if (Build(file, password)) {
    return true;
  }
  Discard();
  return false;
}

bool EntryReader::Build(QARFileObject* file, const char* password) {
  const FILE_INFO& info = *entry_;
  auto fromFile = [file](std::unique_ptr<NAVIKDecodeContext>& spare) {
    auto context = Unpark(spare, [] { return new NAVIKDecodeContext; });
    if (context != nullptr) context->SetSource(file);
    return context;
  };
  switch (info.encodeType) {
    case encBshf:
      bshf_ = fromFile(parked_.bshf);
      return bshf_ != nullptr && bshf_->SetupBSHF(password) == resultSuccess;
    case encNavikN:
      navikN_ = fromFile(parked_.navikN);
      return navikN_ != nullptr && navikN_->SetupNAVIKN() == resultSuccess;
    case encBshfNavikN:
      bshf_ = fromFile(parked_.bshf);
      if (bshf_ == nullptr || bshf_->SetupBSHF(password) != resultSuccess) return false;
      navikN_ = Unpark(parked_.navikN, [] { return new NAVIKDecodeContext; });
      if (navikN_ == nullptr) return false;
      navikN_->SetSource(bshf_.get());
      return navikN_->SetupNAVIKN() == resultSuccess;
    case encCrypt32:
    case encCrypt32NavikN: break;
    default: return false;
  }
  // Without its stored multiplier word the cipher cannot be set up for this entry.
  if (info.extraLength < 8) return false;
  readFile_.reset(new SQARFileInterface(file));
  if (readFile_ == nullptr) return false;
  decipher_.reset(new NAVIK::MGLDecrypt32InputStream(readFile_->GetInputStream()));
  if (decipher_ == nullptr) return false;
  decipher_->SetKey(CipherPassword(password).GetText());
  decipher_->SetStoredMultiplier(LoadLE32(info.extra + 4));
  SSystem::SInputStream* content = decipher_.get();
  if (info.encodeType == encCrypt32NavikN) {
    if (!Unpark(parked_.decoder, decoder_)) return false;
    decoder_.bits->SetSource(decipher_.get());
    if (decoder_.coder->SetupNAVIKN() != resultSuccess) return false;
    content = decoder_.coder.get();
  }
  readCheck_.reset(new MorvinCL::CRC32InputStream(content));
  return readCheck_ != nullptr;
}

// The delta's header must name the entry's size; its old size is proved against the base.
bool EntryReader::OpenDelta(QARFileObject* file, std::uint64_t storedBytes) {
  deltaStatus_ = delta::DeltaDecoder::Status::wrongOldFile;
  if (deltaBase_ == nullptr || entry_->extraLength < 4) return false;
  deltaSource_.reset(new delta::FileDeltaSource(file, storedBytes));
  delta_.reset(new delta::DeltaDecoder);
  if (deltaSource_ == nullptr || delta_ == nullptr) return false;
  deltaCheck_.Reset();
  const bool opened = delta_->Open(deltaSource_.get(), deltaBase_);
  deltaStatus_ = delta_->GetStatus();
  if (opened && delta_->GetHeader().newSize == entry_->size) return true;
  if (opened) deltaStatus_ = delta::DeltaDecoder::Status::damaged;
  return false;
}

void EntryReader::Discard() {
  // Each stage reads from the one below it, so they go from the top down.
  if (delta_ != nullptr) deltaStatus_ = delta_->GetStatus();
  delta_.reset();
  deltaSource_.reset();
  readCheck_.reset();
  Park(decoder_, parked_.decoder);
  decipher_.reset();
  readFile_.reset();
  Park(navikN_, parked_.navikN);
  Park(bshf_, parked_.bshf);
}

std::uint32_t EntryReader::ReadStages(void* buffer, std::uint32_t bytes) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  while (done < bytes) {
    std::uint32_t got = delta_ != nullptr       ? delta_->Read(out + done, bytes - done)
                        : readCheck_ != nullptr ? readCheck_->Read(out + done, bytes - done)
                        : navikN_ != nullptr    ? navikN_->DecodeNAVIKN(out + done, bytes - done)
                                                : bshf_->DecodeBSHF(out + done, bytes - done);
    if (delta_ != nullptr) deltaCheck_.Update(out + done, got);
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::uint32_t EntryReader::Read(void* buffer, std::uint32_t bytes) {
  // Bytes behind the content are not content: the decoders would run on into padding.
  std::uint64_t left = total_ < entry_->size ? entry_->size - total_ : 0;
  if (bytes > left) bytes = static_cast<std::uint32_t>(left);
  std::uint32_t delivered = ReadStages(buffer, bytes);
  checkSum_.Add(buffer, delivered);
  total_ += delivered;
  return delivered;
}

bool EntryReader::ReadChunk(void* buffer, std::uint32_t bytes) {
  if (ReadStages(buffer, bytes) != bytes) return false;
  checkSum_.Add(buffer, bytes);
  return true;
}

bool EntryReader::Close(KMRFile& record) {
  if (delta_ != nullptr) {
    // An empty content ends without a read.
    if (delta_->GetStatus() == delta::DeltaDecoder::Status::reading) delta_->Read(nullptr, 0);
    // The delta ended (its own check value matched, exactly the size delivered) and took the
    // whole record; the content's CRC-32 is the entry's extra information.
    const bool ended = delta_->GetStatus() == delta::DeltaDecoder::Status::ended && deltaSource_->Left() == 0;
    const std::uint32_t crc = deltaCheck_.GetValue();
    Discard();
    return ended && crc == LoadLE32(entry_->extra);
  }
  if (readCheck_ != nullptr) {
    std::uint32_t crc = readCheck_->GetValue();
    Discard();
    return crc == LoadLE32(entry_->extra);
  }
  Discard();
  // Through the record itself, not through the archive's view of the entry's content.
  std::uint8_t stored[4];
  record.KMRFile::Seek64(-4, FromEnd);
  return record.KMRFile::GetLength64() >= 4 && record.KMRFile::Read(stored, 4) == 4 &&
         std::memcmp(stored, checkSum_.bytes, 4) == 0;
}

// ---- EntryWriter ----

EntryWriter::~EntryWriter() { Discard(); }

#if defined(QAR_ARCHIVE_READS_ONLY)

// A program that only reads archives (the installer) is built without the encoders: no entry is
// ever opened for writing, and what a writer would do fails as a refused setup does.
bool EntryWriter::Open(QARFileObject*, FILE_INFO& entry, const char*) {
  entry_ = &entry;
  return false;
}
std::uint32_t EntryWriter::Write(const void*, std::uint32_t) { return 0; }
bool EntryWriter::Close() { return false; }
void EntryWriter::Discard() {}

#else

bool EntryWriter::Open(QARFileObject* file, FILE_INFO& entry, const char* password) {
  entry_ = &entry;
  file_ = file;
  total_ = 0;
  checkSum_ = XorCheckSum();
  if (Build(file, password)) return true;
  Discard();
  return false;
}

bool EntryWriter::Build(QARFileObject* file, const char* password) {
  FILE_INFO& info = *entry_;
  auto make = [] { return new NAVIKEncodeContext(NAVIKEncodeContext::defaultBufferSize); };
  auto toFile = [file, make](std::unique_ptr<NAVIKEncodeContext>& spare) {
    auto context = Unpark(spare, make);
    if (context != nullptr) context->SetSink(file);
    return context;
  };
  switch (info.encodeType) {
    case encBshf:
      bshf_ = toFile(parked_.bshf);
      return bshf_ != nullptr && bshf_->SetupBSHFEncode(password) == resultSuccess;
    case encNavikN:
      navikN_ = toFile(parked_.navikN);
      return navikN_ != nullptr && navikN_->SetupNAVIKNEncode() == resultSuccess;
    case encBshfNavikN:
      bshf_ = toFile(parked_.bshf);
      if (bshf_ == nullptr || bshf_->SetupBSHFEncode(password) != resultSuccess) return false;
      navikN_ = Unpark(parked_.navikN, make);
      if (navikN_ == nullptr) return false;
      navikN_->SetSink(bshf_.get());
      return navikN_->SetupNAVIKNEncode() == resultSuccess;
    case encCrypt32:
    case encCrypt32NavikN: break;
    default: return false;
  }
  writeFile_.reset(new SQARFileInterface(file));
  if (writeFile_ == nullptr) return false;
  encipher_.reset(new NAVIK::MGLEncrypt32OutputStream(writeFile_->GetOutputStream()));
  if (encipher_ == nullptr) return false;
  encipher_->SetKey(CipherPassword(password).GetText());
  // The CRC-32 goes into the first word when the entry is finished.
  std::uint8_t extra[8] = {};
  StoreLE32(extra + 4, encipher_->ChooseMultiplier());
  if (!info.SetExtra(extra, 8)) return false;
  SSystem::SOutputStream* content = encipher_.get();
  if (info.encodeType == encCrypt32NavikN) {
    if (!Unpark(parked_.encoder, encoder_)) return false;
    encoder_.bits->SetSink(encipher_.get());
    if (encoder_.coder->SetupNAVIKNEncode() != resultSuccess) return false;
    content = encoder_.coder.get();
  }
  writeCheck_.reset(new MorvinCL::CRC32OutputStream(content));
  return writeCheck_ != nullptr;
}

void EntryWriter::Discard() {
  // Each stage writes into the one below it, so they go from the top down.
  writeCheck_.reset();
  Park(encoder_, parked_.encoder);
  encipher_.reset();
  writeFile_.reset();
  Park(navikN_, parked_.navikN);
  Park(bshf_, parked_.bshf);
}

std::uint32_t EntryWriter::Write(const void* buffer, std::uint32_t bytes) {
  if (writeCheck_ != nullptr) {
    std::uint32_t taken = writeCheck_->Write(buffer, bytes);
    total_ += taken;
    return taken;
  }
  std::uint32_t accepted = navikN_ != nullptr ? navikN_->EncodeNAVIKN(buffer, bytes) : bshf_->EncodeBSHF(buffer, bytes);
  checkSum_.Add(buffer, accepted);
  total_ += accepted;
  return accepted;
}

bool EntryWriter::Close() {
  FILE_INFO& info = *entry_;
  bool written = true;
  if (writeCheck_ != nullptr) {
    // Every stage hands on what it holds before the one below it does.
    if (encoder_.coder != nullptr) written = encoder_.coder->Flush() == resultSuccess;
    if (encoder_.bits != nullptr) written = encoder_.bits->FlushBits() == resultSuccess && written;
    written = encipher_->Flush() == resultSuccess && written;
    StoreLE32(info.extra, writeCheck_->GetValue());
    Discard();
    info.size = total_;
    return written;
  }
  // What NAVIK-N still holds goes into BSHF (or the file), so NAVIK-N is finished first.
  if (navikN_ != nullptr) written = navikN_->FinishNAVIKN() == resultSuccess;
  Park(navikN_, parked_.navikN);
  if (bshf_ != nullptr) written = bshf_->FinishBSHF() == resultSuccess && written;
  Park(bshf_, parked_.bshf);
  // The check sum follows the encoded bytes in the entry's record.
  written = file_->Write(checkSum_.bytes, 4) == 4 && written;
  info.size = total_;
  return written;
}

#endif

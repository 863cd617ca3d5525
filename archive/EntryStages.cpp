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

bool EntryReader::Open(QARFileObject* file, const FILE_INFO& entry, const char* password) {
  entry_ = &entry;
  total_ = 0;
  checkSum_ = XorCheckSum();
  if (Build(file, password)) return true;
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
      decodeB_ = fromFile(parked_.decodeB);
      return decodeB_ != nullptr && decodeB_->SetupBSHF(password) == resultSuccess;
    case encNavikN:
      decodeA_ = fromFile(parked_.decodeA);
      return decodeA_ != nullptr && decodeA_->SetupNAVIKN() == resultSuccess;
    case encBshfNavikN:
      decodeB_ = fromFile(parked_.decodeB);
      if (decodeB_ == nullptr || decodeB_->SetupBSHF(password) != resultSuccess) return false;
      decodeA_ = Unpark(parked_.decodeA, [] { return new NAVIKDecodeContext; });
      if (decodeA_ == nullptr) return false;
      decodeA_->SetSource(decodeB_.get());
      return decodeA_->SetupNAVIKN() == resultSuccess;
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
    // The decoder reads from the bit reader it was made with, so the two are parked together.
    if (parked_.readBits != nullptr && parked_.decoder != nullptr) {
      readBits_ = std::move(parked_.readBits);
      decoder_ = std::move(parked_.decoder);
    } else {
      readBits_.reset(new NAVIK::MGLDecodeBitStream);
      if (readBits_ == nullptr) return false;
      decoder_.reset(new NAVIK::MGLNAVIKNDecodeContext(readBits_.get()));
      if (decoder_ == nullptr) return false;
    }
    readBits_->SetSource(decipher_.get());
    if (decoder_->SetupNAVIKN() != resultSuccess) return false;
    content = decoder_.get();
  }
  readCheck_.reset(new MorvinCL::CRC32InputStream(content));
  return readCheck_ != nullptr;
}

void EntryReader::Discard() {
  // Each stage reads from the one below it, so they go from the top down.
  readCheck_.reset();
  if (decoder_ != nullptr && readBits_ != nullptr && parked_.decoder == nullptr) {
    parked_.decoder = std::move(decoder_);
    parked_.readBits = std::move(readBits_);
  }
  decoder_.reset();
  readBits_.reset();
  decipher_.reset();
  readFile_.reset();
  Park(decodeA_, parked_.decodeA);
  Park(decodeB_, parked_.decodeB);
}

std::uint32_t EntryReader::ReadStages(void* buffer, std::uint32_t bytes) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint32_t done = 0;
  while (done < bytes) {
    std::uint32_t got = readCheck_ != nullptr ? readCheck_->Read(out + done, bytes - done)
                        : decodeA_ != nullptr ? decodeA_->DecodeNAVIKN(out + done, bytes - done)
                                              : decodeB_->DecodeBSHF(out + done, bytes - done);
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
      encodeB_ = toFile(parked_.encodeB);
      return encodeB_ != nullptr && encodeB_->SetupBSHFEncode(password) == resultSuccess;
    case encNavikN:
      encodeA_ = toFile(parked_.encodeA);
      return encodeA_ != nullptr && encodeA_->SetupNAVIKNEncode() == resultSuccess;
    case encBshfNavikN:
      encodeB_ = toFile(parked_.encodeB);
      if (encodeB_ == nullptr || encodeB_->SetupBSHFEncode(password) != resultSuccess) return false;
      encodeA_ = Unpark(parked_.encodeA, make);
      if (encodeA_ == nullptr) return false;
      encodeA_->SetSink(encodeB_.get());
      return encodeA_->SetupNAVIKNEncode() == resultSuccess;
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
    // The encoder writes into the bit writer it was made with, so the two are parked together.
    if (parked_.writeBits != nullptr && parked_.encoder != nullptr) {
      writeBits_ = std::move(parked_.writeBits);
      encoder_ = std::move(parked_.encoder);
    } else {
      writeBits_.reset(new NAVIK::MGLEncodeBitStream);
      if (writeBits_ == nullptr) return false;
      encoder_.reset(new NAVIK::MGLNAVIKNEncodeContext(writeBits_.get()));
      if (encoder_ == nullptr) return false;
    }
    writeBits_->SetSink(encipher_.get());
    if (encoder_->SetupNAVIKNEncode() != resultSuccess) return false;
    content = encoder_.get();
  }
  writeCheck_.reset(new MorvinCL::CRC32OutputStream(content));
  return writeCheck_ != nullptr;
}

void EntryWriter::Discard() {
  // Each stage writes into the one below it, so they go from the top down.
  writeCheck_.reset();
  if (encoder_ != nullptr && writeBits_ != nullptr && parked_.encoder == nullptr) {
    parked_.encoder = std::move(encoder_);
    parked_.writeBits = std::move(writeBits_);
  }
  encoder_.reset();
  writeBits_.reset();
  encipher_.reset();
  writeFile_.reset();
  Park(encodeA_, parked_.encodeA);
  Park(encodeB_, parked_.encodeB);
}

std::uint32_t EntryWriter::Write(const void* buffer, std::uint32_t bytes) {
  if (writeCheck_ != nullptr) {
    std::uint32_t taken = writeCheck_->Write(buffer, bytes);
    total_ += taken;
    return taken;
  }
  std::uint32_t accepted =
      encodeA_ != nullptr ? encodeA_->EncodeNAVIKN(buffer, bytes) : encodeB_->EncodeBSHF(buffer, bytes);
  checkSum_.Add(buffer, accepted);
  total_ += accepted;
  return accepted;
}

bool EntryWriter::Close() {
  FILE_INFO& info = *entry_;
  bool written = true;
  if (writeCheck_ != nullptr) {
    // Every stage hands on what it holds before the one below it does.
    if (encoder_ != nullptr) written = encoder_->Flush() == resultSuccess;
    if (writeBits_ != nullptr) written = writeBits_->FlushBits() == resultSuccess && written;
    written = encipher_->Flush() == resultSuccess && written;
    StoreLE32(info.extra, writeCheck_->GetValue());
    Discard();
    info.size = total_;
    return written;
  }
  // A's remaining output goes into B (or the file), so A is finished first.
  if (encodeA_ != nullptr) written = encodeA_->FinishNAVIKN() == resultSuccess;
  Park(encodeA_, parked_.encodeA);
  if (encodeB_ != nullptr) written = encodeB_->FinishBSHF() == resultSuccess && written;
  Park(encodeB_, parked_.encodeB);
  // The check sum follows the encoded bytes in the entry's record.
  written = file_->Write(checkSum_.bytes, 4) == 4 && written;
  info.size = total_;
  return written;
}

#include "archive/NAVIKArchive.h"

#include <cstring>

#include "archive/ByteOrder.h"
#include "runtime/QARHeap.h"
#include "system/EMemoryFile.h"
#include "text/CodeConv.h"
#include "text/EWideString.h"

QAR_IMPLEMENT_CLASS(NAVIKArchive, "NAVIKArchive", KMRFile)
QAR_IMPLEMENT_CLASS(NAVIKArchive::EFileName, "NAVIKArchive::EFileName", EString)

namespace {

constexpr std::uint8_t kDirEntryId[8] = {'D', 'i', 'r', 'E', 'n', 't', 'r', 'y'};
constexpr std::uint8_t kFileDataId[8] = {'f', 'i', 'l', 'e', 'd', 'a', 't', 'a'};

// Size, attribute, encode type, offset and file time, then the extra length.
constexpr std::uint32_t kFixedFields = 32;
// The smallest entry: the fixed fields and both length words.
constexpr std::uint32_t kSmallestEntry = kFixedFields + 8;

// Bit shared by the two 32-bit cipher types (and no other), which always carry 8 bytes of
// extra information.
constexpr std::uint32_t kCrypt32Bit = 0x20000000;

// The encode types whose pipelines this archive builds.
bool IsKnownEncodeType(std::uint32_t type) {
  return type == encRaw || type == encBshf || type == encNavikN || type == encBshfNavikN || type == encCrypt32 ||
         type == encCrypt32NavikN;
}

// The password for the 32-bit cipher: UTF-16 through the system code page; null is empty.
EWideString CipherPassword(const char* password) {
  return password != nullptr ? EWideString(password) : EWideString();
}

// A whole entry is decoded into memory in chunks of this size.
constexpr std::uint32_t kWholeChunk = 16384;

std::uint8_t* CopyBlock(const void* source, std::uint32_t length) {
  auto* block = static_cast<std::uint8_t*>(qarHeapAllocate(nullptr, length, 0));
  if (block != nullptr) std::memcpy(block, source, length);
  return block;
}

// A name stored as UTF-8, in the system code page: through UTF-16 with the library's decoder,
// then with the OS conversion.
EString NameFromUTF8(const char* bytes, std::uint32_t length) {
  auto count = UTF8ToUTF16(nullptr, bytes, static_cast<std::int32_t>(length), 0);
  EWideString wide;
  char16_t* units = wide.GetBuffer(count);
  if (units == nullptr) return EString();
  UTF8ToUTF16(units, bytes, static_cast<std::int32_t>(length), count);
  wide.ReleaseBuffer(static_cast<std::int32_t>(count));
  return EString(wide);
}

EString NameToUTF8(const char* name) {
  EWideString wide(name);
  auto count = UTF16ToUTF8(nullptr, wide.GetText(), static_cast<std::int32_t>(wide.GetLength()), 0);
  EString utf8;
  char* bytes = utf8.GetBuffer(count);
  if (bytes == nullptr) return EString();
  UTF16ToUTF8(bytes, wide.GetText(), static_cast<std::int32_t>(wide.GetLength()), count);
  utf8.ReleaseBuffer(static_cast<std::int32_t>(count));
  return utf8;
}

}  // namespace

// ---- FILE_INFO ----

FILE_INFO::~FILE_INFO() {
  qarHeapFree(nullptr, extra, 0);
  qarHeapFree(nullptr, name, 0);
}

void* FILE_INFO::operator new(std::size_t bytes) noexcept {
  return qarHeapAllocate(nullptr, static_cast<std::uint32_t>(bytes), 0);
}

void FILE_INFO::operator delete(void* address) noexcept { qarHeapFree(nullptr, address, 0); }

FILE_INFO* FILE_INFO::Clone() const {
  auto* copy = new FILE_INFO;
  if (copy == nullptr) return nullptr;
  copy->size = size;
  copy->attribute = attribute;
  copy->encodeType = encodeType;
  copy->offset = offset;
  std::memcpy(copy->fileTime, fileTime, sizeof fileTime);
  if ((extra != nullptr && !copy->SetExtra(extra, extraLength)) ||
      (name != nullptr && !copy->SetName(name, nameLength - 1))) {
    delete copy;
    return nullptr;
  }
  return copy;
}

bool FILE_INFO::SetName(const char* text, std::uint32_t length) {
  auto* block = static_cast<char*>(qarHeapAllocate(nullptr, length + 1, 0));
  if (block == nullptr) return false;
  std::memcpy(block, text, length);
  block[length] = '\0';
  qarHeapFree(nullptr, name, 0);
  name = block;
  nameLength = length + 1;
  return true;
}

bool FILE_INFO::SetExtra(const void* bytes, std::uint32_t length) {
  std::uint8_t* block = nullptr;
  if (length != 0 && (block = CopyBlock(bytes, length)) == nullptr) return false;
  qarHeapFree(nullptr, extra, 0);
  extra = block;
  extraLength = length;
  return true;
}

// ---- NAVIKArchive::EDirectory ----

bool NAVIKArchive::EDirectory::SetEntry(const FILE_INFO& info) {
  FILE_INFO* copy = info.Clone();
  return copy != nullptr && SetTagged(EFileName(copy->name), copy) >= 0;
}

FILE_INFO* NAVIKArchive::EDirectory::Find(const char* entryName) const {
  return GetTagged(EFileName(entryName));
}

FILE_INFO* NAVIKArchive::EDirectory::GetEntry(std::uint32_t index) const {
  Element* element = GetAt(index);
  return element != nullptr ? element->object : nullptr;
}

bool NAVIKArchive::EDirectory::Append(FILE_INFO* info) {
  auto* element = new (std::nothrow) Element(EFileName(info->name), info);
  if (element == nullptr) {
    delete info;
    return false;
  }
  std::int32_t low = 0, high = static_cast<std::int32_t>(GetCount()) - 1;
  Element* last = GetAt(GetCount() - 1);
  if (GetCount() == 0 || (last != nullptr && CompareTags(last->tag, element->tag) <= 0)) {
    low = static_cast<std::int32_t>(GetCount());
  } else {
    while (low <= high) {
      std::int32_t middle = (low + high) >> 1;
      int order = CompareTags(GetAt(static_cast<std::uint32_t>(middle))->tag, element->tag);
      if (order == 0) {
        low = middle;
        break;
      }
      if (order > 0) high = middle - 1;
      else low = middle + 1;
    }
  }
  if (InsertAt(static_cast<std::uint32_t>(low), element)) return true;
  delete element;
  return false;
}

// ---- NAVIKArchive ----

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
  if (std::memcmp(GetRecordId(), kDirEntryId, 8) != 0) {
    LeaveRecord();
    return resultFailure;
  }
  bool pushed = PushLevel("", 0, nullptr);
  bool read = pushed && ReadEntries(*directory_);
  LeaveRecord();
  if (read) return resultSuccess;
  if (pushed) PopLevel();
  return resultFailure;
}

// Every field is read through the "DirEntry" record, and every count and length is checked
// against what is left of it before anything is allocated: a damaged list is refused whole.
bool NAVIKArchive::ReadEntries(EDirectory& level) {
  std::uint8_t word[4];
  if (Read(word, 4) != 4) return false;
  std::uint32_t count = LoadLE32(word);
  auto left = [this] { return KMRFile::GetLength64() - KMRFile::GetPosition64(); };
  if (count > left() / kSmallestEntry) return false;
  if (count != 0 && !level.AllocBuffer(count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t fixed[kFixedFields + 4];
    if (Read(fixed, sizeof fixed) != sizeof fixed) return false;
    auto* info = new FILE_INFO;
    if (info == nullptr) return false;
    info->size = LoadLE64(fixed);
    info->attribute = LoadLE32(fixed + 8);
    info->encodeType = LoadLE32(fixed + 12);
    info->offset = LoadLE64(fixed + 16);
    std::memcpy(info->fileTime, fixed + 24, 8);
    std::uint32_t extraLength = LoadLE32(fixed + 32);
    bool ok = extraLength <= left();
    if (ok && extraLength != 0) {
      info->extra = static_cast<std::uint8_t*>(qarHeapAllocate(nullptr, extraLength, 0));
      info->extraLength = extraLength;
      ok = info->extra != nullptr && Read(info->extra, extraLength) == extraLength;
    }
    std::uint32_t nameLength = 0;
    ok = ok && Read(word, 4) == 4 && (nameLength = LoadLE32(word)) <= left();
    if (ok && nameLength != 0) {
      auto* bytes = static_cast<char*>(qarHeapAllocate(nullptr, nameLength, 0));
      ok = bytes != nullptr && Read(bytes, nameLength) == nameLength;
      // The name ends at its first zero byte; a name without one is damage.
      const void* end = ok ? std::memchr(bytes, 0, nameLength) : nullptr;
      ok = end != nullptr;
      if (ok) {
        auto length = static_cast<std::uint32_t>(static_cast<const char*>(end) - bytes);
        if ((info->attribute & entryNameUTF8) != 0) {
          EString converted = NameFromUTF8(bytes, length);
          ok = info->SetName(converted.GetText(), converted.GetLength());
        } else {
          ok = info->SetName(bytes, length);
        }
      }
      qarHeapFree(nullptr, bytes, 0);
    }
    if (!ok) {
      delete info;
      return false;
    }
    if (!level.Append(info)) return false;
  }
  return true;
}

QARError NAVIKArchive::ListEntries(EDirectory* output) {
  if (directory_ == nullptr || output == nullptr) return resultFailure;
  for (std::uint32_t i = 0; i < directory_->GetCount(); ++i)
    if (const FILE_INFO* info = directory_->GetEntry(i); info != nullptr && !output->SetEntry(*info))
      return resultFailure;
  return resultSuccess;
}

QARError NAVIKArchive::EnterDirectory(const char* name, const EDirectory* entries) {
  if (openEntry_ != nullptr) CloseEntry();
  if (directory_ == nullptr) return resultFailure;
  FILE_INFO* info = directory_->Find(name);
  if (info == nullptr || !info->IsDirectory()) return resultFailure;
  if (entries != nullptr) {
    if (directory_->writing == 0) return resultFailure;
    info->offset = GetPosition64();
    if (EnterRecord(kFileDataId) != resultSuccess) return resultFailure;
    if (PushLevel(info->name, 1, entries) && WriteList(*directory_)) return resultSuccess;
    PopLevel();
    LeaveRecord();
    return resultFailure;
  }
  Seek64(static_cast<std::int64_t>(info->offset), FromBegin);
  if (EnterRecord(nullptr) != resultSuccess) return resultFailure;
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
    if (EnterRecord(kFileDataId) != resultSuccess) return resultFailure;
    total_ = 0;
    checkSum_ = XorCheckSum();
    if (info->encodeType != encRaw && !BuildWriteStages(*info, password)) {
      DestroyWriteStages();
      LeaveRecord();
      return resultFailure;
    }
    openEntry_ = info;
    return resultSuccess;
  }
  KMRFile::Seek64(static_cast<std::int64_t>(info->offset), FromBegin);
  if (EnterRecord(nullptr) != resultSuccess) return resultFailure;
  // A raw entry is its record: reads pass straight to it.
  if (info->encodeType == encRaw) {
    openEntry_ = info;
    return resultSuccess;
  }
  // A whole entry lives in one heap block; a size beyond the largest block is refused before
  // anything is allocated.
  bool fits = mode != 0 || info->size <= heapMaximumRequest;
  if (!fits || !BuildReadStages(*info, password)) {
    DestroyReadStages();
    LeaveRecord();
    return resultFailure;
  }
  total_ = 0;
  checkSum_ = XorCheckSum();
  if (mode != 0) {
    openEntry_ = info;
    return resultSuccess;
  }
  QARError result = DecodeWhole(*info);
  if (result != resultSuccess) {
    DestroyReadStages();
    memoryCopy_.reset();
    LeaveRecord();
    return result;
  }
  openEntry_ = info;
  return resultSuccess;
}

QARError NAVIKArchive::CloseEntry() {
  if (openEntry_ == nullptr) return resultSuccess;
  FILE_INFO* info = openEntry_;
  openEntry_ = nullptr;
  bool writing = IsWritingRecord();
  bool passed = true;
  if (writing) {
    passed = FinishWrittenEntry(*info);
  } else if (readCheck_ != nullptr) {
    std::uint32_t crc = readCheck_->GetValue();
    DestroyReadStages();
    passed = crc == LoadLE32(info->extra);
  } else if (IsDecoding()) {
    DestroyReadStages();
    passed = StoredCheckSumMatches(checkSum_);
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

std::uint32_t NAVIKArchive::Read(void* buffer, std::uint32_t bytes) {
  if (memoryCopy_ != nullptr) return memoryCopy_->Read(buffer, bytes);
  if (!IsDecoding()) return KMRFile::Read(buffer, bytes);
  // Bytes behind the content are not content: the decoders would run on into padding.
  std::uint64_t left = total_ < openEntry_->size ? openEntry_->size - total_ : 0;
  if (bytes > left) bytes = static_cast<std::uint32_t>(left);
  std::uint32_t delivered = ReadStages(buffer, bytes);
  checkSum_.Add(buffer, delivered);
  total_ += delivered;
  return delivered;
}

std::uint32_t NAVIKArchive::Write(const void* buffer, std::uint32_t bytes) {
  if (!IsEncoding()) return KMRFile::Write(buffer, bytes);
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

std::uint64_t NAVIKArchive::GetLength64() {
  if (memoryCopy_ != nullptr) return memoryCopy_->GetLength64();
  if (IsEncoding()) return total_;
  if (openEntry_ != nullptr && !IsWritingRecord()) return openEntry_->size;
  return KMRFile::GetLength64();
}

std::uint64_t NAVIKArchive::Seek64(std::int64_t distance, std::uint32_t origin) {
  if (memoryCopy_ != nullptr) return memoryCopy_->Seek64(distance, origin);
  // A decoder or encoder only goes forward; moving its file under it would garble the entry.
  if (IsDecoding() || IsEncoding()) return total_;
  return KMRFile::Seek64(distance, origin);
}

std::uint64_t NAVIKArchive::GetPosition64() {
  if (memoryCopy_ != nullptr) return memoryCopy_->GetPosition64();
  if (IsDecoding() || IsEncoding()) return total_;
  return KMRFile::GetPosition64();
}

void NAVIKArchive::XorCheckSum::Add(const void* data, std::uint32_t count) {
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

namespace {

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

bool NAVIKArchive::BuildReadStages(const FILE_INFO& info, const char* password) {
  auto fromFile = [this](std::unique_ptr<NAVIKDecodeContext>& spare) {
    auto context = Unpark(spare, [] { return new NAVIKDecodeContext; });
    if (context != nullptr) context->SetSource(file_);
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
    case encCrypt32NavikN:
      break;
    default:
      return false;
  }
  // Without its stored multiplier word the cipher cannot be set up for this entry.
  if (info.extraLength < 8) return false;
  readFile_.reset(new SQARFileInterface(file_));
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

void NAVIKArchive::DestroyReadStages() {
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

std::uint32_t NAVIKArchive::ReadStages(void* buffer, std::uint32_t bytes) {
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

QARError NAVIKArchive::DecodeWhole(const FILE_INFO& info) {
  const auto size = static_cast<std::uint32_t>(info.size);
  std::unique_ptr<EMemoryFile> copy(new EMemoryFile);
  if (copy == nullptr || copy->Create(size) != resultSuccess) return resultFailure;
  std::uint8_t chunk[kWholeChunk];
  XorCheckSum sum;
  for (std::uint32_t done = 0; done < size;) {
    std::uint32_t n = size - done < kWholeChunk ? size - done : kWholeChunk;
    if (ReadStages(chunk, n) != n) return resultFailure;
    sum.Add(chunk, n);
    if (copy->Write(chunk, n) != n) return resultFailure;
    done += n;
    if (QARError stop = OnEntryProgress(done, size); stop != resultSuccess) return stop;
  }
  if (readCheck_ != nullptr) {
    std::uint32_t crc = readCheck_->GetValue();
    DestroyReadStages();
    if (crc != LoadLE32(info.extra)) return resultFailure;
  } else {
    DestroyReadStages();
    if (!StoredCheckSumMatches(sum)) return resultFailure;
  }
  copy->Seek(0, FromBegin);
  memoryCopy_ = std::move(copy);
  return resultSuccess;
}

bool NAVIKArchive::StoredCheckSumMatches(const XorCheckSum& sum) {
  std::uint8_t stored[4];
  KMRFile::Seek64(-4, FromEnd);
  return KMRFile::GetLength64() >= 4 && KMRFile::Read(stored, 4) == 4 && std::memcmp(stored, sum.bytes, 4) == 0;
}

bool NAVIKArchive::BuildWriteStages(FILE_INFO& info, const char* password) {
  auto make = [] { return new NAVIKEncodeContext(NAVIKEncodeContext::defaultBufferSize); };
  auto toFile = [this, make](std::unique_ptr<NAVIKEncodeContext>& spare) {
    auto context = Unpark(spare, make);
    if (context != nullptr) context->SetSink(file_);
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
    case encCrypt32NavikN:
      break;
    default:
      return false;
  }
  writeFile_.reset(new SQARFileInterface(file_));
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

void NAVIKArchive::DestroyWriteStages() {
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

bool NAVIKArchive::FinishWrittenEntry(FILE_INFO& info) {
  if (!IsEncoding()) {
    info.size = KMRFile::GetLength64();
    return true;
  }
  bool written = true;
  if (writeCheck_ != nullptr) {
    // Every stage hands on what it holds before the one below it does.
    if (encoder_ != nullptr) written = encoder_->Flush() == resultSuccess;
    if (writeBits_ != nullptr) written = writeBits_->FlushBits() == resultSuccess && written;
    written = encipher_->Flush() == resultSuccess && written;
    StoreLE32(info.extra, writeCheck_->GetValue());
    DestroyWriteStages();
    if (!written) writeFailed_ = true;
    info.size = total_;
    return written;
  }
  // A's remaining output goes into B (or the file), so A is finished first.
  if (encodeA_ != nullptr) written = encodeA_->FinishNAVIKN() == resultSuccess;
  Park(encodeA_, parked_.encodeA);
  if (encodeB_ != nullptr) written = encodeB_->FinishBSHF() == resultSuccess && written;
  Park(encodeB_, parked_.encodeB);
  written = WriteUnderlying(checkSum_.bytes, 4) && written;
  if (!written) writeFailed_ = true;
  info.size = total_;
  return written;
}

QARFileObject* NAVIKArchive::OpenRelative(const char16_t* name, std::uint32_t) {
  if (directory_ == nullptr) return nullptr;
  FILE_INFO* info = directory_->Find(EString(name).GetString());
  if (info == nullptr) return nullptr;
  auto* copy = static_cast<KMRFile*>(KMRFile::Duplicate());
  if (copy == nullptr) return nullptr;
  if (openEntry_ != nullptr) copy->LeaveRecord();
  copy->Seek64(static_cast<std::int64_t>(info->offset), FromBegin);
  if (copy->EnterRecord(nullptr) == resultSuccess) return copy;
  delete copy;
  return nullptr;
}

bool NAVIKArchive::WriteList(const EDirectory& level) {
  if (EnterRecord(kDirEntryId) != resultSuccess) return false;
  std::uint8_t word[4];
  StoreLE32(word, level.GetCount());
  Write(word, 4);
  static const std::uint8_t noExtra[8] = {};
  for (std::uint32_t i = 0; i < level.GetCount(); ++i) {
    const FILE_INFO* info = level.GetEntry(i);
    std::uint8_t fixed[kFixedFields + 4];
    StoreLE64(fixed, info->size);
    StoreLE32(fixed + 8, info->attribute | entryNameUTF8);
    StoreLE32(fixed + 12, info->encodeType);
    StoreLE64(fixed + 16, info->offset);
    std::memcpy(fixed + 24, info->fileTime, 8);
    // The cipher types keep their check value and key word in exactly 8 bytes of extra
    // information, whatever the caller's list held, so the rewrite has the first one's length.
    bool cipher = (info->encodeType & kCrypt32Bit) != 0;
    StoreLE32(fixed + 32, cipher ? 8 : info->extraLength);
    Write(fixed, sizeof fixed);
    if (cipher) Write(info->extraLength >= 8 ? info->extra : noExtra, 8);
    else if (info->extraLength != 0) Write(info->extra, info->extraLength);
    if (info->name != nullptr) {
      EString utf8 = NameToUTF8(info->name);
      StoreLE32(word, utf8.GetLength() + 1);
      Write(word, 4);
      Write(utf8.GetText(), utf8.GetLength() + 1);
    } else {
      StoreLE32(word, 0);
      Write(word, 4);
    }
  }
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

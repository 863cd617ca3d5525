/*
 * Presents one resource of a PE image as a read-only file. OpenPEImageFile must come first: it
 * checks the headers, walks the resource tree in the source for the lowest data offset, and loads
 * everything before that offset as the head. OpenResource then searches type, name and language in
 * the head alone and sets the view, dataOffset_ and dataSize_. Read and Seek stay inside that view
 * and fetch the bytes from the source, which is borrowed and must outlive its use here.
 */
#include "system/EXEImageFileObject.h"

#include <cstring>
#include <vector>

#include "system/PELayout.h"
#include "text/EWideString.h"

QAR_IMPLEMENT_CLASS(EXEImageFileObject, "EXEImageFileObject", QARFileObject)

namespace {

using namespace peLayout;

const char textNotAnImage[] = "有効な PE イメージファイルではありません。";
const char textNoResourceSection[] = "リソースセクションがありません。";
const char textNoType[] = "リソースタイプが見つかりません。";
const char textNoName[] = "リソース識別子が見つかりません。";
const char textNoLanguage[] = "言語識別子が見つかりません。";
const char textBadDataEntry[] = "データエントリが不正です。";
const char textOutsideHead[] = "リソースデータが見つかりませんでした。";
const char textNotOpen[] = "OpenPEImageFile 関数でイメージファイルが開かれていません。";

// The fewest bytes from the PE signature on that the reader takes as an image.
constexpr std::uint32_t shortestHeaders = 228;

// Reads of the image through its source, each checked against the source's length first: a
// seek past the end must not grow a writable source, and the image cannot hold more.
class ImageReader {
 public:
  ImageReader(QARFileObject& source, std::uint32_t length) : source_(source), length_(length) {}

  // Testing the offset first keeps the subtraction from wrapping. With a length of 1000, 10 bytes
  // at 990 pass and 11 fail. A short read counts as failure.
  bool ReadAt(std::uint64_t offset, void* buffer, std::uint32_t bytes) {
    return offset <= length_ && bytes <= length_ - offset &&
           source_.Seek64(static_cast<std::int64_t>(offset), FromBegin) == offset &&
           source_.Read(buffer, bytes) == bytes;
  }
  bool Read(void* buffer, std::uint32_t bytes) {
    std::uint64_t at = source_.GetPosition64();
    return ReadAt(at, buffer, bytes);
  }
  // A resource directory: its 16-byte header and its entries, which count against the budget.
  bool ReadDirectory(std::uint64_t offset, std::vector<std::uint8_t>& directory) {
    directory.resize(directorySize);
    if (!ReadAt(offset, directory.data(), directorySize)) return false;
    // Both counts are 16 bits wide and are added in 32 bits. One named and two numbered entries
    // make 3, so with 8-byte entries the directory takes 16 + 3 * 8 = 40 bytes.
    std::uint32_t count = std::uint32_t{Le16(&directory[namedCountField])} + Le16(&directory[idCountField]);
    // The budget is shared by the whole walk and bounds both memory and time, even for a tree
    // whose entries point back to a directory above them. Running out ends the walk, whereas a
    // short read only fails this directory.
    if (count > budget_) {
      exhausted_ = true;
      return false;
    }
    budget_ -= count;
    directory.resize(directorySize + count * entrySize);
    return ReadAt(offset + directorySize, directory.data() + directorySize, count * entrySize);
  }
  bool Exhausted() const { return exhausted_; }
  std::uint32_t Length() const { return length_; }

 private:
  QARFileObject& source_;
  std::uint32_t length_;
  std::uint32_t budget_ = walkBudget;
  bool exhausted_ = false;
};

// Bounds-checked reading of the loaded head: every access of the lookup goes through it.
class HeadReader {
 public:
  HeadReader(const std::uint8_t* head, std::uint32_t size) : head_(head), size_(size) {}

  // Offsets come in as 64-bit sums, so adding 32-bit fields of the image cannot wrap round into
  // the head.
  bool Has(std::uint64_t offset, std::uint64_t bytes) const { return offset <= size_ && bytes <= size_ - offset; }
  bool U16(std::uint64_t offset, std::uint16_t& value) const {
    if (!Has(offset, 2)) return false;
    value = Le16(head_ + offset);
    return true;
  }
  bool U32(std::uint64_t offset, std::uint32_t& value) const {
    if (!Has(offset, 4)) return false;
    value = Le32(head_ + offset);
    return true;
  }

 private:
  const std::uint8_t* head_;
  std::uint32_t size_;
};

// The smallest file offset of any resource data block below the directory at the resource
// section's start (walked three levels deep); false when there is none.
bool FindFirstData(ImageReader& reader, std::uint32_t rawData, std::uint32_t virtualAddress, std::uint32_t& first) {
  // Starts above every acceptable offset, since a candidate must be strictly smaller; if it is
  // still there at the end, no data block was found.
  constexpr std::uint32_t none = 0x7FFFFFFF;
  std::uint32_t minimum = none;
  // Each level needs a buffer of its own, because the outer loops go on reading their directories
  // while the inner ones load new ones.
  std::vector<std::uint8_t> types, names, languages;
  // Entries of one level point below the section start with their low 31 bits.
  auto below = [&](const std::vector<std::uint8_t>& directory, std::size_t i) {
    // With the section at 0x400, a target of 0x80000018 loses its high bit and gives 0x418.
    return std::uint64_t{rawData} + (Le32(&directory[directorySize + i * entrySize + entryTargetField]) & ~highBit);
  };
  auto entries = [](const std::vector<std::uint8_t>& directory) {
    return (directory.size() - directorySize) / entrySize;
  };
  if (!reader.ReadDirectory(rawData, types)) return false;
  for (std::size_t t = 0; t < entries(types) && !reader.Exhausted(); ++t) {
    // A short read below the root skips that part of the tree.
    if (!reader.ReadDirectory(below(types, t), names)) continue;
    for (std::size_t n = 0; n < entries(names) && !reader.Exhausted(); ++n) {
      if (!reader.ReadDirectory(below(names, n), languages)) continue;
      // No budget test is needed at this level: it reads fixed-size data entries, not directories.
      for (std::size_t l = 0; l < entries(languages); ++l) {
        std::uint8_t data[dataEntrySize];
        if (!reader.ReadAt(below(languages, l), data, dataEntrySize)) continue;
        std::uint32_t rva = Le32(data);
        // An address below the section would wrap in the subtraction. For a section at address
        // 0x5000 and file offset 0x400, an rva of 0x5060 lies at 0x460.
        if (rva < virtualAddress) continue;
        // Only a block that starts within the file can bound the head.
        std::uint64_t offset = std::uint64_t{rawData} + (rva - virtualAddress);
        if (offset < minimum && offset <= reader.Length()) minimum = static_cast<std::uint32_t>(offset);
      }
    }
  }
  // Set on failure as well, so the caller may use it only when the result is true. A walk cut
  // short by the budget fails, because an unvisited block could lie lower.
  first = minimum;
  return minimum != none && !reader.Exhausted();
}

// Here missing means that the whole directory was scanned without a match, and outside that a
// needed read would leave the loaded head; Lookup turns them into different errors.
enum class Match { found, missing, outside };

// The key of one directory level: a text (in UTF-16) or a number.
struct Key {
  // Null selects the comparison by id. Otherwise the text is borrowed, and its owner must live
  // through the search.
  const char16_t* text;
  std::uint32_t length;
  std::uint32_t id;
};

// Scans the entries of the directory at `directory` in order for `key`; `entry` is the
// offset of the matching entry.
Match FindEntry(const HeadReader& head, std::uint64_t root, std::uint64_t directory, const Key& key,
                std::uint64_t& entry) {
  // The scan is linear, so it does not rely on the entries being sorted.
  std::uint16_t named = 0, ids = 0;
  if (!head.U16(directory + namedCountField, named) || !head.U16(directory + idCountField, ids)) return Match::outside;
  for (std::uint32_t i = 0; i < std::uint32_t{named} + ids; ++i) {
    std::uint64_t at = directory + directorySize + std::uint64_t{i} * entrySize;
    std::uint32_t name = 0;
    if (!head.U32(at, name)) return Match::outside;
    // A clear high bit marks a numeric name; a set one marks the offset, from the root, of a
    // string with a 16-bit length in front.
    if ((name & highBit) == 0) {
      if (key.text == nullptr && name == key.id) {
        entry = at;
        return Match::found;
      }
      continue;
    }
    std::uint64_t string = root + (name & ~highBit);
    std::uint16_t length = 0;
    // The string is checked even when a number is sought, so a named entry reaching outside the
    // head ends the search.
    if (!head.U16(string, length) || !head.Has(string + 2, std::uint64_t{length} * 2)) return Match::outside;
    if (key.text == nullptr || length != key.length) continue;
    bool equal = true;
    for (std::uint32_t k = 0; k < length && equal; ++k) {
      std::uint16_t unit = 0;
      // The range check above already covers this unit, so the result needs no test. The
      // comparison is exact, upper and lower case being different.
      head.U16(string + 2 + 2 * k, unit);
      equal = unit == key.text[k];
    }
    if (equal) {
      entry = at;
      return Match::found;
    }
  }
  return Match::missing;
}

// Follows the Windows convention that a pointer value of at most 0xFFFF is a number: 10 cast to a
// pointer means id 10, and null means id 0.
bool IsText(const char* key) { return reinterpret_cast<std::uintptr_t>(key) > 0xFFFF; }

}  // namespace

EXEImageFileObject::~EXEImageFileObject() { Close(); }

void EXEImageFileObject::Close() {
  head_ = HeapBuffer();
  headSize_ = sourceLength_ = resourceSection_ = 0;
  dataOffset_ = dataSize_ = position_ = 0;
  source_ = nullptr;
  mode_ = 0;
}

QARError EXEImageFileObject::OpenPEImageFile(QARFileObject* source) {
  Close();
  // Stays set when a later check fails, while head_ stays empty; OpenResource then reports a
  // missing resource section instead of an image that is not open.
  source_ = source;
  mode_ = openRead;
  const QARError notAnImage = QARErrorFromText(textNotAnImage);
  if (source == nullptr) return notAnImage;
  sourceLength_ = source->GetLength();

  ImageReader reader(*source, sourceLength_);
  std::uint8_t dos[dosHeaderSize];
  // The source must stand at its start when it is passed in: this reads from the current position,
  // while the offsets below count from 0.
  if (!reader.Read(dos, dosHeaderSize)) return notAnImage;
  std::uint64_t peOffset = Le32(dos + peOffsetField);
  if (sourceLength_ < peOffset + shortestHeaders) return notAnImage;
  std::uint8_t signature[peSignatureSize];
  if (!reader.ReadAt(peOffset, signature, peSignatureSize) || std::memcmp(signature, "PE\0\0", peSignatureSize) != 0)
    return notAnImage;
  std::uint8_t fileHeader[fileHeaderSize];
  if (!reader.Read(fileHeader, fileHeaderSize)) return notAnImage;
  std::uint16_t sections = Le16(fileHeader + sectionCountField);
  if (sections == 0) return notAnImage;
  // The optional header's size varies, so it is taken from the file header. With the signature at
  // 128 and an optional header of 224 bytes, the table starts at 128 + 4 + 20 + 224 = 376.
  std::uint64_t sectionTable = peOffset + peSignatureSize + fileHeaderSize + Le16(fileHeader + optionalHeaderSizeField);

  std::uint64_t resourceSection = 0;
  std::uint8_t section[sectionHeaderSize];
  // Stopping at the first match matters: section must still hold that header when its fields are
  // used after the loop. An offset of 0 can mean "not found" because the table lies behind the
  // headers.
  for (std::uint32_t i = 0; i < sections && resourceSection == 0; ++i) {
    std::uint64_t at = sectionTable + std::uint64_t{i} * sectionHeaderSize;
    if (!reader.ReadAt(at, section, sectionHeaderSize)) return notAnImage;
    // Comparing all 8 bytes, padding included, keeps a longer name such as .rsrc1 from matching.
    if (std::memcmp(section, ".rsrc\0\0\0", 8) == 0) resourceSection = at;
  }
  std::uint32_t first = 0;
  if (resourceSection == 0 ||
      !FindFirstData(reader, Le32(section + rawPointerField), Le32(section + virtualAddressField), first))
    return notAnImage;

  // The head: everything before the first resource byte, the headers and the directory with it.
  HeapBuffer head(first);
  if (head.get() == nullptr || !reader.ReadAt(0, head.get(), first)) return notAnImage;
  head_ = std::move(head);
  headSize_ = first;
  resourceSection_ = static_cast<std::uint32_t>(resourceSection);
  return resultSuccess;
}

QARError EXEImageFileObject::OpenResource(const char* type, const char* name, std::uint16_t language) {
  if (source_ == nullptr) return QARErrorFromText(textNotOpen);
  // Locals take the result, so a failed lookup leaves the earlier view and its position unchanged.
  std::uint32_t offset = 0, size = 0;
  QARError result = Lookup(type, name, language, offset, size);
  if (result != resultSuccess) return result;
  dataOffset_ = offset;
  dataSize_ = size;
  position_ = 0;
  source_->Seek64(offset, FromBegin);
  return resultSuccess;
}

QARError EXEImageFileObject::Lookup(const char* type, const char* name, std::uint16_t language, std::uint32_t& offset,
                                    std::uint32_t& size) const {
  if (head_.get() == nullptr || resourceSection_ == 0) return QARErrorFromText(textNoResourceSection);
  const QARError outside = QARErrorFromText(textOutsideHead);
  HeadReader head(static_cast<const std::uint8_t*>(head_.get()), headSize_);
  std::uint32_t virtualAddress = 0, rawSize = 0, rawData = 0;
  if (!head.U32(resourceSection_ + virtualAddressField, virtualAddress) ||
      !head.U32(resourceSection_ + rawSizeField, rawSize) || !head.U32(resourceSection_ + rawPointerField, rawData))
    return outside;
  const std::uint64_t root = rawData;

  // Walks one level: the entry of `key` in the directory at `directory`, and the offset that it
  // points to.
  auto level = [&](std::uint64_t directory, const char* keyText, std::uint32_t id, const char* missing,
                   std::uint64_t& next) -> QARError {
    // Owns the converted text that key points to, so it has to be declared outside the if block to
    // last through FindEntry.
    EWideString text;
    Key key{nullptr, 0, id};
    if (keyText != nullptr) {
      text = keyText;
      key = {text.GetText(), text.GetLength(), 0};
    }
    std::uint64_t entry = 0;
    std::uint32_t target = 0;
    switch (FindEntry(head, root, directory, key, entry)) {
      case Match::missing: return QARErrorFromText(missing);
      case Match::outside: return outside;
      case Match::found: break;
    }
    if (!head.U32(entry + entryTargetField, target)) return outside;
    next = root + (target & ~highBit);
    return resultSuccess;
  };
  auto textOf = [](const char* key) { return IsText(key) ? key : nullptr; };
  auto idOf = [](const char* key) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key)); };

  std::uint64_t names = 0, languages = 0, dataEntry = 0;
  if (QARError result = level(root, textOf(type), idOf(type), textNoType, names); result != resultSuccess)
    return result;
  if (QARError result = level(names, textOf(name), idOf(name), textNoName, languages); result != resultSuccess)
    return result;

  // Language 0 takes the first entry of the name, whatever its language.
  std::uint16_t named = 0, ids = 0;
  if (!head.U16(languages + namedCountField, named) || !head.U16(languages + idCountField, ids)) return outside;
  std::uint64_t chosen = 0;
  // An entry always lies behind its directory's header, so 0 is free to mean that none is chosen
  // yet.
  for (std::uint32_t i = 0; i < std::uint32_t{named} + ids && chosen == 0; ++i) {
    std::uint64_t at = languages + directorySize + std::uint64_t{i} * entrySize;
    std::uint32_t id = 0;
    if (!head.U32(at, id)) return outside;
    if (language == 0 || id == language) chosen = at;
  }
  if (chosen == 0) return QARErrorFromText(textNoLanguage);
  std::uint32_t target = 0, rva = 0, dataSize = 0;
  if (!head.U32(chosen + entryTargetField, target)) return outside;
  dataEntry = root + (target & ~highBit);
  if (!head.U32(dataEntry, rva) || !head.U32(dataEntry + dataSizeField, dataSize)) return outside;

  // The data must lie inside the section's bytes, and those inside the file.
  if (rva < virtualAddress || std::uint64_t{dataSize} + (rva - virtualAddress) > rawSize ||
      std::uint64_t{rawData} + (rva - virtualAddress) + dataSize > sourceLength_)
    return QARErrorFromText(textBadDataEntry);
  // The check above keeps this within the 32-bit source length. With rawData 0x400, virtualAddress
  // 0x5000, rva 0x5060 and size 0x20, the offset is 0x460 and the section needs at least 0x80 raw
  // bytes.
  offset = rawData + (rva - virtualAddress);
  size = dataSize;
  return resultSuccess;
}

QARFileObject* EXEImageFileObject::Duplicate() { return nullptr; }

std::uint32_t EXEImageFileObject::Read(void* buffer, std::uint32_t bytes) {
  if (!HasView()) return 0;
  // position_ never exceeds dataSize_, as Seek clamps it and a read is cut here, so the
  // subtraction cannot wrap. At 90 of 100, a request for 20 gets 10.
  std::uint32_t count = bytes < dataSize_ - position_ ? bytes : dataSize_ - position_;
  if (count == 0) return 0;
  // The source may have been moved by its other users since the last read.
  std::uint64_t at = std::uint64_t{dataOffset_} + position_;
  if (source_->Seek64(static_cast<std::int64_t>(at), FromBegin) != at) return 0;
  std::uint32_t read = source_->Read(buffer, count);
  position_ += read;
  return read;
}

std::uint32_t EXEImageFileObject::Write(const void*, std::uint32_t) { return 0; }

std::uint32_t EXEImageFileObject::GetLength() { return dataSize_; }

std::uint32_t EXEImageFileObject::Seek(std::int32_t distance, std::uint32_t origin) {
  if (!HasView()) return 0;
  // Computed in 64 bits so that the sum cannot overflow before it is clamped. In a view of 100
  // bytes, -30 from the end gives 70 and 500 from the start gives 100; an unknown origin counts
  // from the start.
  std::int64_t target = distance;
  if (origin == FromCurrent) target += position_;
  else if (origin == FromEnd) target += dataSize_;
  if (target < 0) target = 0;
  if (target > dataSize_) target = dataSize_;
  position_ = static_cast<std::uint32_t>(target);
  source_->Seek64(std::int64_t{dataOffset_} + position_, FromBegin);
  return position_;
}

std::uint32_t EXEImageFileObject::GetPosition() { return HasView() ? position_ : 0; }

QARError EXEImageFileObject::SetEndOfFile() { return resultFailure; }

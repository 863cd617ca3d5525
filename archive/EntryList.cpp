#include "archive/EntryList.h"

#include <cstring>
#include <new>
#include <string>

#include "archive/ByteOrder.h"
#include "runtime/HeapBuffer.h"
#include "runtime/QARHeap.h"
#include "text/CodeConv.h"
#include "text/EWideString.h"

QAR_IMPLEMENT_CLASS(NAVIKArchive::EFileName, "NAVIKArchive::EFileName", EString)

namespace {

// Size, attribute, encode type, offset and file time, then the extra length.
constexpr std::uint32_t fixedFields = 32;
// The smallest entry: the fixed fields and both length words.
constexpr std::uint32_t smallestEntry = fixedFields + 8;

// Bit shared by the two 32-bit cipher types (and no other), which always carry 8 bytes of
// extra information.
constexpr std::uint32_t crypt32Bit = 0x20000000;

// A name stored as UTF-8, in the system code page: through UTF-16, then with the OS
// conversion. False for bytes that are not well-formed UTF-8: such a name is damage, and
// decoding it loosely would name another file.
bool NameFromUTF8(const char* bytes, std::uint32_t length, EString& name) {
  EWideString wide;
  if (!UTF8ToUTF16Strict(bytes, length, wide)) return false;
  name = EString(wide);
  return true;
}

// Whether a name stored without the UTF-8 flag is text in the system code page: it survives
// the way to UTF-16 and back (bytes that do not convert come back as another character).
bool IsSystemText(const char* bytes, std::uint32_t length) {
  EString name(bytes, static_cast<std::int32_t>(length));
  return EString(EWideString(name.GetText())) == name;
}

std::string Hex(const char* bytes, std::uint32_t length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint32_t i = 0; i < length; ++i) {
    if (i != 0) text += ' ';
    text += digits[static_cast<unsigned char>(bytes[i]) >> 4];
    text += digits[static_cast<unsigned char>(bytes[i]) & 0x0F];
  }
  return text;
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

// ---- NAVIKArchive::EDirectory ----

bool NAVIKArchive::EDirectory::SetEntry(const FILE_INFO& info) {
  FILE_INFO* copy = info.Clone();
  return copy != nullptr && SetTagged(EFileName(copy->name), copy) >= 0;
}

FILE_INFO* NAVIKArchive::EDirectory::Find(const char* entryName) const {
  if (entryName == nullptr) return nullptr;
  EFileName tag(entryName);
  // Names equal without regard to ASCII case lie side by side; the first of them is found by
  // a search for the lowest index whose name is not below `entryName`.
  std::uint32_t low = 0, high = GetCount();
  while (low < high) {
    std::uint32_t middle = low + (high - low) / 2;
    if (CompareTags(GetAt(middle)->tag, tag) < 0) low = middle + 1;
    else high = middle;
  }
  FILE_INFO* only = nullptr;
  std::uint32_t alike = 0;
  for (std::uint32_t i = low; i < GetCount(); ++i) {
    Element* element = GetAt(i);
    if (CompareTags(element->tag, tag) != 0) break;
    if (element->tag == tag) return element->object;
    only = element->object;
    ++alike;
  }
  // Without an exact match, a name reaches an entry that differs only in ASCII case, but only
  // when there is one such entry: of two, neither is the one that was asked for.
  return alike == 1 ? only : nullptr;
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

// ---- the stored list ----

// Every field is read through the "DirEntry" record.
bool ReadEntryList(KMRFile& list, NAVIKArchive::EDirectory& level, std::string* refusedName) {
  std::uint8_t word[4];
  if (list.Read(word, 4) != 4) return false;
  std::uint32_t count = LoadLE32(word);
  auto left = [&list] { return list.KMRFile::GetLength64() - list.KMRFile::GetPosition64(); };
  if (count > left() / smallestEntry) return false;
  if (count != 0 && !level.AllocBuffer(count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t fixed[fixedFields + 4];
    if (list.Read(fixed, sizeof fixed) != sizeof fixed) return false;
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
      ok = info->extra != nullptr && list.Read(info->extra, extraLength) == extraLength;
    }
    std::uint32_t nameLength = 0;
    ok = ok && list.Read(word, 4) == 4 && (nameLength = LoadLE32(word)) <= left();
    if (ok && nameLength != 0) {
      HeapBuffer block(nameLength);
      auto* bytes = static_cast<char*>(block.get());
      ok = bytes != nullptr && list.Read(bytes, nameLength) == nameLength;
      // The name ends at its first zero byte; a name without one is damage.
      const void* end = ok ? std::memchr(bytes, 0, nameLength) : nullptr;
      ok = end != nullptr;
      if (ok) {
        auto length = static_cast<std::uint32_t>(static_cast<const char*>(end) - bytes);
        EString converted;
        bool utf8 = (info->attribute & entryNameUTF8) != 0;
        if (utf8 ? !NameFromUTF8(bytes, length, converted) : !IsSystemText(bytes, length)) {
          ok = false;
          if (refusedName != nullptr)
            *refusedName = "the name " + Hex(bytes, length) + " (hexadecimal) is not valid " +
                           (utf8 ? "UTF-8" : "text in the system code page");
        } else if (utf8) {
          ok = info->SetName(converted.GetText(), converted.GetLength());
        } else {
          ok = info->SetName(bytes, length);
        }
      }
    }
    if (!ok) {
      delete info;
      return false;
    }
    if (!level.Append(info)) return false;
  }
  return true;
}

void WriteEntryList(KMRFile& list, const NAVIKArchive::EDirectory& level) {
  std::uint8_t word[4];
  StoreLE32(word, level.GetCount());
  list.Write(word, 4);
  static const std::uint8_t noExtra[8] = {};
  for (std::uint32_t i = 0; i < level.GetCount(); ++i) {
    const FILE_INFO* info = level.GetEntry(i);
    std::uint8_t fixed[fixedFields + 4];
    StoreLE64(fixed, info->size);
    StoreLE32(fixed + 8, info->attribute | entryNameUTF8);
    StoreLE32(fixed + 12, info->encodeType);
    StoreLE64(fixed + 16, info->offset);
    std::memcpy(fixed + 24, info->fileTime, 8);
    // The cipher types keep their check value and key word in exactly 8 bytes of extra
    // information, a delta its check value in 4, whatever the caller's list held, so the
    // rewrite has the first one's length.
    const std::uint32_t fixedExtra = StoredExtraLength(*info);
    StoreLE32(fixed + 32, fixedExtra);
    list.Write(fixed, sizeof fixed);
    if (fixedExtra != info->extraLength) list.Write(info->extraLength >= fixedExtra ? info->extra : noExtra, fixedExtra);
    else if (info->extraLength != 0) list.Write(info->extra, info->extraLength);
    if (info->name != nullptr) {
      EString utf8 = NameToUTF8(info->name);
      StoreLE32(word, utf8.GetLength() + 1);
      list.Write(word, 4);
      list.Write(utf8.GetText(), utf8.GetLength() + 1);
    } else {
      StoreLE32(word, 0);
      list.Write(word, 4);
    }
  }
}

std::uint32_t StoredExtraLength(const FILE_INFO& info) {
  if ((info.encodeType & crypt32Bit) != 0) return 8;
  return info.encodeType == encDelta ? 4 : info.extraLength;
}

bool IsStorableName(const char* name) {
  EString stored = NameToUTF8(name);
  EString back;
  return NameFromUTF8(stored.GetText(), stored.GetLength(), back) && back == EString(name);
}

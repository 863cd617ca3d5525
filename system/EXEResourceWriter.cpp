/*
 * Replaces and adds resources in a 64-bit Windows executable held in memory. Load checks the image
 * and lists its resources in a sorted map, where an entry either refers to bytes of the loaded
 * image or owns new bytes given through SetResource. Build then parses the unchanged image again,
 * lays out a complete resource section, decides where it can go, copies the sections, and corrects
 * the headers, file offsets and checksum. Its steps run in a fixed order because each fills in a
 * part of the Placement or output that the next one reads. Save writes a built image through a
 * temporary file, and BuildVersionResource separately produces the bytes of a version resource.
 */
#include "system/EXEResourceWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/File.h"
#include "system/ERawFile.h"
#include "system/PELayout.h"
#include "system/TemporaryFile.h"
#include "text/CodeConv.h"

namespace {

using namespace peLayout;

// Parse accepts this optional header magic alone. The 32-bit one below is recognised just to give
// a clearer message, since the field offsets used here are those of the 64-bit header.
constexpr std::uint16_t pe32PlusMagic = 0x20B;
constexpr std::uint16_t pe32Magic = 0x10B;
// PlanPlacement takes this flag as the sign that a section behind the resources may move, provided
// that no data directory points into it.
constexpr std::uint32_t discardable = 0x02000000;
constexpr std::uint32_t initializedData = 0x00000040;
constexpr std::uint32_t readable = 0x40000000;
// Offsets inside the resource section have 31 bits, and the image's sizes 32.
constexpr std::uint64_t largestSection = 0x7FFFFFFF;

// Data directories by index.
constexpr std::uint32_t resourceDirectory = 2;
// Unlike the other directories, this one holds a file offset and not an address in the loaded
// image. That is why PlanPlacement leaves it out of its address checks and CheckSignature compares
// it with file positions.
constexpr std::uint32_t certificateDirectory = 4;
constexpr std::uint32_t relocationDirectory = 5;
constexpr std::uint32_t debugDirectory = 6;

// Stores the low 16 bits, least significant byte first, and drops anything above them. Put32
// relies on this when it passes its whole value for the lower half.
void Put16(std::uint8_t* bytes, std::uint32_t value) {
  bytes[0] = static_cast<std::uint8_t>(value);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* bytes, std::uint32_t value) {
  Put16(bytes, value);
  Put16(bytes + 2, value >> 16);
}

// Rounds up to a multiple of `alignment`, which must be a power of two: 0x1234 at 0x200 gives
// 0x1433 & ~0x1FF = 0x1400. Both arguments have 64 bits, so the mask keeps the upper half and sums
// of 32-bit sizes do not wrap.
std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// A power of two has a single bit set, so subtracting 1 clears it and sets those below: 0x1000 &
// 0xFFF is 0, while 0x600 & 0x5FF leaves 0x400. Zero is excluded because AlignUp would turn any
// value into 0 with it.
bool IsPowerOfTwo(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// A section header in decoded form. The same type describes the old table in Layout and the new
// one in Placement, so an entry of the new table may carry new places while `index` still leads to
// its original header.
struct Section {
  std::string name;  // the 8 name bytes up to the first 0
  std::uint32_t virtualSize = 0;
  std::uint32_t virtualAddress = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t rawPointer = 0;
  std::uint32_t characteristics = 0;
  // RewriteHeaders copies the original header through this index, which keeps the fields that are
  // not decoded here.
  int index = -1;  // in the loaded image's section table; -1 for a new section

  // The address range the loader gives the section.
  std::uint64_t Span() const { return virtualSize != 0 ? virtualSize : rawSize; }
  // The first comparison guards the unsigned subtraction against wrapping. A section with a span
  // of 0 holds no address.
  bool HoldsAddress(std::uint64_t rva) const { return rva >= virtualAddress && rva - virtualAddress < Span(); }
  std::string Quoted() const { return "\"" + name + "\""; }
};

struct Directory {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
};

// The PE checksum: the 16-bit one's complement sum of the file, its own field counted as 0,
// plus the file's length.
std::uint32_t ImageCheckSum(const std::vector<std::uint8_t>& bytes, std::size_t field) {
  // A 64-bit sum takes the words of a file of up to 4 GB without overflow, so the carries can be
  // folded back once, after the loop.
  std::uint64_t sum = 0;
  auto byteAt = [&](std::size_t i) -> std::uint64_t {
    return i < bytes.size() && (i < field || i >= field + 4) ? bytes[i] : 0;
  };
  // Words are little-endian, and an odd last byte counts as a word with a high byte of 0. Away
  // from the checksum field, the bytes 01 02 03 give 0x0201 + 0x0003 = 0x0204, and the length 3
  // makes the result 0x0207.
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    // Most words lie away from the field and the end: read them directly.
    if (i + 1 < bytes.size() && (i + 2 <= field || i >= field + 4)) sum += Le16(&bytes[i]);
    else sum += byteAt(i) | byteAt(i + 1) << 8;
  }
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  // The length is added after the folding, so the result may need more than 16 bits.
  return static_cast<std::uint32_t>(sum + bytes.size());
}

}  // namespace

// What Load checks and Build relies on: where the headers, the directories and the sections are.
struct EXEResourceWriter::Layout {
  std::uint32_t fileHeader = 0;  // the COFF header after "PE\0\0"
  std::uint32_t optionalHeader = 0;
  std::uint32_t sectionTable = 0;
  // The lower of the count the header states and the number of entries that fit in the optional
  // header, so that DirectoryAt stays inside the header.
  std::uint32_t directoryCount = 0;
  std::uint32_t sectionAlignment = 0;
  std::uint32_t fileAlignment = 0;
  std::uint32_t sizeOfHeaders = 0;
  std::uint64_t imageBase = 0;
  std::vector<Section> sections;  // in table order, which is address order
  int resource = -1;              // the ".rsrc" section, -1 for none
  std::uint32_t dataEnd = 0;      // the end of the last section's bytes: what follows is the overlay

  // An index past the table gives an empty directory. Callers therefore treat a missing entry and
  // one of size 0 alike, by testing `size`.
  Directory DirectoryAt(const std::vector<std::uint8_t>& image, std::uint32_t index) const {
    if (index >= directoryCount) return {};
    const std::uint8_t* at = &image[optionalHeader + directoriesField + index * dataDirectorySize];
    return {Le32(at), Le32(at + 4)};
  }
  // The file offset of `size` bytes at `rva`, when a section holds them in the file.
  bool FileOffset(std::uint64_t rva, std::uint64_t size, std::uint32_t& offset) const {
    // The whole range must lie within the raw bytes of one section; the part of a section that
    // exists in memory alone has no file offset. With a section at address 0x3000, raw pointer
    // 0x800 and raw size 0x200, 0x20 bytes at 0x3010 are found at 0x810.
    for (const Section& section : sections) {
      if (rva < section.virtualAddress || rva - section.virtualAddress + size > section.rawSize) continue;
      offset = static_cast<std::uint32_t>(section.rawPointer + (rva - section.virtualAddress));
      return true;
    }
    return false;
  }

  // Fills the layout from the headers, checking each offset before anything is read through it.
  // The order matters: each check makes the next read possible. A failure can leave the layout
  // partly filled, so callers must drop it then.
  Status Parse(const std::vector<std::uint8_t>& image) {
    const std::uint64_t length = image.size();
    if (length < dosHeaderSize || image[0] != 'M' || image[1] != 'Z')
      return Status::Failure("not an executable image (no MZ header)");
    // From here on, a position within the file fits in 32 bits, which the narrowing casts below
    // depend on.
    if (length > std::numeric_limits<std::uint32_t>::max()) return Status::Failure("the image is larger than 4 GB");
    // Kept in 64 bits so that a header offset near 4 GB cannot wrap in the sum below and pass the
    // length check.
    std::uint64_t pe = Le32(&image[peOffsetField]);
    if (pe + peSignatureSize + fileHeaderSize > length)
      return Status::Failure("the image is truncated: its PE header lies beyond the end of the file");
    if (std::memcmp(&image[pe], "PE\0\0", 4) != 0) return Status::Failure("not a PE image (no PE signature)");
    fileHeader = static_cast<std::uint32_t>(pe + peSignatureSize);
    optionalHeader = fileHeader + fileHeaderSize;
    std::uint32_t optionalSize = Le16(&image[fileHeader + optionalHeaderSizeField]);
    if (optionalHeader + std::uint64_t{optionalSize} > length)
      return Status::Failure("the image is truncated: its optional header lies beyond the end of the file");
    // An optional header shorter than 2 bytes has no magic to read; the 0 used instead is refused
    // below as not PE32+.
    std::uint16_t magic = optionalSize >= 2 ? Le16(&image[optionalHeader]) : 0;
    if (magic == pe32Magic) return Status::Failure("a 32-bit image (PE32), not a 64-bit one (PE32+)");
    if (magic != pe32PlusMagic || optionalSize < directoriesField)
      return Status::Failure("not a PE32+ image (no 64-bit optional header)");
    const std::uint8_t* optional = &image[optionalHeader];
    directoryCount = std::min<std::uint32_t>(Le32(optional + directoryCountField),
                                             (optionalSize - directoriesField) / dataDirectorySize);
    sectionAlignment = Le32(optional + sectionAlignmentField);
    fileAlignment = Le32(optional + fileAlignmentField);
    sizeOfHeaders = Le32(optional + sizeOfHeadersField);
    imageBase = Le32(optional + imageBaseField) | std::uint64_t{Le32(optional + imageBaseField + 4)} << 32;
    // The alignments must be powers of two for AlignUp to work.
    if (!IsPowerOfTwo(sectionAlignment) || !IsPowerOfTwo(fileAlignment) || fileAlignment > sectionAlignment ||
        sectionAlignment > 1u << 28)
      return Status::Failure("the image's section or file alignment is invalid");
    // RewriteHeaders writes the resource entry in every image it completes, so the slot must exist
    // even when the image has no resources yet.
    if (directoryCount <= resourceDirectory) return Status::Failure("the image has no resource data directory");

    sectionTable = optionalHeader + optionalSize;
    std::uint32_t count = Le16(&image[fileHeader + sectionCountField]);
    if (count == 0) return Status::Failure("the image has no sections");
    std::uint64_t tableEnd = sectionTable + std::uint64_t{count} * sectionHeaderSize;
    if (tableEnd > length) return Status::Failure("the section table lies outside the file");
    // The table must lie inside the headers, because the bytes before the first section are copied
    // as one piece and the table is then rewritten in place.
    if (tableEnd > sizeOfHeaders || sizeOfHeaders > length)
      return Status::Failure("the section table lies outside the image's headers");

    sections.clear();
    resource = -1;
    // When no section has bytes in the file, everything after the headers counts as overlay.
    dataEnd = sizeOfHeaders;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* at = &image[sectionTable + i * sectionHeaderSize];
      Section section;
      // A name that fills all 8 bytes has no terminating 0, hence the bounded length.
      section.name.assign(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), 8));
      section.virtualSize = Le32(at + virtualSizeField);
      section.virtualAddress = Le32(at + virtualAddressField);
      section.rawSize = Le32(at + rawSizeField);
      section.rawPointer = Le32(at + rawPointerField);
      section.characteristics = Le32(at + characteristicsField);
      section.index = static_cast<int>(i);
      // A section without raw bytes, such as one for zeroed data, has no meaningful file position.
      // Its raw pointer is neither checked here nor used later.
      if (section.rawSize != 0) {
        if (std::uint64_t{section.rawPointer} + section.rawSize > length)
          return Status::Failure("the image is truncated: section " + section.Quoted() + " ends beyond the end of the file");
        if (section.rawPointer < sizeOfHeaders)
          return Status::Failure("the bytes of section " + section.Quoted() + " overlap the image's headers");
        dataEnd = std::max(dataEnd, section.rawPointer + section.rawSize);
      }
      // Each section must start at or after the end of the one before it. This makes the last
      // table entry the highest in memory, which CopySections and RewriteHeaders use to find the
      // next free address and the image's size.
      if (!sections.empty()) {
        const Section& previous = sections.back();
        if (section.virtualAddress < previous.virtualAddress + previous.Span())
          return Status::Failure("the sections " + previous.Quoted() + " and " + section.Quoted() +
                                 " are not in address order or overlap");
      }
      if (section.virtualAddress + section.Span() > std::numeric_limits<std::uint32_t>::max())
        return Status::Failure("section " + section.Quoted() + " ends beyond 4 GB");
      // The name exactly, all 8 bytes: the installer's reader finds its resources so, in the
      // first section of that name, which a second one would hide once the first moves.
      if (std::memcmp(at, ".rsrc\0\0\0", 8) == 0) {
        if (resource >= 0) return Status::Failure("the image has two sections named \".rsrc\"");
        resource = static_cast<int>(i);
      }
      sections.push_back(section);
    }
    // Each section's bytes are its own: a rewritten section must not write over another.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    // The table is sorted by address, and file positions may follow another order, so the file
    // ranges are gathered and sorted on their own.
    for (const Section& section : sections)
      if (section.rawSize != 0) ranges.emplace_back(section.rawPointer, section.rawPointer + section.rawSize);
    std::sort(ranges.begin(), ranges.end());
    // After sorting by start, an overlap anywhere also shows up between two neighbours, so
    // comparing adjacent ranges is enough.
    for (std::size_t i = 1; i < ranges.size(); ++i)
      if (ranges[i].first < ranges[i - 1].second) return Status::Failure("the bytes of two sections overlap in the file");
    Directory resources = DirectoryAt(image, resourceDirectory);
    // ReadResources takes offset 0 of the section as the root directory. This check makes that
    // true whenever the header declares a directory.
    if (resources.size != 0 && (resource < 0 || resources.address != sections[resource].virtualAddress))
      return Status::Failure("the resource directory does not start a \".rsrc\" section");
    return {};
  }
};

// Orders keys as a resource directory must list them: names before numbers, names by their UTF-16
// units, numbers ascending. Types "ABC", 3 and 10 come in that order. BuildResourceSection walks
// the map and writes the entries as they come, so a change here changes the directories' order
// too.
bool EXEResourceWriter::Key::operator<(const Key& other) const {
  auto less = [](const EXEResourceId& a, const EXEResourceId& b) {
    if (a.name.empty() != b.name.empty()) return !a.name.empty();
    return a.name.empty() ? a.number < b.number : a.name < b.name;
  };
  if (less(type, other.type)) return true;
  if (less(other.type, type)) return false;
  if (less(name, other.name)) return true;
  if (less(other.name, name)) return false;
  return language < other.language;
}

// Takes over the image and replaces whatever was loaded or set before. After a failure the writer
// is empty, and a later Build fails at the MZ check. The layout is not kept, since Build parses
// the image again.
Status EXEResourceWriter::Load(std::vector<std::uint8_t> image) {
  image_ = std::move(image);
  resources_.clear();
  Layout layout;
  Status status = layout.Parse(image_);
  if (status.IsOk()) status = ReadResources(layout);
  if (status.Failed()) {
    image_.clear();
    resources_.clear();
  }
  return status;
}

Status EXEResourceWriter::Load(const char* path) {
  ERawFile file;
  if (file.Open(path, openRead) != resultSuccess) return Status::Failure(std::string("cannot open ") + path);
  std::uint64_t length = file.GetLength64();
  // Checked before the buffer is allocated, and needed for the 32-bit count passed to Read.
  if (length > std::numeric_limits<std::uint32_t>::max())
    return Status::Failure(std::string(path) + " is larger than 4 GB: not an executable image");
  std::vector<std::uint8_t> image(static_cast<std::size_t>(length));
  // An empty file skips the read and is refused by Parse for its missing header.
  if (length != 0 && file.Read(image.data(), static_cast<std::uint32_t>(length)) != length)
    return Status::Failure(std::string("cannot read ") + path);
  return Load(std::move(image));
}

// Walks the three levels of the resource tree (type, name, language) and adds one map entry per
// data entry. The resource bytes are not copied: an entry records their offset in `image_`, so
// that buffer must stay unchanged while entries refer to it.
Status EXEResourceWriter::ReadResources(const Layout& layout) {
  if (layout.resource < 0) return {};
  const Section& section = layout.sections[layout.resource];
  // A section with neither bytes nor a declared directory means no resources. If a directory is
  // declared but the section has no bytes, the walk goes on with a limit of 0 and reports damage.
  if (section.rawSize == 0 && layout.DirectoryAt(image_, resourceDirectory).size == 0) return {};
  const std::uint8_t* base = image_.data() + section.rawPointer;
  const std::uint64_t limit = section.rawSize;
  const Status damaged = Status::Failure("the resource directory is damaged");
  // One allowance of entries for the whole tree. Directory offsets come from the image and may
  // lead back to an earlier directory or to a shared one, and without a common limit a small image
  // could unfold into a huge number of entries.
  std::uint32_t budget = walkBudget;

  // One directory: its entries, each a name or number and the offset it points to.
  struct Item {
    EXEResourceId id;
    std::uint32_t target;
  };
  auto readDirectory = [&](std::uint64_t offset, bool namesAllowed, std::vector<Item>& items) -> bool {
    // Offsets in the tree are relative to the section's start, and each range is tested in 64 bits
    // against the section's raw size before it is read.
    if (offset + directorySize > limit) return false;
    std::uint32_t count = std::uint32_t{Le16(base + offset + namedCountField)} + Le16(base + offset + idCountField);
    if (count > budget || offset + directorySize + std::uint64_t{count} * entrySize > limit) return false;
    budget -= count;
    items.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* entry = base + offset + directorySize + i * entrySize;
      Item item{{}, Le32(entry + entryTargetField)};
      std::uint32_t name = Le32(entry);
      // The high bit marks a text name, and the other 31 bits give the offset of its string:
      // 0x80000120 refers to a 16-bit unit count at 0x120, with the units from 0x122 on.
      if ((name & highBit) != 0) {
        std::uint64_t at = name & ~highBit;
        if (!namesAllowed || at + 2 > limit) return false;
        std::uint32_t units = Le16(base + at);
        // An empty text is refused because an empty `name` in an EXEResourceId means that the
        // number applies.
        if (units == 0 || at + 2 + std::uint64_t{units} * 2 > limit) return false;
        for (std::uint32_t k = 0; k < units; ++k) item.id.name.push_back(static_cast<char16_t>(Le16(base + at + 2 + 2 * k)));
      } else {
        // Numeric ids have 16 bits; a larger value would be cut by the cast below and could match
        // another resource.
        if (name > 0xFFFF) return false;
        item.id.number = static_cast<std::uint16_t>(name);
      }
      items.push_back(std::move(item));
    }
    return true;
  };

  std::vector<Item> types, names, languages;
  if (!readDirectory(0, true, types)) return damaged;
  for (const Item& type : types) {
    // At the two upper levels a target must have the high bit set, which marks a further
    // directory. At the language level it must be clear, since the target is then a data entry.
    if ((type.target & highBit) == 0 || !readDirectory(type.target & ~highBit, true, names)) return damaged;
    for (const Item& name : names) {
      if ((name.target & highBit) == 0 || !readDirectory(name.target & ~highBit, false, languages)) return damaged;
      for (const Item& language : languages) {
        std::uint64_t at = language.target;
        if ((language.target & highBit) != 0 || at + dataEntrySize > limit) return damaged;
        Entry entry;
        // Unlike the offsets above, a data entry holds an address in the loaded image. It is
        // translated through the section table, so the data may also lie in another section.
        std::uint32_t rva = Le32(base + at);
        entry.size = Le32(base + at + dataSizeField);
        entry.codePage = Le32(base + at + codePageField);
        if (entry.size != 0 && !layout.FileOffset(rva, entry.size, entry.offset))
          return Status::Failure("the data of a resource lies outside the file");
        // Of two entries for one resource, Windows may find either; the first is kept.
        resources_.emplace(Key{type.id, name.id, language.id.number}, std::move(entry));
      }
    }
  }
  return {};
}

// Adds the resource, or replaces one with the same type, name and language. Empty data gives a
// resource of size 0 and does not remove it. Nothing can fail here: limits on size and name length
// are reported by Build.
void EXEResourceWriter::SetResource(const EXEResourceId& type, const EXEResourceId& name, std::uint16_t language,
                                    std::vector<std::uint8_t> data) {
  Entry& entry = resources_[Key{type, name, language}];
  // Resetting the entry first drops the old offset and code page of a resource that came from the
  // image.
  entry = Entry{};
  entry.data = std::move(data);
  entry.owned = true;
  // The size is capped one above the limit, so that data too long for 32 bits cannot turn into a
  // small size and is still refused by BuildResourceSection.
  entry.size = static_cast<std::uint32_t>(std::min<std::size_t>(entry.data.size(), largestSection + 1));
}

// Works in two passes: the first measures every part and fixes where it starts, the second writes
// with one running offset per part. Both must count strings, alignment and shared data alike, or
// the parts would run into each other. The offsets of the data entries go to `dataEntries`,
// because the section's address is not known yet.
Status EXEResourceWriter::BuildResourceSection(std::vector<std::uint8_t>& section,
                                               std::vector<std::uint32_t>& dataEntries) const {
  // The tree: types, their names, and the names' languages, in the map's (the directories') order.
  struct Name {
    const EXEResourceId* id;
    std::vector<std::pair<std::uint16_t, const Entry*>> languages;
  };
  struct Type {
    const EXEResourceId* id;
    std::vector<Name> names;
  };
  std::vector<Type> types;
  for (const auto& [key, entry] : resources_) {
    if (key.type.name.size() > 0xFFFF || key.name.name.size() > 0xFFFF)
      return Status::Failure("a resource name is longer than 65535 units");
    // The map keeps equal types together, and equal names within a type, so comparing with the
    // last group is enough to decide whether a new one starts.
    if (types.empty() || types.back().id->name != key.type.name || types.back().id->number != key.type.number)
      types.push_back({&key.type, {}});
    std::vector<Name>& names = types.back().names;
    if (names.empty() || names.back().id->name != key.name.name || names.back().id->number != key.name.number)
      names.push_back({&key.name, {}});
    names.back().languages.emplace_back(key.language, &entry);
  }

  // Directories first (root, the types' name directories, the names' language directories),
  // then the data entries, the name strings and the data: a reader that holds everything
  // before the first data byte holds the whole directory.
  std::uint64_t size = directorySize + types.size() * entrySize;
  std::uint64_t strings = 0, resources = 0;
  auto stringSize = [](const EXEResourceId* id) -> std::uint64_t { return id->name.empty() ? 0 : 2 + 2 * id->name.size(); };
  for (const Type& type : types) {
    size += directorySize + type.names.size() * entrySize;
    strings += stringSize(type.id);
    for (const Name& name : type.names) {
      size += directorySize + name.languages.size() * entrySize;
      strings += stringSize(name.id);
      resources += name.languages.size();
    }
  }
  // With the format's 16-byte directories, 8-byte entries and 16-byte data entries, a single
  // resource with numeric ids takes three directories of 24 bytes. Its data entry then lies at 72
  // and its data starts at 88, which is already a multiple of 8.
  const std::uint64_t firstDataEntry = size;
  const std::uint64_t firstString = firstDataEntry + resources * dataEntrySize;
  std::uint64_t dataStart = AlignUp(firstString + strings, 8);
  // Resources that share bytes of the loaded image share them in the new section too.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> shared;
  std::uint64_t end = dataStart;
  // Counts bytes that several loaded entries share once, by their offset and size. Owned data is
  // counted each time, even when equal. The test inside the loop stops the sum as soon as it
  // passes the limit.
  for (const auto& [key, entry] : resources_) {
    if (!entry.owned && shared.count({entry.offset, entry.size}) != 0) continue;
    if (!entry.owned) shared[{entry.offset, entry.size}] = 0;
    end = AlignUp(end + entry.size, 8);
    if (end > largestSection || entry.data.size() > largestSection)
      return Status::Failure("the resources are too large for an image (2 GB at most)");
  }

  // Filling with zeros also sets the padding and the directory fields that are not written below.
  section.assign(static_cast<std::size_t>(end), 0);
  dataEntries.clear();
  std::uint8_t* bytes = section.data();
  std::uint32_t nextDirectory = 0, nextDataEntry = static_cast<std::uint32_t>(firstDataEntry);
  std::uint32_t nextString = static_cast<std::uint32_t>(firstString), nextData = static_cast<std::uint32_t>(dataStart);
  // Writes a directory header for `named` names and `numbered` ids; returns its offset.
  auto directory = [&](std::size_t named, std::size_t numbered) {
    // Reserves room for the header and all its entries, which the caller fills in afterwards. The
    // order of the calls therefore decides the order of the directories in the section.
    std::uint32_t at = nextDirectory;
    Put16(bytes + at + namedCountField, static_cast<std::uint32_t>(named));
    Put16(bytes + at + idCountField, static_cast<std::uint32_t>(numbered));
    nextDirectory += directorySize + static_cast<std::uint32_t>((named + numbered) * entrySize);
    return at;
  };
  // Gives the first field of a directory entry: the number itself, or the string's offset with the
  // high bit set. For a text it also writes the string and moves `nextString` on, so it must be
  // called once per entry.
  auto nameField = [&](const EXEResourceId* id) {
    if (id->name.empty()) return std::uint32_t{id->number};
    std::uint32_t at = nextString;
    Put16(bytes + at, static_cast<std::uint32_t>(id->name.size()));
    for (std::size_t k = 0; k < id->name.size(); ++k) Put16(bytes + at + 2 + 2 * k, id->name[k]);
    nextString += static_cast<std::uint32_t>(stringSize(id));
    return at | highBit;
  };
  auto namedCount = [](const auto& list) {
    return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [](const auto& item) { return !item.id->name.empty(); }));
  };

  // The root and all name directories are reserved before the first language directory, which puts
  // the levels one after another. `nameDirectories` keeps the offsets for the second loop, which
  // fills in their entries.
  std::uint32_t root = directory(namedCount(types), types.size() - namedCount(types));
  std::vector<std::uint32_t> nameDirectories;
  for (std::size_t t = 0; t < types.size(); ++t) {
    std::uint32_t names = directory(namedCount(types[t].names), types[t].names.size() - namedCount(types[t].names));
    nameDirectories.push_back(names);
    Put32(bytes + root + directorySize + t * entrySize, nameField(types[t].id));
    Put32(bytes + root + directorySize + t * entrySize + entryTargetField, names | highBit);
  }
  for (std::size_t t = 0; t < types.size(); ++t) {
    for (std::size_t n = 0; n < types[t].names.size(); ++n) {
      const Name& name = types[t].names[n];
      // Languages are plain numbers, so this directory has no named entries.
      std::uint32_t languages = directory(0, name.languages.size());
      std::uint8_t* entry = bytes + nameDirectories[t] + directorySize + n * entrySize;
      Put32(entry, nameField(name.id));
      Put32(entry + entryTargetField, languages | highBit);
      for (std::size_t l = 0; l < name.languages.size(); ++l) {
        const auto& [language, resource] = name.languages[l];
        std::uint32_t dataEntry = nextDataEntry;
        nextDataEntry += dataEntrySize;
        Put32(bytes + languages + directorySize + l * entrySize, language);
        Put32(bytes + languages + directorySize + l * entrySize + entryTargetField, dataEntry);
        std::uint32_t at = 0;
        // For loaded bytes the measuring pass has already made an entry with offset 0, which here
        // means not yet written. No data can really lie at 0, since the root directory does. The
        // first user copies the bytes and records the offset, and later ones reuse it.
        auto known = resource->owned ? shared.end() : shared.find({resource->offset, resource->size});
        if (known != shared.end() && known->second != 0) {
          at = known->second;
        } else {
          at = nextData;
          const std::uint8_t* source = resource->owned ? resource->data.data() : image_.data() + resource->offset;
          if (resource->size != 0) std::memcpy(bytes + at, source, resource->size);
          // Must round exactly as the measuring pass does, so that the last resource ends within
          // the buffer.
          nextData = static_cast<std::uint32_t>(AlignUp(std::uint64_t{nextData} + resource->size, 8));
          if (known != shared.end()) known->second = at;
        }
        Put32(bytes + dataEntry, at);  // made an address by the caller, which places the section
        Put32(bytes + dataEntry + dataSizeField, resource->size);
        Put32(bytes + dataEntry + codePageField, resource->codePage);
        dataEntries.push_back(dataEntry);
      }
    }
  }
  return {};
}

// Where the new image puts everything. The plan decides which sections keep their places; the
// copy completes it with the new section table and how far the overlay moved.
struct EXEResourceWriter::Placement {
  std::uint64_t overlayEnd = 0;  // the end of what follows the sections and stays (a signature goes)
  std::size_t first = 0;         // the resources' place in the section table; its end for a new section
  bool inPlace = false;          // the resources fit the old section's bytes and addresses
  std::vector<Section> moved;    // the sections that followed the resources, moving down into their addresses
  std::uint64_t cut = 0;         // the bytes before it keep their places: the headers, the sections before
  std::vector<Section> table;    // the new section table
  // Signed, because the overlay moves towards the start when the new resources take less room than
  // the old ones.
  std::int64_t overlayShift = 0;

  // A section that does not stay in place is added last to the table, behind those that moved
  // down.
  const Section& Resources() const { return inPlace ? table[first] : table.back(); }

  // Where an address of the old image lies in the new one; false for one inside the old resources.
  bool MapAddress(const Layout& layout, std::uint32_t rva, std::uint32_t& mapped) const {
    // With no old resource section, `first` is the end of the table and must not be used as an
    // index, hence the test of `resource`.
    if (layout.resource >= 0 && layout.sections[first].HoldsAddress(rva)) return false;
    mapped = rva;
    // The distance from the section's start is kept: if a section moves from 0x9000 to 0x5000,
    // address 0x9010 becomes 0x5010. Addresses in other sections stay as they are.
    for (std::size_t i = 0; i < moved.size(); ++i)
      if (moved[i].HoldsAddress(rva)) mapped = rva - moved[i].virtualAddress + table[first + i].virtualAddress;
    return true;
  }
  // Where a file offset of the old image lies in the new one; false for one in bytes that go.
  bool MapOffset(const Layout& layout, std::uint32_t offset, std::uint32_t& mapped) const {
    mapped = offset;
    // When the resources stay in place, nothing in the file moves. Otherwise the bytes before the
    // cut are the ones copied to the same offsets.
    if (inPlace || offset < cut) return true;
    // With the overlay moved from 0x6000 to 0x6400, the shift is 0x400 and offset 0x6010 becomes
    // 0x6410.
    if (offset >= layout.dataEnd) {
      mapped = static_cast<std::uint32_t>(offset + overlayShift);
      return offset <= overlayEnd;
    }
    // Between the cut and the overlay, only bytes of moved sections survive. Offsets into the old
    // resources or into gaps between sections have no new place.
    for (std::size_t i = 0; i < moved.size(); ++i)
      if (moved[i].rawSize != 0 && offset >= moved[i].rawPointer && offset - moved[i].rawPointer < moved[i].rawSize) {
        mapped = offset - moved[i].rawPointer + table[first + i].rawPointer;
        return true;
      }
    return false;
  }
};

// Refuses a signed image unless the caller agrees to lose the signature, and sets where the kept
// part of the file ends.
Status EXEResourceWriter::CheckSignature(const Layout& layout, bool dropSignature, Placement& placement) const {
  // The certificate table lies in the file's last bytes, outside every section, and signs
  // everything else: a new image breaks it.
  placement.overlayEnd = image_.size();
  Directory certificate = layout.DirectoryAt(image_, certificateDirectory);
  if (certificate.size == 0) return {};
  if (!dropSignature)
    return Status::Failure("the image is signed (it carries a certificate table); writing it breaks the "
                           "signature: drop the signature, write, then sign again");
  // The signature is removed by ending the copy where it starts. That works only if it is the last
  // thing in the file and lies behind the sections; otherwise other bytes would go with it.
  if (certificate.address < layout.dataEnd || std::uint64_t{certificate.address} + certificate.size != image_.size())
    return Status::Failure("the image's certificate table does not end the file");
  placement.overlayEnd = certificate.address;
  return {};
}

// Decides between the old place and the end of the image and refuses images where neither is
// possible. It changes `placement` alone and writes no output, so a refusal costs no copying.
Status EXEResourceWriter::PlanPlacement(const Layout& layout, std::uint64_t sectionSize, Placement& placement) const {
  const std::vector<Section>& sections = layout.sections;
  const int resource = layout.resource;
  // The resources stay in place when they fit the old section's bytes and addresses; else the
  // section goes to the end of the image, and the sections that followed it move down into its
  // addresses. Only sections that nothing refers to by address can move: the base relocations
  // (found through their directory, which is updated) and discardable sections that no
  // directory points into (debugging information).
  const std::size_t first = resource >= 0 ? static_cast<std::size_t>(resource) : sections.size();
  // For an image without resources this is one past the last section, so every section counts as
  // coming before the resources and none has to move.
  placement.first = first;
  // A resource section that is last in the table takes the other path even if the new data would
  // fit. As nothing follows it, it keeps its address and gets a raw size that suits the new data.
  if (resource >= 0 && first + 1 < sections.size()) {
    const Section& old = sections[first];
    std::uint64_t span = sections[first + 1].virtualAddress - old.virtualAddress;
    // With 0x800 raw bytes and the next section 0x1000 further on, 0x600 bytes stay in place,
    // while 0x900 exceed the raw bytes and must be placed at the end.
    placement.inPlace = sectionSize <= old.rawSize && AlignUp(sectionSize, layout.sectionAlignment) <= span;
  }
  if (!placement.inPlace)
    placement.moved.assign(sections.begin() + static_cast<std::ptrdiff_t>(first) + (resource >= 0 ? 1 : 0),
                           sections.end());
  const Directory relocations = layout.DirectoryAt(image_, relocationDirectory);
  for (std::uint32_t d = 0; d < layout.directoryCount; ++d) {
    Directory entry = layout.DirectoryAt(image_, d);
    // The certificate entry holds a file offset, and the resource entry is rewritten anyway.
    // Neither may take part in these address comparisons.
    if (d == certificateDirectory || d == resourceDirectory || entry.size == 0) continue;
    // This applies even when the section stays in place, because its bytes are cleared and written
    // anew, which would destroy anything else kept there.
    if (resource >= 0 && sections[first].HoldsAddress(entry.address))
      return Status::Failure("data directory " + std::to_string(d) + " lies inside the resource section");
    for (const Section& follower : placement.moved) {
      if (follower.HoldsAddress(entry.address) && d != relocationDirectory)
        return Status::Failure("section " + follower.Quoted() + " follows the resources and is referred to by the "
                               "program (data directory " + std::to_string(d) + "): it cannot be moved");
    }
  }
  // A section that code or data may refer to by address must not move, since such references are
  // not corrected. Hence the two exceptions: the relocations' section, and sections marked as
  // discardable.
  for (const Section& follower : placement.moved) {
    bool holdsRelocations = relocations.size != 0 && follower.HoldsAddress(relocations.address);
    if (!holdsRelocations && (follower.characteristics & discardable) == 0)
      return Status::Failure("section " + follower.Quoted() + " follows the resources and the program may refer to "
                             "it by address: it cannot be moved");
  }

  // Starts at the end of all sections, the right value for an image without resources. Otherwise
  // it drops to the first byte of the resources or of a section behind them.
  placement.cut = layout.dataEnd;
  if (!placement.inPlace) {
    for (std::size_t i = first; i < sections.size(); ++i)
      if (sections[i].rawSize != 0) placement.cut = std::min<std::uint64_t>(placement.cut, sections[i].rawPointer);
    // Sections before the resources in the table are kept by copying the bytes up to the cut. One
    // that reaches beyond it in the file would be lost, so such an image is refused.
    for (std::size_t i = 0; i < first; ++i)
      if (sections[i].rawSize != 0 && sections[i].rawPointer + std::uint64_t{sections[i].rawSize} > placement.cut)
        return Status::Failure("the sections' bytes are not in address order: section " + sections[i].Quoted() +
                               " lies after the resources in the file");
  }
  return {};
}

// Writes the sections and the overlay to `out` and completes the new table, but leaves the
// resource bytes as zeros and the headers as they were. RewriteHeaders fills in both.
Status EXEResourceWriter::CopySections(const Layout& layout, std::uint64_t sectionSize, Placement& placement,
                                       std::vector<std::uint8_t>& out) const {
  const std::vector<Section>& sections = layout.sections;
  const std::size_t first = placement.first;
  const std::uint32_t sectionAlignment = layout.sectionAlignment, fileAlignment = layout.fileAlignment;
  std::vector<Section>& table = placement.table;
  table.assign(sections.begin(), sections.begin() + static_cast<std::ptrdiff_t>(first));
  Section resources =
      layout.resource >= 0 ? sections[first] : Section{".rsrc", 0, 0, 0, 0, initializedData | readable, -1};
  if (placement.inPlace) {
    out.assign(image_.begin(), image_.begin() + static_cast<std::ptrdiff_t>(placement.overlayEnd));
    // Clears the whole old section, so that nothing of the former resources remains behind a
    // shorter new one.
    std::fill(out.begin() + resources.rawPointer, out.begin() + resources.rawPointer + resources.rawSize, 0);
    // With an alignment of 0x1000 and the next section 0x2000 further on, a size of 0x1800 rounds
    // to 0x2000 and is used as it is. A size of 0x800 would end at 0x1000 and leave a gap, so the
    // virtual size becomes 0x2000.
    std::uint64_t span = sections[first + 1].virtualAddress - resources.virtualAddress;
    // The loader wants each section to end where the next begins.
    resources.virtualSize = static_cast<std::uint32_t>(AlignUp(sectionSize, sectionAlignment) == span ? sectionSize : span);
    table.push_back(resources);
    table.insert(table.end(), sections.begin() + static_cast<std::ptrdiff_t>(first) + 1, sections.end());
    return {};
  }
  out.assign(image_.begin(), image_.begin() + static_cast<std::ptrdiff_t>(placement.cut));
  // The first address to give out is that of the old resources, which the following sections move
  // into, or else the first free one behind the last section.
  std::uint64_t nextAddress = layout.resource >= 0
                                  ? resources.virtualAddress
                                  : AlignUp(sections.back().virtualAddress + sections.back().Span(), sectionAlignment);
  // Addresses and file positions advance separately, each with its own alignment. A section
  // without raw bytes takes addresses but adds nothing to the file.
  for (Section follower : placement.moved) {
    const Section old = follower;
    follower.virtualAddress = static_cast<std::uint32_t>(nextAddress);
    nextAddress = AlignUp(nextAddress + follower.Span(), sectionAlignment);
    if (follower.rawSize != 0) {
      out.resize(static_cast<std::size_t>(AlignUp(out.size(), fileAlignment)));
      follower.rawPointer = static_cast<std::uint32_t>(out.size());
      // The bytes come from the old image at the old position, while `follower` already carries
      // the new one.
      out.insert(out.end(), image_.begin() + old.rawPointer, image_.begin() + old.rawPointer + old.rawSize);
    }
    table.push_back(follower);
  }
  resources.virtualAddress = static_cast<std::uint32_t>(nextAddress);
  resources.virtualSize = static_cast<std::uint32_t>(sectionSize);
  out.resize(static_cast<std::size_t>(AlignUp(out.size(), fileAlignment)));
  resources.rawPointer = static_cast<std::uint32_t>(out.size());
  // The raw size is rounded up to the file alignment, whereas the virtual size above stays exact.
  resources.rawSize = static_cast<std::uint32_t>(AlignUp(sectionSize, fileAlignment));
  out.resize(out.size() + resources.rawSize);
  table.push_back(resources);
  // Measured before the overlay is appended, when the size of `out` is the overlay's new start.
  placement.overlayShift = static_cast<std::int64_t>(out.size()) - layout.dataEnd;
  out.insert(out.end(), image_.begin() + layout.dataEnd,
             image_.begin() + static_cast<std::ptrdiff_t>(placement.overlayEnd));
  // The casts above may already have cut values that are too large, but the failure returned here
  // keeps them from being used. The resource section has the highest address, so testing its end
  // covers the moved sections too.
  if (nextAddress + sectionSize > std::numeric_limits<std::uint32_t>::max() ||
      out.size() > std::numeric_limits<std::uint32_t>::max())
    return Status::Failure("the image would be larger than 4 GB");
  return {};
}

// Brings the copied headers into line with the new table and puts the resource bytes in place. It
// changes `section` as well: the offsets in its data entries become addresses, so the buffer
// cannot be placed a second time.
Status EXEResourceWriter::RewriteHeaders(const Layout& layout, const Placement& placement,
                                         std::vector<std::uint8_t>& section,
                                         const std::vector<std::uint32_t>& dataEntries,
                                         std::vector<std::uint8_t>& out) const {
  const std::vector<Section>& sections = layout.sections;
  const std::vector<Section>& table = placement.table;
  // The section table, its count and the image's size. A new section's header takes unused
  // room after the table, within the headers and before the first section's bytes.
  if (layout.resource < 0) {
    std::uint64_t room = layout.sizeOfHeaders;
    for (const Section& s : sections)
      if (s.rawSize != 0) room = std::min<std::uint64_t>(room, s.rawPointer);
    // The slot right behind the table must lie before all section bytes and hold zeros only,
    // because some images keep other data there. The zeros also serve as the fields that are not
    // written for a new header.
    const std::uint64_t slot = layout.sectionTable + sections.size() * std::uint64_t{sectionHeaderSize};
    if (slot + sectionHeaderSize > room ||
        std::any_of(&out[slot], &out[slot] + sectionHeaderSize, [](std::uint8_t b) { return b != 0; }))
      return Status::Failure("the image's headers have no free room for a resource section");
  }
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Each section keeps its header but for its places; a new one gets a name and its kind.
    std::uint8_t* at = &out[layout.sectionTable + i * sectionHeaderSize];
    // The original header is read from `image_` and not from `out`: when sections move up in the
    // table, an earlier round of this loop has already overwritten its neighbour there.
    if (table[i].index >= 0) {
      std::memcpy(at, &image_[layout.sectionTable + table[i].index * sectionHeaderSize], sectionHeaderSize);
    } else {
      std::memcpy(at, table[i].name.data(), table[i].name.size());
      Put32(at + characteristicsField, table[i].characteristics);
    }
    Put32(at + virtualSizeField, table[i].virtualSize);
    Put32(at + virtualAddressField, table[i].virtualAddress);
    Put32(at + rawSizeField, table[i].rawSize);
    Put32(at + rawPointerField, table[i].rawPointer);
  }
  Put16(&out[layout.fileHeader + sectionCountField], static_cast<std::uint32_t>(table.size()));
  std::uint8_t* optional = &out[layout.optionalHeader];
  const Section& last = table.back();
  // The loader expects the image size as a multiple of the section alignment, reaching to the end
  // of the highest section.
  Put32(optional + sizeOfImageField,
        static_cast<std::uint32_t>(AlignUp(last.virtualAddress + last.Span(), layout.sectionAlignment)));
  const Section& placed = placement.Resources();
  if ((placed.characteristics & initializedData) != 0) {
    // What the resource section grew in the file: the sections that moved down behind it keep their sizes.
    std::int64_t grown =
        std::int64_t{placed.rawSize} - (layout.resource >= 0 ? sections[placement.first].rawSize : 0);
    // A raw size that goes from 0x800 to 0xC00 adds 0x400, and a shrinking one subtracts. The sum
    // is signed and then limited to 32 bits, so a header with too small a total does not wrap
    // around.
    std::int64_t initialized = std::int64_t{Le32(optional + sizeOfInitializedDataField)} + grown;
    Put32(optional + sizeOfInitializedDataField, static_cast<std::uint32_t>(std::clamp<std::int64_t>(initialized, 0, 0xFFFFFFFF)));
  }

  // The resources, placed: their data entries get addresses.
  for (std::uint32_t dataEntry : dataEntries) Put32(&section[dataEntry], Le32(&section[dataEntry]) + placed.virtualAddress);
  // The bytes fit because the section either was found to fit its old raw size or got one rounded
  // up from its own.
  std::memcpy(&out[placed.rawPointer], section.data(), section.size());
  auto setDirectory = [&](std::uint32_t index, std::uint32_t address, std::uint32_t size) {
    Put32(optional + directoriesField + index * dataDirectorySize, address);
    Put32(optional + directoriesField + index * dataDirectorySize + 4, size);
  };
  setDirectory(resourceDirectory, placed.virtualAddress, static_cast<std::uint32_t>(section.size()));
  // An image with a certificate table gets this far only if the caller chose to drop it. Its bytes
  // are no longer in the output, so the entry must not point to them.
  if (layout.DirectoryAt(image_, certificateDirectory).size != 0) setDirectory(certificateDirectory, 0, 0);
  if (Directory relocations = layout.DirectoryAt(image_, relocationDirectory); relocations.size != 0) {
    // The mapping cannot fail here, as PlanPlacement has refused images whose relocations lie
    // inside the resource section. The size stays the same because the section moved as a whole.
    std::uint32_t address = 0;
    placement.MapAddress(layout, relocations.address, address);
    setDirectory(relocationDirectory, address, relocations.size);
  }
  return {};
}

// Corrects values that hold positions in the file and that moving sections or the overlay would
// leave pointing at the wrong bytes. It needs the finished table and overlay shift from
// CopySections.
Status EXEResourceWriter::MoveFileOffsets(const Layout& layout, const Placement& placement,
                                          std::vector<std::uint8_t>& out) const {
  // File offsets that point past the cut: the COFF symbol table and the debug data.
  std::uint32_t symbols = Le32(&image_[layout.fileHeader + symbolTableField]);
  // Zero means that the image has no symbol table, and must stay 0.
  if (symbols != 0) {
    std::uint32_t mapped = 0;
    if (!placement.MapOffset(layout, symbols, mapped))
      return Status::Failure("the image's symbol table lies where it cannot be kept");
    Put32(&out[layout.fileHeader + symbolTableField], mapped);
  }
  Directory debug = layout.DirectoryAt(image_, debugDirectory);
  std::uint32_t debugAt = 0, debugOut = 0;
  if (debug.size == 0 || !layout.FileOffset(debug.address, debug.size, debugAt) ||
      !placement.MapOffset(layout, debugAt, debugOut))
    return {};
  // Entries are read at their old position and written at the new one. A remainder shorter than a
  // whole entry is left alone.
  for (std::uint32_t i = 0; i + debugEntrySize <= debug.size; i += debugEntrySize) {
    std::uint32_t address = Le32(&image_[debugAt + i + debugAddressField]);
    std::uint32_t pointer = Le32(&image_[debugAt + i + debugPointerField]);
    // Each entry names its data twice, by address and by file offset, and either may be 0 when it
    // is not used. The two are mapped separately, since debug data may lie in the overlay, where
    // it has no address.
    if ((address != 0 && !placement.MapAddress(layout, address, address)) ||
        (pointer != 0 && !placement.MapOffset(layout, pointer, pointer)))
      return Status::Failure("the image's debug data lies where it cannot be kept");
    Put32(&out[debugOut + i + debugAddressField], address);
    Put32(&out[debugOut + i + debugPointerField], pointer);
  }
  return {};
}

// Leaves the loaded image and the resources untouched, so it can be called again after further
// changes. `image` is assigned in the last step and keeps its old content on failure.
Status EXEResourceWriter::Build(std::vector<std::uint8_t>& image, bool dropSignature) const {
  Layout layout;
  if (Status parsed = layout.Parse(image_); parsed.Failed()) return parsed;
  Placement placement;
  if (Status signature = CheckSignature(layout, dropSignature, placement); signature.Failed()) return signature;
  std::vector<std::uint8_t> section;
  std::vector<std::uint32_t> dataEntries;
  if (Status built = BuildResourceSection(section, dataEntries); built.Failed()) return built;
  if (Status planned = PlanPlacement(layout, section.size(), placement); planned.Failed()) return planned;
  std::vector<std::uint8_t> out;
  if (Status copied = CopySections(layout, section.size(), placement, out); copied.Failed()) return copied;
  if (Status rewritten = RewriteHeaders(layout, placement, section, dataEntries, out); rewritten.Failed())
    return rewritten;
  if (Status moved = MoveFileOffsets(layout, placement, out); moved.Failed()) return moved;
  // The checksum covers the whole output, so it must come after every other change. Its own field
  // counts as 0, which makes the old value there harmless.
  const std::size_t checkSum = layout.optionalHeader + checkSumField;
  Put32(&out[checkSum], ImageCheckSum(out, checkSum));
  image = std::move(out);
  return {};
}

// The image is built completely in memory before any file is opened, so a refused image leaves
// nothing on disk.
Status EXEResourceWriter::Save(const char* path, bool dropSignature) const {
  std::vector<std::uint8_t> image;
  if (Status built = Build(image, dropSignature); built.Failed()) return built;
  std::string target(path);
  // The temporary file goes into the target's own directory, so that the final move stays within
  // one directory.
  TemporaryFile output(platform::DirectoryOf(target).c_str());
  if (Status opened = output.Open(); opened.Failed()) return opened;
  // The size fits in 32 bits, as Build gives no image above 4 GB. A short write returns before the
  // move and so before the target is touched.
  if (output.File().Write(image.data(), static_cast<std::uint32_t>(image.size())) != image.size())
    return Status::Failure("writing " + target + " failed");
  return output.MoveOver(target.c_str());
}

namespace {

// One block of a version resource: a key, a value and child blocks, each child on a 4-byte
// boundary.
struct VersionBlock {
  std::u16string key;
  std::vector<std::uint8_t> value;
  std::uint16_t valueLength = 0;  // bytes for binary values, units with the final 0 for texts
  std::uint16_t type = 1;         // 1: text or a block of blocks, 0: binary
  std::vector<VersionBlock> children;

  // Appends the block and its children to `out`, reserving the three 16-bit header fields first
  // and filling them in once the length is known. Alignment is counted from the start of `out`, so
  // the root block must begin at offset 0 or another multiple of 4.
  void Append(std::vector<std::uint8_t>& out) const {
    std::size_t start = out.size();
    out.resize(start + 6);
    for (char16_t unit : key) out.insert(out.end(), {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)});
    // The key's terminating 0 comes before the padding: "CompanyName" takes 6 + 22 + 2 = 30 bytes,
    // so its value starts at 32.
    out.insert(out.end(), {0, 0});
    out.resize(static_cast<std::size_t>(AlignUp(out.size(), 4)));
    out.insert(out.end(), value.begin(), value.end());
    // Padding goes before each child and not after the last one. It counts towards this block's
    // length, but not towards that of the child before it.
    for (const VersionBlock& child : children) {
      out.resize(static_cast<std::size_t>(AlignUp(out.size(), 4)));
      child.Append(out);
    }
    Put16(&out[start], static_cast<std::uint32_t>(out.size() - start));
    Put16(&out[start + 2], valueLength);
    Put16(&out[start + 4], type);
  }
};

// Makes a text block from UTF-8 text, with the value stored as little-endian UTF-16 and a final 0.
VersionBlock TextValue(const char16_t* key, const std::string& text) {
  // The first conversion only supplies the number of units for the buffer, which the second one
  // then fills.
  std::u16string units(UTF8ToUTF16(nullptr, text.data(), static_cast<std::int32_t>(text.size()), 0), u'\0');
  UTF8ToUTF16(units.data(), text.data(), static_cast<std::int32_t>(text.size()), static_cast<std::uint32_t>(units.size()));
  units.push_back(u'\0');
  // The length counts units and includes the final 0: "abc" gives 4, although the value takes 8
  // bytes.
  VersionBlock block{key, {}, static_cast<std::uint16_t>(std::min<std::size_t>(units.size(), 0xFFFF)), 1, {}};
  for (char16_t unit : units) block.value.insert(block.value.end(), {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)});
  return block;
}

// "1.2.3.4" as the two 32-bit halves of a fixed version; 0 unless the text is one to four
// dotted numbers up to 65535.
void ParseVersion(const std::string& text, std::uint32_t& high, std::uint32_t& low) {
  // Parts that are not given stay 0, so "1.2" counts as 1.2.0.0.
  std::uint32_t parts[4] = {};
  std::size_t count = 0, start = 0;
  // Set before any check, so each early return leaves both halves at 0 and never a half-read
  // version.
  high = low = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Refuses a fifth number, empty parts as in "1..2", and anything but digits. The limit of five
    // digits also keeps std::stoul within its range, so it cannot throw; 65536 still gets through
    // here and is refused below.
    if (count == 4 || part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos)
      return;
    std::uint32_t number = static_cast<std::uint32_t>(std::stoul(part));
    if (number > 0xFFFF) return;
    parts[count++] = number;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  high = parts[0] << 16 | parts[1];
  low = parts[2] << 16 | parts[3];
}

}  // namespace

// Builds the tree of version blocks and returns its bytes, ready to be passed to SetResource as
// data. A version text that is not purely numeric still appears as text, while the numeric fields
// become 0.
std::vector<std::uint8_t> BuildVersionResource(const std::string& productName, const std::string& productVersion,
                                               const std::string& fileDescription, const std::string& companyName) {
  constexpr std::uint32_t fixedSignature = 0xFEEF04BD;
  constexpr std::uint32_t fixedStructVersion = 0x00010000;
  constexpr std::uint32_t flagsMask = 0x3F;
  constexpr std::uint32_t windowsNT32 = 0x00040004;
  constexpr std::uint32_t application = 1;
  std::uint32_t high = 0, low = 0;
  ParseVersion(productVersion, high, low);
  // The fixed part has 13 fields of 4 bytes. The first ten are set from the list below, and the
  // last three stay 0.
  std::vector<std::uint8_t> fixed(52, 0);
  // The version pair appears twice, once for the file and once for the product, both taken from
  // `productVersion`.
  const std::uint32_t fields[] = {fixedSignature, fixedStructVersion, high, low, high, low, flagsMask, 0, windowsNT32, application};
  for (std::size_t i = 0; i < std::size(fields); ++i) Put32(&fixed[i * 4], fields[i]);

  // Texts left empty are left out, as a resource script would.
  VersionBlock table{u"041104B0", {}, 0, 1, {}};
  const std::pair<const char16_t*, const std::string*> texts[] = {
      {u"CompanyName", &companyName},         {u"FileDescription", &fileDescription},
      {u"FileVersion", &productVersion},      {u"ProductName", &productName},
      {u"ProductVersion", &productVersion},
  };
  for (const auto& [key, text] : texts)
    if (!text->empty()) table.children.push_back(TextValue(key, *text));
  // The one translation: Japanese (0x0411) in Unicode (code page 1200).
  VersionBlock translation{u"Translation", {0x11, 0x04, 0xB0, 0x04}, 4, 0, {}};
  // The string table's key "041104B0" spells in hexadecimal the same language and code page that
  // the translation value holds as two little-endian 16-bit numbers. Readers use the value to form
  // the key, so the two must be changed together.
  VersionBlock root{u"VS_VERSION_INFO", std::move(fixed), 52, 0,
                    {VersionBlock{u"StringFileInfo", {}, 0, 1, {std::move(table)}},
                     VersionBlock{u"VarFileInfo", {}, 0, 1, {std::move(translation)}}}};
  std::vector<std::uint8_t> out;
  root.Append(out);
  return out;
}

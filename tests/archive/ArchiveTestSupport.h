#pragma once
// Shared pieces of the archive tests: containers built byte by byte, memory files loaded with
// them, and a file that stops accepting bytes.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "system/EMemoryFile.h"

namespace archivetest {

using Bytes = std::vector<std::uint8_t>;

// Little-endian bytes put together field by field.
class ByteBuilder {
 public:
  ByteBuilder& U16(std::uint16_t v) { return Put(v, 2); }
  ByteBuilder& U32(std::uint32_t v) { return Put(v, 4); }
  ByteBuilder& U64(std::uint64_t v) { return Put(v, 8); }
  ByteBuilder& Text(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  ByteBuilder& Raw(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  // A record: its 8-character id, the length of `data` (or `length` when given), the data.
  ByteBuilder& Record(const char* id, const Bytes& data, std::uint64_t length = ~0ull - 1) {
    Text(std::string(id, 8));
    U64(length == ~0ull - 1 ? data.size() : length);
    return Raw(data);
  }
  const Bytes& Get() const { return bytes_; }
  std::size_t Size() const { return bytes_.size(); }

 private:
  ByteBuilder& Put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes bytes_;
};

// A 64-byte container header with the given reserved word and magic.
inline Bytes ContainerHeader(std::uint32_t reserved = 0, const std::string& magic = std::string("Telvo\x1a\0\0", 8)) {
  ByteBuilder b;
  b.Text(magic).U32(0x02000400).U32(reserved).Text(std::string(32, '\0')).U64(0).U64(0);
  return b.Get();
}

// One "DirEntry" list entry.
struct Entry {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint32_t attribute = 0x01000000;
  std::uint32_t encodeType = 0;
  Bytes extra;
};

inline Bytes DirEntryData(const std::vector<Entry>& entries) {
  ByteBuilder b;
  b.U32(static_cast<std::uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    b.U64(e.size).U32(e.attribute).U32(e.encodeType).U64(e.offset).U64(0);
    b.U32(static_cast<std::uint32_t>(e.extra.size())).Raw(e.extra);
    b.U32(static_cast<std::uint32_t>(e.name.size() + 1)).Text(e.name).Text(std::string(1, '\0'));
  }
  return b.Get();
}

// The body of an Item that points into its level's own data, where the list comes first (a file
// there is one byte long).
inline constexpr std::size_t levelList = static_cast<std::size_t>(-1);

// One entry of a level built by LevelData: a file or directory whose record is the level's
// stored body number `body`, or lies `inside` bytes into that body's record (head included).
struct Item {
  std::string name;
  bool directory = false;
  std::size_t body = 0;
  std::uint64_t inside = 0;
};

// The data of a level's record: its "DirEntry" list of `items`, then one "filedata" record per
// body (a file's content, or a directory's own LevelData). Entries may share or overlap records,
// as no writer makes them.
inline Bytes LevelData(const std::vector<Item>& items, const std::vector<Bytes>& bodies) {
  std::vector<Entry> entries;
  for (const Item& item : items)
    entries.push_back({item.name, item.directory ? 0 : item.body == levelList ? 1 : bodies[item.body].size(), 0,
                       0x01000000u | (item.directory ? 0x10u : 0u)});
  std::vector<std::uint64_t> at;
  std::uint64_t position = 16 + DirEntryData(entries).size();
  for (const Bytes& body : bodies) {
    at.push_back(position);
    position += 16 + body.size();
  }
  for (std::size_t i = 0; i < items.size(); ++i) 
    entries[i].offset = (items[i].body == levelList ? 0 : at[items[i].body]) + items[i].inside;
  ByteBuilder level;
  level.Record("DirEntry", DirEntryData(entries));
  for (const Bytes& body : bodies) level.Record("filedata", body);
  return level.Get();
}

// An archive whose root level holds `rootData`.
inline Bytes ArchiveOf(const Bytes& rootData) { return ByteBuilder().Raw(ContainerHeader()).Raw(rootData).Get(); }

// `depth` levels, each holding the directories "a" and "b" that share one record: the level
// below. The innermost holds the file "f". A few kilobytes that name 2^depth paths to "f".
inline Bytes SharedLevels(int depth) {
  Bytes level = LevelData({{"f"}}, {Bytes{'x'}});
  for (int i = 0; i < depth; ++i) level = LevelData({{"a", true, 0}, {"b", true, 0}}, {level});
  return ArchiveOf(level);
}

inline void Load(EMemoryFile& file, const Bytes& bytes) {
  file.Create(static_cast<std::uint32_t>(bytes.size()));
  file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  file.Seek(0, FromBegin);
}

inline Bytes Contents(EMemoryFile& file) {
  const std::uint8_t* p = file.GetBuffer();
  return p != nullptr ? Bytes(p, p + file.GetLength()) : Bytes();
}

inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A memory file that accepts only `limit` bytes in all; later writes fall short.
class ShortWriteFile : public EMemoryFile {
 public:
  explicit ShortWriteFile(std::uint32_t limit) : limit_(limit) { Create(0); }
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override {
    std::uint32_t n = bytes < limit_ ? bytes : limit_;
    limit_ -= n;
    return n != 0 ? EMemoryFile::Write(buffer, n) : 0;
  }

 private:
  std::uint32_t limit_;
};

}  // namespace archivetest

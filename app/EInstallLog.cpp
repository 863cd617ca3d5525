#include "app/EInstallLog.h"

#include <algorithm>
#include <string>
#include <vector>

#include "codec/stream/CRC32.h"
#include "runtime/QARFileObject.h"
#include "text/AsciiUnits.h"
#include "text/CodeConv.h"
#include "text/EStreamBuffer.h"

namespace {

// Whether a value holds a doubled backslash past its start (a network path's leading "\\" is
// its own): the escape form's way of writing one backslash.
bool HoldsDoubledBackslash(const EWideString& value) {
  for (std::int32_t at = value.Find(u'\\', 1); at >= 0; at = value.Find(u'\\', static_cast<std::uint32_t>(at) + 1))
    if (value.GetAt(static_cast<std::uint32_t>(at) + 1) == u'\\') return true;
  return false;
}

bool AnyValueHoldsDoubledBackslash(const EDescription& element) {
  const EWStrTagArray<EWideString>& attributes = element.GetAttributes();
  for (std::uint32_t i = 0; i < attributes.GetCount(); ++i)
    if (HoldsDoubledBackslash(*attributes.GetAt(i)->object)) return true;
  for (std::uint32_t i = 0; i < element.GetChildCount(); ++i)
    if (AnyValueHoldsDoubledBackslash(*element.GetChildAt(i))) return true;
  return false;
}

// The hash of a name with ASCII case folded, up to its terminator, as CompareNoCase sees it;
// it is taken a unit at a time, so that every beginning of a path has its hash on the way.
constexpr std::uint64_t emptyNameHash = 14695981039346656037ull;
std::uint64_t FoldedNameHash(std::uint64_t hash, char16_t unit) { return (hash ^ FoldCase(unit)) * 1099511628211ull; }
std::uint64_t FoldedNameHash(const char16_t* name) {
  std::uint64_t hash = emptyNameHash;
  for (; name != nullptr && *name != 0; ++name) hash = FoldedNameHash(hash, *name);
  return hash;
}

// The "path" attribute's text, empty when there is none, without a copy.
const char16_t* PathOf(const EDescription& element, const EWideString& pathName) {
  const EWideString* path = element.GetAttributes().GetTagged(pathName);
  return path != nullptr ? path->GetText() : u"";
}

bool IsFileNamed(EDescription& element, const char16_t* name) {
  return element.GetTag().Compare(u"file") == 0 &&
         CompareNoCase(element.GetAttrString(u"path", nullptr).GetText(), name) == 0;
}

// Whether the bytes begin, after a byte-order mark, with "<?xml" in 8-bit units or in UTF-16.
bool StartsWithDeclaration(const std::string& bytes) {
  using namespace std::string_literals;
  for (const std::string& mark : {""s, "\xEF\xBB\xBF"s, "\xFF\xFE"s, "\xFE\xFF"s})
    for (const std::string& declaration : {"<?xml"s, "<\0?\0x\0m\0l\0"s, "\0<\0?\0x\0m\0l"s})
      if (bytes.compare(0, mark.size() + declaration.size(), mark + declaration) == 0) return true;
  return false;
}

}  // namespace

// The log is XML whether or not it starts with a declaration: a path such as
// "C:\Games\nemurika" is a path, not a line feed. Only a log without a declaration whose values
// double their backslashes may have been written in the escape form, where the same text means
// another path; such a log is not taken as read, so it is never rewritten.
LogRead EInstallLog::ReadLog(QARFileObject& file, LogBytes* read) {
  index_.clear();
  EStreamBuffer buffer;
  // The file is read in one block where its length allows, then to its end as it may have grown.
  const std::uint64_t position = file.GetPosition64(), length = file.GetLength64();
  if (length > position && length - position < UINT32_MAX / 2) {
    const auto expected = static_cast<std::uint32_t>(length - position);
    if (std::uint8_t* room = buffer.GetWriteBuffer(expected); room != nullptr) buffer.CommitWrite(file.Read(room, expected));
  }
  buffer.ReadFromFile(file);
  std::uint32_t size = 0;
  const std::uint8_t* bytes = buffer.GetReadBuffer(0, size);
  if (read != nullptr) {
    MorvinCL::CRC32Context crc;
    crc.Update(bytes, size);
    *read = LogBytes{size, crc.GetValue()};
  }
  const std::string start(reinterpret_cast<const char*>(bytes), size < 16 ? size : 16);
  const bool declared = StartsWithDeclaration(start);
  if (ReadDescription(buffer, modeXML, encodingUTF8) != 0) return LogRead::notWhole;
  if (!declared && AnyValueHoldsDoubledBackslash(*this)) {
    ReportError("エスケープ形式で書かれた可能性があり、XML として読めるとは限りません。");
    return LogRead::notWhole;
  }
  return LogRead::whole;
}

LogWrite EInstallLog::WriteLog(QARFileObject& file) {
  return WriteDescription(file, 0, modeAuto, encodingUTF8) == 0 ? LogWrite::written : LogWrite::refused;
}

EDescription* EInstallLog::FindDirectoryNode(const char16_t* path) {
  EDescription* setup = FindChild(0, u"setup", nullptr);
  return setup != nullptr ? Search(*setup, EWideString(path)) : nullptr;
}

EDescription* EInstallLog::TopDirectoryNode() {
  EDescription* setup = FindChild(0, u"setup", nullptr);
  return setup != nullptr ? setup->FindChild(0, u"directory", nullptr) : nullptr;
}

EDescription* EInstallLog::FindNestedDirectory(EDescription& parent, const char16_t* relative) {
  return Search(parent, EWideString(relative));
}

EDescription* EInstallLog::AddDirectoryEntry(EDescription& parent, const char16_t* name) {
  ChildIndex& index = IndexOf(parent);
  const EWideString pathName(u"path");
  const std::uint64_t hash = FoldedNameHash(name);
  // The first in document order, as a scan would find it.
  EDescription* found = nullptr;
  std::uint32_t first = 0;
  for (auto [at, end] = index.directories.equal_range(hash); at != end; ++at) {
    EDescription* child = parent.GetChildAt(at->second);
    if ((found == nullptr || at->second < first) && CompareNoCase(PathOf(*child, pathName), name) == 0) {
      found = child;
      first = at->second;
    }
  }
  if (found != nullptr) return found;
  auto* entry = new EDescription();
  if (entry == nullptr) return nullptr;
  entry->SetTag(u"directory");
  entry->SetAttrString(u"path", name);
  parent.AddChild(entry);
  if (parent.GetChildCount() != index.children + 1) return nullptr;  // not added
  index.directories.emplace(hash, index.children++);
  return entry;
}

void EInstallLog::RemoveEntries(EDescription& directory, const char16_t* tag, const char16_t* path) {
  // The indexes of the elements that go, and of every element inside them, are stale now.
  index_.clear();
  for (std::uint32_t i = directory.GetChildCount(); i-- > 0;) {
    EDescription* child = directory.GetChildAt(i);
    if (child->GetTag().Compare(tag) == 0 && CompareNoCase(child->GetAttrString(u"path", nullptr).GetText(), path) == 0)
      directory.RemoveChildAt(i);
  }
}

// Directory paths nest: a child's path continues its parent's. The prefix need not end at a
// separator, so "C:\Game" also leads into its children for "C:\Games\X" (with the rest "s\X").
// The children looked at are those whose path is the whole path or a beginning of it (the index
// gives them by the hash of each beginning), in document order, as a scan of all would meet them.
EDescription* EInstallLog::Search(EDescription& node, const EWideString& path) {
  ChildIndex& index = IndexOf(node);
  std::vector<std::uint32_t> candidates;
  std::uint64_t hash = emptyNameHash;
  for (std::uint32_t n = 0;; ++n) {
    for (auto [at, end] = index.directories.equal_range(hash); at != end; ++at) candidates.push_back(at->second);
    if (n == path.GetLength()) break;
    hash = FoldedNameHash(hash, path.GetAt(n));
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  const EWideString pathName(u"path");
  for (std::uint32_t i : candidates) {
    EDescription* child = node.GetChildAt(i);
    const EWideString own(PathOf(*child, pathName));
    if (CompareNoCase(own.GetText(), path.GetText()) == 0) return child;
    std::uint32_t length = own.GetLength();
    if (length <= path.GetLength() && CompareNoCase(path.Left(length).GetText(), own.GetText()) == 0) {
      std::uint32_t rest = length < path.GetLength() && path.GetAt(length) == u'\\' ? length + 1 : length;
      if (EDescription* found = Search(*child, path.Middle(rest))) return found;
    }
  }
  return nullptr;
}

EInstallLog::ChildIndex& EInstallLog::IndexOf(EDescription& element) {
  ChildIndex& index = index_[&element];
  // A new entry counts no children, which is right only for an element that has none.
  if (index.children == element.GetChildCount()) return index;
  index.files.clear();
  index.directories.clear();
  index.children = element.GetChildCount();
  index.files.reserve(index.children);
  const EWideString pathName(u"path");
  for (std::uint32_t i = 0; i < index.children; ++i) {
    EDescription* child = element.GetChildAt(i);
    if (child->GetTag().Compare(u"file") == 0) index.files.emplace(FoldedNameHash(PathOf(*child, pathName)), i);
    else if (child->GetTag().Compare(u"directory") == 0)
      index.directories.emplace(FoldedNameHash(PathOf(*child, pathName)), i);
  }
  return index;
}

void EInstallLog::AddFileEntry(EDescription& directory, const char16_t* name) {
  ChildIndex& index = IndexOf(directory);
  const std::uint64_t hash = FoldedNameHash(name);
  for (auto [at, end] = index.files.equal_range(hash); at != end; ++at)
    if (IsFileNamed(*directory.GetChildAt(at->second), name)) return;
  auto* entry = new EDescription();
  if (entry == nullptr) return;
  entry->SetTag(u"file");
  entry->SetAttrString(u"path", name);
  directory.AddChild(entry);
  if (directory.GetChildCount() != index.children + 1) return;  // not added: the next call indexes again
  index.files.emplace(hash, index.children++);
}

#include "app/EInstallLog.h"

#include <string>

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

// The hash of a name with ASCII case folded, up to its terminator, as CompareNoCase sees it.
std::uint64_t FoldedNameHash(const char16_t* name) {
  std::uint64_t hash = 14695981039346656037ull;
  for (; name != nullptr && *name != 0; ++name) hash = (hash ^ FoldCase(*name)) * 1099511628211ull;
  return hash;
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
  fileIndex_.clear();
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
  for (std::uint32_t i = 0; i < parent.GetChildCount(); ++i) {
    EDescription* child = parent.GetChildAt(i);
    if (child->GetTag().Compare(u"directory") == 0 &&
        CompareNoCase(child->GetAttrString(u"path", nullptr).GetText(), name) == 0)
      return child;
  }
  auto* entry = new EDescription();
  if (entry == nullptr) return nullptr;
  entry->SetTag(u"directory");
  entry->SetAttrString(u"path", name);
  parent.AddChild(entry);
  return parent.GetChildCount() != 0 && parent.GetChildAt(parent.GetChildCount() - 1) == entry ? entry : nullptr;
}

void EInstallLog::RemoveEntries(EDescription& directory, const char16_t* tag, const char16_t* path) {
  // The indexes of the elements that go, and of every element inside them, are stale now.
  fileIndex_.clear();
  for (std::uint32_t i = directory.GetChildCount(); i-- > 0;) {
    EDescription* child = directory.GetChildAt(i);
    if (child->GetTag().Compare(tag) == 0 && CompareNoCase(child->GetAttrString(u"path", nullptr).GetText(), path) == 0)
      directory.RemoveChildAt(i);
  }
}

// Directory paths nest: a child's path continues its parent's. The prefix need not end at a
// separator, so "C:\Game" also leads into its children for "C:\Games\X" (with the rest "s\X").
EDescription* EInstallLog::Search(EDescription& node, const EWideString& path) {
  for (std::uint32_t i = 0; i < node.GetChildCount(); ++i) {
    EDescription* child = node.GetChildAt(i);
    if (child->GetTag().Compare(u"directory") != 0) continue;
    EWideString own = child->GetAttrString(u"path", nullptr);
    if (CompareNoCase(own.GetText(), path.GetText()) == 0) return child;
    std::uint32_t length = own.GetLength();
    if (length <= path.GetLength() && CompareNoCase(path.Left(length).GetText(), own.GetText()) == 0) {
      std::uint32_t rest = length < path.GetLength() && path.GetAt(length) == u'\\' ? length + 1 : length;
      if (EDescription* found = Search(*child, path.Middle(rest))) return found;
    }
  }
  return nullptr;
}

EInstallLog::FileIndex& EInstallLog::IndexOf(EDescription& directory) {
  FileIndex& index = fileIndex_[&directory];
  // A new entry counts no children, which is right only for a directory that has none.
  if (index.children == directory.GetChildCount()) return index;
  index.byName.clear();
  index.children = directory.GetChildCount();
  index.byName.reserve(index.children);
  for (std::uint32_t i = 0; i < index.children; ++i) {
    EDescription* child = directory.GetChildAt(i);
    if (child->GetTag().Compare(u"file") == 0)
      index.byName.emplace(FoldedNameHash(child->GetAttrString(u"path", nullptr).GetText()), i);
  }
  return index;
}

void EInstallLog::AddFileEntry(EDescription& directory, const char16_t* name) {
  FileIndex& index = IndexOf(directory);
  const std::uint64_t hash = FoldedNameHash(name);
  for (auto [at, end] = index.byName.equal_range(hash); at != end; ++at)
    if (IsFileNamed(*directory.GetChildAt(at->second), name)) return;
  auto* entry = new EDescription();
  if (entry == nullptr) return;
  entry->SetTag(u"file");
  entry->SetAttrString(u"path", name);
  directory.AddChild(entry);
  if (directory.GetChildCount() != index.children + 1) return;  // not added: the next call indexes again
  index.byName.emplace(hash, index.children++);
}

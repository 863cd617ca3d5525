#include "app/EInstallLog.h"

#include "text/CodeConv.h"
#include "text/EStreamBuffer.h"

int EInstallLog::ReadLog(QARFileObject& file) {
  EStreamBuffer buffer;
  buffer.ReadFromFile(file);
  return ReadDescription(buffer, modeAuto, encodingUTF8);
}

int EInstallLog::WriteLog(QARFileObject& file) { return WriteDescription(file, 0, modeAuto, encodingUTF8); }

EDescription* EInstallLog::FindDirectoryNode(const char16_t* path) {
  EDescription* setup = FindChild(0, u"setup", nullptr);
  return setup != nullptr ? Search(*setup, EWideString(path)) : nullptr;
}

EDescription* EInstallLog::TopDirectoryNode() {
  EDescription* setup = FindChild(0, u"setup", nullptr);
  return setup != nullptr ? setup->FindChild(0, u"directory", nullptr) : nullptr;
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

void EInstallLog::AddFileEntry(EDescription& directory, const char16_t* name) {
  for (std::uint32_t i = 0; i < directory.GetChildCount(); ++i) {
    EDescription* child = directory.GetChildAt(i);
    if (child->GetTag().Compare(u"file") == 0 &&
        CompareNoCase(child->GetAttrString(u"path", nullptr).GetText(), name) == 0)
      return;
  }
  auto* entry = new EDescription();
  if (entry == nullptr) return;
  entry->SetTag(u"file");
  entry->SetAttrString(u"path", name);
  directory.AddChild(entry);
}

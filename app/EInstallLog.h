#pragma once
// The game's uninstall log ("uninst.log"): an XML document whose "setup" element holds
// "directory" elements (nested ones relative to their parent) with the "file" elements that the
// uninstaller removes. The patch adds the files it copies, without duplicates.
#include "xml/EDescription.h"

class QARFileObject;

class EInstallLog : public EDescription {
 public:
  // Replaces the tree with the XML document read from the file's position on (UTF-8 unless the
  // declaration names another encoding, with or without a declaration); the reader's result,
  // 0 only for a document read well-formed to its end.
  int ReadLog(QARFileObject& file);
  // Writes the tree at the file's position as UTF-8 with a declaration.
  int WriteLog(QARFileObject& file);
  // The "directory" element that stands for `path` (no final backslash), or null.
  EDescription* FindDirectoryNode(const char16_t* path);
  // The first "directory" element of "setup": the log's own directory, whatever path it names.
  EDescription* TopDirectoryNode();
  // Records the file `name` under `directory` unless a "file" element already names it.
  void AddFileEntry(EDescription& directory, const char16_t* name);

 private:
  static EDescription* Search(EDescription& node, const EWideString& path);
};

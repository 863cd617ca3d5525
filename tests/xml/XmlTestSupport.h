/*
 * Carries XML between byte strings and element trees so that a test can compare either side with
 * literals. Parse copies the bytes into a stream buffer for the document's reader; Write goes the
 * other way through a memory file and drops the writer's result, so a test that needs it calls
 * WriteDescription itself. Messages from a parsed tree gather in the lists of its root.
 */
#pragma once
// Helpers of the XML tests: parsing bytes, writing to memory, and a document that records the
// messages of its hooks.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "system/EMemoryFile.h"
#include "text/EString.h"
#include "text/EStreamBuffer.h"
#include "xml/EDescription.h"

namespace xmltest {

inline std::u16string Str(const EWideString& s) { return std::u16string(s.GetText(), s.GetLength()); }

// Every element created by the parser reports to the document's lists.
class RecordingDescription : public EDescription {
 public:
  // An element made by CreateDescription is given its creator's root, not the creator, so the root
  // must outlive the elements that may still report.
  explicit RecordingDescription(RecordingDescription* root = nullptr) : root_(root != nullptr ? root : this) {}
  EDescription* CreateDescription() override { return new RecordingDescription(root_); }
  int ReportError(const char* message) override {
    root_->errors.emplace_back(message);
    return 0;
  }
  int ReportWarning(const char* message) override {
    root_->warnings.emplace_back(message);
    return 0;
  }
  std::vector<std::string> errors, warnings;

 private:
  RecordingDescription* root_;
};

inline int Parse(EDescription& document, const std::string& bytes, int mode, int encoding) {
  EStreamBuffer buffer;
  if (!bytes.empty()) {
    std::uint8_t* room = buffer.GetWriteBuffer(static_cast<std::uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), room);
    buffer.CommitWrite(static_cast<std::uint32_t>(bytes.size()));
  }
  return document.ReadDescription(buffer, mode, encoding);
}

inline std::string Write(EDescription& element, int level, int mode, int encoding) {
  EMemoryFile file;
  file.Create(256);
  element.WriteDescription(file, level, mode, encoding);
  // The length is passed along because UTF-16 output holds zero bytes.
  return std::string(reinterpret_cast<const char*>(file.GetBuffer()), file.GetLength());
}

inline std::string ReadFile(const std::string& path) {
  // A path that cannot be opened gives an empty string, which callers take as a missing file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline std::u16string Attr(EDescription& element, const char16_t* name) {
  return Str(element.GetAttrString(name, u"<absent>"));
}

}  // namespace xmltest

#pragma once
// The library's XML tree. One class serves for elements, text runs (no tag, the characters in
// the text), comments (tag "!--", the markup after "<" in the text) and the document itself (no
// tag, the top-level items as children). Attributes are kept sorted by name.
#include <cstdint>

#include "text/ETagSortArray.h"
#include "text/EWideString.h"

class DescriptionArena;
class EStreamBuffer;
class QARFileObject;

class EDescription : public QARObject {
  QAR_DECLARE_CLASS()

 public:
  class EStreamXMLString;

  // Parse and write modes: attribute values with entity references, with backslash escapes, or
  // (reading) decided by the presence of a declaration and (writing) with a declaration.
  enum : int {
    modeXML = 0,
    modeEscape = 1,
    modeAuto = 2,
  };

  EDescription() = default;
  ~EDescription() override;
  EDescription(const EDescription&) = delete;
  EDescription& operator=(const EDescription&) = delete;

  // A new, unattached element; the parser creates every child through it.
  virtual EDescription* CreateDescription();
  // Hooks for syntax errors and character-reference warnings (UTF-8 texts); ignored here.
  virtual int ReportError(const char* message);
  virtual int ReportWarning(const char* message);

  // Typed attribute reads: the default when the attribute is absent or does not parse.
  virtual std::int32_t GetAttrInteger(const char16_t* name, std::int32_t defaultValue);
  // Reads hexadecimal digits without a failure test.
  virtual std::int32_t GetAttrHex(const char16_t* name, std::int32_t defaultValue);
  virtual double GetAttrReal(const char16_t* name, double defaultValue);
  // The value, or the default text (a null default gives the empty string).
  virtual EWideString GetAttrString(const char16_t* name, const char16_t* defaultValue);
  // Small values as decimal text, others as hexadecimal with an "H" suffix.
  virtual void SetAttrInteger(const char16_t* name, std::int32_t value);
  virtual void SetAttrHex(const char16_t* name, std::uint32_t value);
  virtual void SetAttrReal(const char16_t* name, double value);
  virtual void SetAttrString(const char16_t* name, const char16_t* value);

  const EWideString& GetTag() const { return tag_; }
  void SetTag(const char16_t* tag) { tag_ = tag; }
  const EWideString& GetText() const { return text_; }
  void SetText(const char16_t* text) { text_ = text; }
  EDescription* GetParent() const { return parent_; }
  const EWStrTagArray<EWideString>& GetAttributes() const { return attributes_; }

  std::uint32_t GetChildCount() const { return children_.GetCount(); }
  EDescription* GetChildAt(std::uint32_t index) const { return children_.GetAt(index); }
  // The first child from `start` whose tag equals `tag` with ASCII case folded (a null tag: the
  // first text run); `next` receives its index + 1, or -1 when there is none.
  EDescription* FindChild(std::uint32_t start, const char16_t* tag, std::int32_t* next) const;
  // Appends `child`, which the tree then owns.
  void AddChild(EDescription* child);
  // Deletes the child at `index` with its own children.
  void RemoveChildAt(std::uint32_t index);

  // Decodes all bytes queued in `buffer` and parses them into this element as the document;
  // `encoding` is used when the bytes declare none. 0 on success, 1 after a syntax error, -1
  // for an unknown encoding index (the tree is then left alone).
  int ReadDescription(EStreamBuffer& buffer, int mode, int encoding);
  // Parses from the stream's position into this element's children up to its end tag.
  int ParseXML(EStreamXMLString& stream, int mode);
  // Writes this element as indented XML, `level` tabs deep: 0, or 1 (after ReportError) when the
  // tree holds what well-formed XML cannot (a tag or attribute name that is no XML name, a
  // character XML cannot hold, a malformed comment, text outside the elements) or a write
  // failed. The output then ends where the refusal was found.
  int WriteDescription(QARFileObject& file, int level, int mode, int encoding);

 protected:
  EDescription* parent_ = nullptr;  // not owned
  EWideString tag_;
  EWideString text_;
  EWStrTagArray<EWideString> attributes_;
  EObjArray<EDescription> children_;
  // The arena of a parse that this element's texts are borrowed from (one reference), or null;
  // see DescriptionArena.h.
  DescriptionArena* arena_ = nullptr;

 private:
  // Sets `into` to `count` units: borrowed from the parse's arena (a name: its one copy there),
  // or an owned copy where there is none, it is not this element's, or memory is refused.
  void Keep(EWideString& into, const char16_t* units, std::uint32_t count, const EStreamXMLString& stream, bool name);
  class Output;
  // Writes this element to `out` (WriteDescription's work below the declaration).
  int WriteTo(Output& out, int level, int mode);
  // Reads the attributes of a new child's start tag; false when the tag ended with "/>" (or a
  // stray "/"), so the child has no content.
  bool ParseAttributes(EDescription& child, EStreamXMLString& stream, int mode, int& result);
  // Reports a refused write; 1.
  int Refuse(const char* message);
  // Text of a character or entity reference after "&"; false after an error (a character
  // beyond Unicode).
  bool ParseReference(EStreamXMLString& stream, EWideString& text);
};

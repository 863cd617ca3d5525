// Writing an EDescription tree as indented XML, with attribute values in either form.
#include "xml/EDescription.h"

#include <vector>

#include "runtime/QARFileObject.h"
#include "text/AsciiUnits.h"
#include "text/CodeConv.h"
#include "text/EStreamWideString.h"
#include "text/EString.h"

namespace {

void AppendDecimal(EWideString& text, std::uint32_t value) {
  char16_t digits[8];
  int count = 0;
  do {
    digits[count++] = static_cast<char16_t>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) text += digits[--count];
}

void AppendIndent(EWideString& text, int level) {
  for (int k = 0; k < level; ++k) text += u'\t';
}

// Whether the unit is copied as it is by AppendEntities.
bool IsPlainUnit(char16_t c) { return c > 32 && c != '<' && c != '>' && c != '"' && c != '&'; }

// Appends text with markup characters as entities and every unit up to 32 as a decimal
// reference, so the reader neither drops nor folds it. With a level >= 0, a line break follows
// each encoded line feed (except a final one), indented to the level; the reader drops both
// again. Runs of plain units are appended at once.
void AppendEntities(EWideString& escaped, const EWideString& value, int level) {
  const char16_t* units = value.GetText();
  std::uint32_t length = value.GetLength();
  for (std::uint32_t i = 0; i < length; ++i) {
    std::uint32_t run = i;
    while (run < length && IsPlainUnit(units[run])) ++run;
    if (run != i) {
      escaped.Append(units + i, run - i);
      i = run;
      if (i == length) break;
    }
    char16_t c = units[i];
    switch (c) {
      case '<': escaped += u"&lt;"; continue;
      case '>': escaped += u"&gt;"; continue;
      case '"': escaped += u"&quot;"; continue;
      case '&': escaped += u"&amp;"; continue;
      default: break;
    }
    escaped += u"&#";
    AppendDecimal(escaped, c);
    escaped += u';';
    if (c == '\n' && level >= 0 && i + 1 < length) {
      escaped += u"\r\n";
      AppendIndent(escaped, level);
    }
  }
}

// Appends an attribute value with backslash escapes; codes get three hexadecimal digits when a
// hexadecimal digit follows, so the reader's three-digit limit ends them in the right place.
void AppendBackslashes(EWideString& escaped, const EWideString& value) {
  static constexpr char16_t hexDigits[] = u"0123456789ABCDEF";
  std::uint32_t length = value.GetLength();
  for (std::uint32_t i = 0; i < length; ++i) {
    char16_t c = value.GetAt(i);
    char16_t named = 0;
    switch (c) {
      case '"': named = '"'; break;
      case '\'': named = '\''; break;
      case '\n': named = 'n'; break;
      case '\r': named = 'r'; break;
      case '\t': named = 't'; break;
      case '\\': named = '\\'; break;
      default: break;
    }
    if (named != 0) {
      escaped += u'\\';
      escaped += named;
    } else if (c < 32) {
      escaped += u"\\x";
      if (i + 1 < length && HexValue(value.GetAt(i + 1)) >= 0) escaped += u'0';
      escaped += hexDigits[c >> 4];
      escaped += hexDigits[c & 15];
    } else {
      escaped += c;
    }
  }
}

const char textNotAName[] = "' は XML の名前として書き出せません。";
const char textBadCharacter[] = "XML で書き出せない文字を含んでいます。";
const char textBadComment[] = "XML のコメントとして書き出せません。";
const char textTextOutside[] = "要素の外の文字列は XML として書き出せません。";
const char textWriteFailed[] = "XML を書き込めませんでした。";

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

// The character at `i` (a surrogate pair as one), and the units it takes in `count`; -1 for a
// lone surrogate.
std::int32_t CodePointAt(const EWideString& text, std::uint32_t i, std::uint32_t& count) {
  char16_t c = text.GetAt(i);
  count = 1;
  if (IsHighSurrogate(c) && IsLowSurrogate(text.GetAt(i + 1))) {
    count = 2;
    return 0x10000 + ((c - 0xD800) << 10) + (text.GetAt(i + 1) - 0xDC00);
  }
  return IsHighSurrogate(c) || IsLowSurrogate(c) ? -1 : c;
}

// XML's name characters. A name here does not start with ":", which the reader would take as
// punctuation.
bool IsNameStart(std::int32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(std::int32_t c) {
  return IsNameStart(c) || c == ':' || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040;
}

bool IsXMLName(const EWideString& name) {
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < name.GetLength(); i += count) {
    std::int32_t c = CodePointAt(name, i, count);
    if (!(i == 0 ? IsNameStart(c) : IsNameChar(c))) return false;
  }
  return !name.IsEmpty();
}

// Whether every character is one that XML documents can hold, even as a reference: no lone
// surrogate, no U+FFFE or U+FFFF, and (unless `controls`) no control character but tab, line
// feed and carriage return.
bool CanCarry(const EWideString& text, bool controls) {
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < text.GetLength(); i += count) {
    std::int32_t c = CodePointAt(text, i, count);
    if (c < 0 || c == 0xFFFE || c == 0xFFFF) return false;
    if (c < 32 && !controls && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// A comment's text runs from "!--" to "-->" with no "--" between them (nor a "-" before "-->").
bool IsComment(const EWideString& text) {
  std::uint32_t length = text.GetLength();
  if (length < 6 || text.Left(3) != u"!--" || text.Middle(length - 3) != u"-->") return false;
  for (std::uint32_t i = 3; i + 3 < length; ++i)
    if (text.GetAt(i) == '-' && text.GetAt(i + 1) == '-') return false;
  return CanCarry(text, false);
}

}  // namespace

// The document's bytes on their way to the file: each line is built in one reused string,
// encoded on its own as ever (so every encoding gives the same bytes) into another, and gathered
// into blocks, so that a large tree costs neither heap work nor a write per line.
class EDescription::Output {
 public:
  Output(QARFileObject& file, int encoding) : file_(file), encoding_(encoding) { block_.reserve(blockSize); }

  // The line being built; Line() sends it.
  EWideString line;
  // Room for an escaped value before it joins the line.
  EWideString value;

  // Encodes and queues the line and starts the next one empty; false when it cannot be written.
  bool Line() {
    bool sent = line.IsEmpty() || (EncodeText(encoding_, encoded_, line) == resultSuccess &&
                                   Bytes(encoded_.GetText(), encoded_.GetLength()));
    line.ReleaseBuffer(0);
    return sent;
  }
  // Queues bytes as they are.
  bool Bytes(const char* bytes, std::uint32_t count) {
    if (block_.size() + count > blockSize && !Flush()) return false;
    if (count >= blockSize) return file_.Write(bytes, count) == count;
    block_.insert(block_.end(), bytes, bytes + count);
    return true;
  }
  // Writes what is queued; false when the file took less.
  bool Flush() {
    const auto count = static_cast<std::uint32_t>(block_.size());
    block_.clear();
    return count == 0 || file_.Write(block_.data(), count) == count;
  }

 private:
  static constexpr std::size_t blockSize = 64 * 1024;
  QARFileObject& file_;
  int encoding_;
  EString encoded_;
  std::vector<char> block_;
};

int EDescription::WriteDescription(QARFileObject& file, int level, int mode, int encoding) {
  Output out(file, encoding);
  if (mode == modeAuto) {
    static const char* const declared[] = {"shift_jis", "utf-8", "iso-2022-jp", "euc-jp"};
    EString declaration("<?xml version=\"1.0\" encoding=\"");
    if (encoding >= 0 && encoding < 4) declaration += declared[encoding];
    declaration += "\"?>\r\n";
    if (!out.Bytes(declaration.GetText(), declaration.GetLength())) return Refuse(textWriteFailed);
    mode = modeXML;
  }
  // What was written before a refusal stays: the output ends where it was found.
  int refused = WriteTo(out, level, mode);
  if (!out.Flush() && refused == 0) return Refuse(textWriteFailed);
  return refused;
}

int EDescription::WriteTo(Output& out, int level, int mode) {
  EWideString& line = out.line;
  std::uint32_t count = children_.GetCount();
  if (tag_.IsEmpty() && count == 0) {
    // A text run: on a line of its own, with an 8-bit line end in every encoding.
    if (!CanCarry(text_, false)) return Refuse(textBadCharacter);
    AppendIndent(line, level);
    AppendEntities(line, text_, level);
    if (!out.Line() || !out.Bytes("\r\n", 2)) return Refuse(textWriteFailed);
    return 0;
  }
  int childLevel = level;
  if (tag_ == u"!--") {
    if (!IsComment(text_)) return Refuse(textBadComment);
    AppendIndent(line, level);
    line += u'<';
    line += text_;
    line += u"\r\n";
  } else if (tag_.IsEmpty()) {
    // The document: text outside its elements has no place in XML.
    for (std::uint32_t i = 0; i < count; ++i) {
      const EDescription* child = children_.GetAt(i);
      if (child->tag_.IsEmpty() && child->GetChildCount() == 0) return Refuse(textTextOutside);
    }
  } else {
    if (!IsXMLName(tag_)) return Refuse(("'" + EStreamWideString::MessageText(tag_) + textNotAName).GetText());
    childLevel = level + 1;
    AppendIndent(line, level);
    line += u'<';
    line += tag_;
    for (std::uint32_t i = 0; i < attributes_.GetCount(); ++i) {
      const auto* attribute = attributes_.GetAt(i);
      const EWideString& value = *attribute->object;
      if (!IsXMLName(attribute->tag))
        return Refuse(("'" + EStreamWideString::MessageText(attribute->tag) + textNotAName).GetText());
      // The escape mode writes control characters as backslash escapes.
      if (!CanCarry(value, mode == modeEscape)) return Refuse(textBadCharacter);
      EWideString& escaped = out.value;
      escaped.ReleaseBuffer(0);
      if (mode == modeEscape) AppendBackslashes(escaped, value);
      else AppendEntities(escaped, value, -1);
      if (static_cast<std::int64_t>(line.GetLength() + escaped.GetLength() + attribute->tag.GetLength()) + 4 >=
          80 - level) {
        line += u"\r\n";
        if (!out.Line()) return Refuse(textWriteFailed);
        AppendIndent(line, level);
        line += u' ';
      }
      line += u' ';
      line += attribute->tag;
      line += u"=\"";
      line += escaped;
      line += u'"';
    }
    const EDescription* only = count == 1 ? children_.GetAt(0) : nullptr;
    if (count == 0) {
      line += u"/>\r\n";
    } else if (only != nullptr && only->tag_.IsEmpty() && only->GetChildCount() == 0 && only->text_.Find(u'\n') < 0 &&
               only->text_.Find(u'\r') < 0) {
      if (!CanCarry(only->text_, false)) return Refuse(textBadCharacter);
      line += u'>';
      AppendEntities(line, only->text_, -1);
      line += u"</";
      line += tag_;
      line += u">\r\n";
      return out.Line() ? 0 : Refuse(textWriteFailed);
    } else {
      line += u">\r\n";
    }
  }
  if (!out.Line()) return Refuse(textWriteFailed);
  for (std::uint32_t i = 0; i < count; ++i)
    if (int refused = children_.GetAt(i)->WriteTo(out, childLevel, mode); refused != 0) return refused;
  if (!tag_.IsEmpty() && count != 0) {
    AppendIndent(line, level);
    line += u"</";
    line += tag_;
    line += u">\r\n";
    if (!out.Line()) return Refuse(textWriteFailed);
  }
  return 0;
}

int EDescription::Refuse(const char* message) {
  ReportError(message);
  return 1;
}

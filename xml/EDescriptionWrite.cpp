// Writing an EDescription tree as indented XML, with attribute values in either form.
#include "xml/EDescription.h"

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

// Text with markup characters as entities and every unit up to 32 as a decimal reference, so
// the reader neither drops nor folds it. With a level >= 0, a line break follows each encoded
// line feed (except a final one), indented to the level; the reader drops both again.
EWideString EscapeEntities(const EWideString& value, int level) {
  EWideString escaped;
  std::uint32_t length = value.GetLength();
  for (std::uint32_t i = 0; i < length; ++i) {
    char16_t c = value.GetAt(i);
    switch (c) {
      case '<': escaped += u"&lt;"; continue;
      case '>': escaped += u"&gt;"; continue;
      case '"': escaped += u"&quot;"; continue;
      case '&': escaped += u"&amp;"; continue;
      default: break;
    }
    if (c > 32) {
      escaped += c;
      continue;
    }
    escaped += u"&#";
    AppendDecimal(escaped, c);
    escaped += u';';
    if (c == '\n' && level >= 0 && i + 1 < length) {
      escaped += u"\r\n";
      for (int k = 0; k < level; ++k) escaped += u'\t';
    }
  }
  return escaped;
}

// Attribute value with backslash escapes; codes get three hexadecimal digits when a
// hexadecimal digit follows, so the reader's three-digit limit ends them in the right place.
EWideString EscapeBackslashes(const EWideString& value) {
  static constexpr char16_t hexDigits[] = u"0123456789ABCDEF";
  EWideString escaped;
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
  return escaped;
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

bool WriteBytes(QARFileObject& file, const char* bytes, std::uint32_t count) {
  return count == 0 || file.Write(bytes, count) == count;
}

bool WriteLine(QARFileObject& file, const EWideString& line, int encoding) {
  if (line.IsEmpty()) return true;
  EString bytes;
  return EncodeText(encoding, bytes, line) == resultSuccess && WriteBytes(file, bytes.GetText(), bytes.GetLength());
}

}  // namespace

int EDescription::WriteDescription(QARFileObject& file, int level, int mode, int encoding) {
  EWideString indent;
  for (int i = 0; i < level; ++i) indent += u'\t';
  if (mode == modeAuto) {
    static const char* const declared[] = {"shift_jis", "utf-8", "iso-2022-jp", "euc-jp"};
    EString declaration("<?xml version=\"1.0\" encoding=\"");
    if (encoding >= 0 && encoding < 4) declaration += declared[encoding];
    declaration += "\"?>\r\n";
    if (!WriteBytes(file, declaration.GetText(), declaration.GetLength())) return Refuse(textWriteFailed);
    mode = modeXML;
  }
  std::uint32_t count = children_.GetCount();
  if (tag_.IsEmpty() && count == 0) {
    // A text run: on a line of its own, with an 8-bit line end in every encoding.
    if (!CanCarry(text_, false)) return Refuse(textBadCharacter);
    if (!WriteLine(file, indent + EscapeEntities(text_, level), encoding) || !WriteBytes(file, "\r\n", 2))
      return Refuse(textWriteFailed);
    return 0;
  }
  int childLevel = level;
  EWideString line;
  if (tag_ == u"!--") {
    if (!IsComment(text_)) return Refuse(textBadComment);
    line = indent + u"<" + text_ + u"\r\n";
  } else if (tag_.IsEmpty()) {
    // The document: text outside its elements has no place in XML.
    for (std::uint32_t i = 0; i < count; ++i) {
      const EDescription* child = children_.GetAt(i);
      if (child->tag_.IsEmpty() && child->GetChildCount() == 0) return Refuse(textTextOutside);
    }
  } else {
    if (!IsXMLName(tag_)) return Refuse(("'" + EStreamWideString::MessageText(tag_) + textNotAName).GetText());
    childLevel = level + 1;
    line = indent + u"<" + tag_;
    for (std::uint32_t i = 0; i < attributes_.GetCount(); ++i) {
      const auto* attribute = attributes_.GetAt(i);
      const EWideString& value = *attribute->object;
      if (!IsXMLName(attribute->tag))
        return Refuse(("'" + EStreamWideString::MessageText(attribute->tag) + textNotAName).GetText());
      // The escape mode writes control characters as backslash escapes.
      if (!CanCarry(value, mode == modeEscape)) return Refuse(textBadCharacter);
      EWideString escaped = mode == modeEscape ? EscapeBackslashes(value) : EscapeEntities(value, -1);
      if (static_cast<std::int64_t>(line.GetLength() + escaped.GetLength() + attribute->tag.GetLength()) + 4 >=
          80 - level) {
        line += u"\r\n";
        if (!WriteLine(file, line, encoding)) return Refuse(textWriteFailed);
        line = indent + u" ";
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
      line += u">" + EscapeEntities(only->text_, -1) + u"</" + tag_ + u">\r\n";
      return WriteLine(file, line, encoding) ? 0 : Refuse(textWriteFailed);
    } else {
      line += u">\r\n";
    }
  }
  if (!WriteLine(file, line, encoding)) return Refuse(textWriteFailed);
  for (std::uint32_t i = 0; i < count; ++i)
    if (int refused = children_.GetAt(i)->WriteDescription(file, childLevel, mode, encoding); refused != 0)
      return refused;
  if (!tag_.IsEmpty() && count != 0 && !WriteLine(file, indent + u"</" + tag_ + u">\r\n", encoding))
    return Refuse(textWriteFailed);
  return 0;
}

int EDescription::Refuse(const char* message) {
  ReportError(message);
  return 1;
}

// Writing an EDescription tree as indented XML, with attribute values in either form.
#include "xml/EDescription.h"

#include "runtime/QARFileObject.h"
#include "text/AsciiUnits.h"
#include "text/CodeConv.h"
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

void WriteBytes(QARFileObject& file, const char* bytes, std::uint32_t count) {
  if (count != 0) file.Write(bytes, count);
}

void WriteLine(QARFileObject& file, const EWideString& line, int encoding) {
  if (line.IsEmpty()) return;
  EString bytes;
  EncodeText(encoding, bytes, line);
  WriteBytes(file, bytes.GetText(), bytes.GetLength());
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
    WriteBytes(file, declaration.GetText(), declaration.GetLength());
    mode = modeXML;
  }
  std::uint32_t count = children_.GetCount();
  if (tag_.IsEmpty() && count == 0) {
    // A text run: on a line of its own, with an 8-bit line end in every encoding.
    WriteLine(file, indent + EscapeEntities(text_, level), encoding);
    WriteBytes(file, "\r\n", 2);
    return 0;
  }
  int childLevel = level;
  EWideString line;
  if (tag_ == u"!--") {
    line = indent + u"<" + text_ + u"\r\n";
  } else if (!tag_.IsEmpty()) {
    childLevel = level + 1;
    line = indent + u"<" + tag_;
    for (std::uint32_t i = 0; i < attributes_.GetCount(); ++i) {
      const auto* attribute = attributes_.GetAt(i);
      const EWideString& value = *attribute->object;
      EWideString escaped = mode == modeEscape ? EscapeBackslashes(value) : EscapeEntities(value, -1);
      if (static_cast<std::int64_t>(line.GetLength() + escaped.GetLength() + attribute->tag.GetLength()) + 4 >=
          80 - level) {
        line += u"\r\n";
        WriteLine(file, line, encoding);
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
    } else if (only != nullptr && only->tag_.IsEmpty() && only->GetChildCount() == 0 &&
               only->text_.Find(u'\n') < 0 && only->text_.Find(u'\r') < 0) {
      line += u">" + EscapeEntities(only->text_, -1) + u"</" + tag_ + u">\r\n";
      WriteLine(file, line, encoding);
      return 0;
    } else {
      line += u">\r\n";
    }
  }
  WriteLine(file, line, encoding);
  for (std::uint32_t i = 0; i < count; ++i) children_.GetAt(i)->WriteDescription(file, childLevel, mode, encoding);
  if (!tag_.IsEmpty() && count != 0) WriteLine(file, indent + u"</" + tag_ + u">\r\n", encoding);
  return 0;
}

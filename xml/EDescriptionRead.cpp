// Reading XML into an EDescription tree: the declaration's encoding, elements, attributes with
// either form of value, character references, comments and text runs.
#include "xml/EDescription.h"

#include <cstring>

#include "text/AsciiUnits.h"
#include "text/CodeConv.h"
#include "text/EStreamBuffer.h"
#include "xml/EStreamXMLString.h"

namespace {

const char textNoStartTag[] = "> に対応するタグがありません。";
const char textNoCloseBracket[] = "> の閉じ括弧がありません。";
const char textStraySlash[] = "書式中に不正な / 記号を見つけました。";
const char textBadAttribute1[] = "> タグに不正なタグ属性 '";
const char textBadAttribute2[] = "' が指定されています。";
const char textBadCode[] = "&#xxx; 構文で文字コードの指定が不正です。\n";
const char textCodeNoSemicolon[] = "&#xxx; 構文がセミコロンで閉じられていません。\n";
const char textEntityNoSemicolon[] = "特殊文字の終端はセミコロンで終わらなければなりません。\n";
const char textBareAmpersand[] = "& 記号は &amp; と記述しなければなりません。\n";
const char textTooDeep[] = "要素の入れ子が深すぎます。";

// The five named entities and the units they stand for (nbsp becomes a plain space).
struct NamedEntity {
  const char16_t* name;
  char16_t unit;
};
constexpr NamedEntity namedEntities[] = {
    {u"lt", '<'}, {u"gt", '>'}, {u"quot", '"'}, {u"amp", '&'}, {u"nbsp", ' '},
};

// The unit of a named entity, 0 for an unknown name (compared case-sensitively).
char16_t FindEntity(const EWideString& name) {
  for (const NamedEntity& entity : namedEntities)
    if (name == entity.name) return entity.unit;
  return 0;
}

bool IsOctal(char16_t c) { return c >= '0' && c <= '7'; }

// Attribute value with entity references decoded: "&name;" and "&#digits;" (decimal).
EWideString DecodeEntities(const EWideString& value) {
  EWideString decoded;
  std::uint32_t length = value.GetLength(), i = 0;
  while (i < length) {
    char16_t c = value.GetAt(i);
    std::int32_t semicolon = c == '&' ? value.Find(u';', i + 1) : -1;
    if (semicolon < 0) {
      decoded += c;
      ++i;
      continue;
    }
    auto end = static_cast<std::uint32_t>(semicolon);
    std::uint32_t first = i + 1, last = end;
    while (first < last && value.GetAt(first) <= 32) ++first;
    while (last > first && value.GetAt(last - 1) <= 32) --last;
    EWideString name = value.Middle(first, static_cast<std::int32_t>(last - first));
    char16_t unit = 0;
    if (name.GetAt(0) == '#') {
      std::uint32_t code = 0;
      for (std::uint32_t k = 1; k < name.GetLength() && name.GetAt(k) >= '0' && name.GetAt(k) <= '9'; ++k)
        code = code * 10 + (name.GetAt(k) - '0');
      unit = static_cast<char16_t>(code);
    } else if ((unit = FindEntity(name)) == 0) {
      // Not a reference: the "&" stays, and the scan goes on after it.
      decoded += c;
      ++i;
      continue;
    }
    decoded += unit;
    i = end + 1;
  }
  return decoded;
}

// Attribute value with backslash escapes decoded.
EWideString DecodeEscapes(const EWideString& value) {
  EWideString decoded;
  std::uint32_t length = value.GetLength(), i = 0;
  while (i < length) {
    char16_t c = value.GetAt(i++);
    if (c != '\\') {
      decoded += c;
      continue;
    }
    if (i >= length) break;
    c = value.GetAt(i++);
    switch (c) {
      case 'n': c = '\n'; break;
      case 'r': c = '\r'; break;
      case 't': c = '\t'; break;
      case 'v': c = '\v'; break;
      case 'b': c = '\b'; break;
      case 'a': c = '\a'; break;
      case 'f': c = '\f'; break;
      case 'x': {
        std::uint32_t code = 0;
        for (int k = 0; k < 3 && i < length && HexValue(value.GetAt(i)) >= 0; ++k)
          code = code * 16 + static_cast<std::uint32_t>(HexValue(value.GetAt(i++)));
        c = static_cast<char16_t>(code);
        break;
      }
      default:
        if (IsOctal(c)) {
          std::uint32_t code = c - '0';
          for (int k = 0; k < 2 && i < length && IsOctal(value.GetAt(i)); ++k) code = code * 8 + (value.GetAt(i++) - '0');
          c = static_cast<char16_t>(code);
        }
        break;
    }
    decoded += c;
  }
  return decoded;
}

}  // namespace

int EDescription::ReadDescription(EStreamBuffer& buffer, int mode, int encoding) {
  std::uint32_t size = 0;
  const std::uint8_t* data = buffer.GetReadBuffer(0, size);
  EString bytes(reinterpret_cast<const char*>(data), static_cast<std::int32_t>(size));
  buffer.Consume(size);
  const char* text = bytes.GetText();
  if ((mode == modeXML || mode == modeAuto) && size >= 5 && std::memcmp(text, "<?xml", 5) == 0) {
    // The declaration's pseudo-attributes; only "encoding" matters.
    std::uint32_t end = 0;
    while (end + 1 < size && !(text[end] == '?' && text[end + 1] == '>')) ++end;
    if (end + 1 < size && end > 0) {
      EStreamWideString declaration{EWideString(text + 5, static_cast<std::int32_t>(end - 5))};
      while (!declaration.SkipSpace()) {
        EWideString name = declaration.ReadToken();
        if (declaration.Accept(u"=") == 0) break;
        EWideString value = declaration.Accept(u"\"") != 0 ? declaration.ReadUpTo(u'"') : declaration.ReadWord();
        if (name == u"encoding") encoding = FindEncodingName(EString(value).GetText());
      }
    }
    mode = modeXML;
  } else if (mode == modeAuto) {
    mode = modeEscape;
  }
  if (encoding < encodingShiftJIS || encoding > encodingUTF16) return -1;
  EStreamXMLString stream;
  if (DecodeText(encoding, stream, bytes) != resultSuccess) return -1;
  attributes_.RemoveAll();
  children_.RemoveAll();
  return ParseXML(stream, mode);
}

int EDescription::ParseXML(EStreamXMLString& stream, int mode) {
  if (stream.depth >= EStreamXMLString::maximumDepth) {
    ReportError(textTooDeep);
    return 1;
  }
  ++stream.depth;
  EWideString text;
  bool keepBlanks = false;
  int result = 0;
  auto flushText = [&]() {
    if (text.IsEmpty()) return;
    EDescription* run = CreateDescription();
    if (run != nullptr) {
      run->text_ = text;
      AddChild(run);
    }
    text.ReleaseBuffer(0);  // the accumulator keeps its buffer for the next run
  };
  while (!stream.AtEnd()) {
    char16_t u = stream.GetChar();
    if (u == '<') {
      flushText();
      if (stream.Accept(u"/") != 0) {
        EWideString name = stream.ReadToken();
        if (CompareNoCase(name.GetText(), tag_.GetText()) != 0) {
          ReportError((EString("</") + EStreamXMLString::MessageText(name) + textNoStartTag).GetText());
          result = 1;
          stream.SkipToChar(u'>');
          continue;
        }
        if (stream.Accept(u">") == 0) {
          ReportError((EString("</") + EStreamXMLString::MessageText(name) + textNoCloseBracket).GetText());
          result = 1;
        }
        --stream.depth;
        return result;
      }
      char16_t mark = stream.Accept(u"?!");
      if (mark == '!' && stream.GetAt(stream.GetPosition()) == '-' &&
          stream.GetAt(stream.GetPosition() + 1) == '-') {
        std::uint32_t start = stream.GetPosition() - 1;
        stream.SetPosition(start + 3);
        for (int dashes = 0; !stream.AtEnd();) {
          char16_t c = stream.GetChar();
          if (c == '>' && dashes >= 2) break;
          dashes = c == '-' ? dashes + 1 : 0;
        }
        auto* comment = new EDescription();
        if (comment != nullptr) {
          comment->tag_ = u"!--";
          comment->text_ = stream.Middle(start, static_cast<std::int32_t>(stream.GetPosition() - start));
          AddChild(comment);
        }
        continue;
      }
      if (mark != 0) {
        // Processing instructions, the declaration and document type declarations are dropped.
        stream.SkipToChar(u'>');
        stream.Accept(u">");
        continue;
      }
      EDescription* child = CreateDescription();
      if (child == nullptr) {
        --stream.depth;
        return 1;
      }
      child->tag_ = stream.ReadToken();
      if (child->tag_ == u">") {
        delete child;
        continue;
      }
      AddChild(child);
      if (ParseAttributes(*child, stream, mode, result)) {
        int childResult = child->ParseXML(stream, mode);
        if (childResult != 0) {
          --stream.depth;
          return childResult;
        }
      }
    } else if (u == '&') {
      ParseReference(stream, text);
      keepBlanks = true;
    } else if (u > 32) {
      text += u;
      keepBlanks = true;
    } else if (u == ' ' || u == '\t') {
      if (keepBlanks) text += u;
    } else {
      keepBlanks = false;
    }
  }
  flushText();
  --stream.depth;
  return result;
}

bool EDescription::ParseAttributes(EDescription& child, EStreamXMLString& stream, int mode, int& result) {
  while (!stream.SkipSpace()) {
    char16_t c = stream.PeekChar();
    if (c == '>' || c == '/') {
      stream.GetChar();
      if (c == '>') return true;
      if (stream.Accept(u">") == 0) {
        ReportError(textStraySlash);
        result = 1;
      }
      return false;
    }
    int kind = 0;
    EWideString name = stream.ReadToken(&kind);
    if (kind != 0) {
      ReportError((EString("<") + EStreamXMLString::MessageText(child.tag_) + textBadAttribute1 +
                   EStreamXMLString::MessageText(name) + textBadAttribute2)
                      .GetText());
      stream.SkipToChar(u'>');
      result = 1;
      return true;
    }
    EWideString value;
    if (stream.Accept(u"=") != 0) {
      value = stream.Accept(u"\"") != 0 ? stream.ReadUpTo(u'"', mode) : stream.ReadWord();
      value = mode == modeEscape ? DecodeEscapes(value) : DecodeEntities(value);
    }
    child.attributes_.SetTagged(name, new EWideString(value));
  }
  return true;
}

void EDescription::ParseReference(EStreamXMLString& stream, EWideString& text) {
  if (stream.Accept(u"#") != 0) {
    int radix = stream.DetectNumber();
    if (radix < 0) {
      ReportWarning(textBadCode);
      text += u"&#";
      return;
    }
    text += static_cast<char16_t>(stream.ReadInteger(radix == 0 ? 10 : radix));
    if (stream.Accept(u";") == 0) ReportWarning(textCodeNoSemicolon);
    return;
  }
  EWideString name = stream.ReadToken();
  char16_t unit = FindEntity(name);
  if (unit == 0) {
    ReportWarning(textBareAmpersand);
    text += u'&';
    text += name;
    return;
  }
  text += unit;
  if (stream.Accept(u";") == 0) ReportWarning(textEntityNoSemicolon);
}

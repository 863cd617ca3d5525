// Reading XML into an EDescription tree: the declaration's encoding, elements, attributes with
// either form of value, character references, comments and text runs.
#include "xml/EDescription.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "text/AsciiUnits.h"
#include "text/CodeConv.h"
#include "text/EStreamBuffer.h"
#include "xml/DescriptionArena.h"
#include "xml/EStreamXMLString.h"
#include "xml/XmlCharacters.h"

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
const char textCodeOutOfRange[] = "&#xxx; 構文の文字コードは XML で使える文字ではありません。";
const char textUndeclaredEntity[] = "宣言されていない実体を参照しています。";
const char textNoEndTag[] = "> の終了タグがありません。";
const char textBadName[] = "' は XML の名前ではありません。";
const char textDuplicateAttribute[] = "' が重複しています。";
const char textBadValue[] = "' の値の書き方が正しくありません。";
const char textNoBlank[] = "タグ属性の間に空白がありません。";
const char textUnendedComment[] = "コメントが閉じられていません。";
const char textDoubleHyphen[] = "コメントの中に -- があります。";
const char textUnendedInstruction[] = "XML 宣言または処理命令が閉じられていません。";
const char textBadDeclaration[] = "XML 宣言の書式が正しくありません。";
const char textBadCharacter[] = "XML で使えない文字があります。";
const char textBadBytes[] = "文字エンコーディングとして正しくないバイト列があります。";
const char textOutsideRoot[] = "ルート要素の外に文字列があります。";
const char textSecondRoot[] = "ルート要素が二つ以上あります。";
const char textSectionEnd[] = "文字列の中に ]]> があります。";
const char textNoRoot[] = "ルート要素がありません。";
const char textUnknownEncoding1[] = "文字エンコーディング '";
const char textUnknownEncoding2[] = "' には対応していません。";
const char textEncodingMismatch[] = "バイト順マークと宣言の文字エンコーディングが一致しません。";
const char textNoDocumentType[] = "文書型宣言 (DTD) には対応していません。";
const char textNoCData[] = "CDATA セクションには対応していません。";
const char textNoProcessing[] = "処理命令には対応していません。";

// The named entities and the units they stand for. nbsp, which XML does not declare, is still
// read as a plain space, but counts as a reference to an undeclared entity.
struct NamedEntity {
  const char16_t* name;
  char16_t unit;
};
constexpr NamedEntity namedEntities[] = {
    {u"lt", '<'}, {u"gt", '>'}, {u"quot", '"'}, {u"amp", '&'}, {u"apos", '\''}, {u"nbsp", ' '},
};

// The unit of a named entity, 0 for an unknown name (compared case-sensitively).
char16_t FindEntity(const EWideString& name) {
  for (const NamedEntity& entity : namedEntities)
    if (name == entity.name) return entity.unit;
  return 0;
}

// Whether `name` is one of the entities that every XML document has.
bool IsPredefinedEntity(const EWideString& name) { return FindEntity(name) != 0 && !(name == u"nbsp"); }

bool IsOctal(char16_t c) { return c >= '0' && c <= '7'; }

constexpr std::uint32_t lastCodePoint = 0x10FFFF;

// The value of a character reference's name after "#": "x" and hexadecimal digits, or decimal
// digits, up to the first other unit; -1 without digits or beyond U+10FFFF. `whole` tells
// whether the digits were all of the name, as XML asks.
std::int64_t ReferenceValue(const EWideString& name, bool& whole) {
  bool hex = name.GetAt(1) == 'x';
  std::int64_t code = 0;
  std::uint32_t k = hex ? 2 : 1;
  std::uint32_t first = k;
  whole = false;
  for (; k < name.GetLength(); ++k) {
    int digit = HexValue(name.GetAt(k));
    if (digit < 0 || (!hex && digit > 9)) break;
    code = code * (hex ? 16 : 10) + digit;
    if (code > lastCodePoint) return -1;
  }
  whole = k == name.GetLength();
  return k == first ? -1 : code;
}

// Attribute value with entity references decoded: "&name;", "&#digits;" and "&#xdigits;". A
// value without any is handed back as it is. What XML does not allow in a value (a "<", an "&"
// that starts no reference, an undeclared entity, a reference to no XML character) clears
// `wellFormed`; the value then keeps such text as it stands.
EWideString DecodeEntities(EWideString value, bool& wellFormed) {
  if (value.Find(u'<') >= 0) wellFormed = false;
  if (value.Find(u'&') < 0) return value;
  EWideString decoded;
  std::uint32_t length = value.GetLength(), i = 0;
  while (i < length) {
    char16_t c = value.GetAt(i);
    std::int32_t semicolon = c == '&' ? value.Find(u';', i + 1) : -1;
    if (c == '&' && semicolon < 0) wellFormed = false;
    if (semicolon < 0) {
      decoded += c;
      ++i;
      continue;
    }
    auto end = static_cast<std::uint32_t>(semicolon);
    std::uint32_t first = i + 1, last = end;
    while (first < last && value.GetAt(first) <= 32) ++first;
    while (last > first && value.GetAt(last - 1) <= 32) --last;
    if (first != i + 1 || last != end) wellFormed = false;
    EWideString name = value.Middle(first, static_cast<std::int32_t>(last - first));
    if (name.GetAt(0) == '#') {
      bool whole = false;
      std::int64_t code = ReferenceValue(name, whole);
      if (!whole) wellFormed = false;
      if (code >= 0 && IsXmlCharacter(static_cast<std::uint32_t>(code))) {
        AppendCodePoint(decoded, static_cast<std::uint32_t>(code));
        i = end + 1;
        continue;
      }
      wellFormed = false;
    }
    char16_t unit = name.GetAt(0) == '#' ? 0 : FindEntity(name);
    if (!IsPredefinedEntity(name)) wellFormed = false;
    if (unit == 0) {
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

// Attribute value with backslash escapes decoded; a value without any is handed back as it is.
EWideString DecodeEscapes(EWideString value) {
  if (value.Find(u'\\') < 0) return value;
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
          for (int k = 0; k < 2 && i < length && IsOctal(value.GetAt(i)); ++k)
            code = code * 8 + (value.GetAt(i++) - '0');
          c = static_cast<char16_t>(code);
        }
        break;
    }
    decoded += c;
  }
  return decoded;
}

}  // namespace

namespace {

// Whether the text at `position` starts with `text`.
bool LooksAt(const EWideString& stream, std::uint32_t position, const char16_t* text) {
  for (; *text != 0; ++text, ++position)
    if (stream.GetAt(position) != *text) return false;
  return true;
}

// Advances past the next `end`; false (at the end of the text) when there is none.
bool SkipPast(EStreamWideString& stream, const char16_t* end) {
  while (!stream.AtEnd()) {
    if (LooksAt(stream, stream.GetPosition(), end)) {
      stream.SetPosition(stream.GetPosition() + std::char_traits<char16_t>::length(end));
      return true;
    }
    stream.GetChar();
  }
  return false;
}

// Advances past a document type declaration after "<!": its ">" counts only outside the
// internal subset's brackets, quoted literals and comments.
void SkipDocumentType(EStreamWideString& stream) {
  int brackets = 0;
  while (!stream.AtEnd()) {
    char16_t c = stream.GetChar();
    if (c == '"') {
      SkipPast(stream, u"\"");
    } else if (c == '\'') {
      SkipPast(stream, u"'");
    } else if (c == '<' && LooksAt(stream, stream.GetPosition(), u"!--")) {
      SkipPast(stream, u"-->");
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']' && brackets > 0) {
      --brackets;
    } else if (c == '>' && brackets == 0) {
      return;
    }
  }
}

// How the bytes themselves say they are encoded: by a byte-order mark, or by the first
// characters "<?" in UTF-16; `start` is where the text begins after a mark.
struct ByteForm {
  int encoding = -1;  // -1: an 8-bit encoding that the declaration or the caller names
  bool bigEndian = false;
  std::uint32_t start = 0;
};

ByteForm DetectByteForm(const unsigned char* bytes, std::uint32_t size) {
  auto startsWith = [&](std::initializer_list<unsigned char> prefix) {
    return size >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes);
  };
  if (startsWith({0xEF, 0xBB, 0xBF})) return {encodingUTF8, false, 3};
  if (startsWith({0xFF, 0xFE})) return {encodingUTF16, false, 2};
  if (startsWith({0xFE, 0xFF})) return {encodingUTF16, true, 2};
  if (startsWith({'<', 0, '?', 0})) return {encodingUTF16, false, 0};
  if (startsWith({0, '<', 0, '?'})) return {encodingUTF16, true, 0};
  return {};
}

// The value of the declaration's "encoding" pseudo-attribute (between "<?xml" and "?>"), in
// either quote; empty when there is none.
EString DeclaredEncoding(const EWideString& declaration) {
  EStreamWideString scan{declaration};
  while (!scan.SkipSpace()) {
    EWideString name = scan.ReadToken();
    if (scan.Accept(u"=") == 0) break;
    char16_t quote = scan.Accept(u"\"'");
    EWideString value = quote != 0 ? scan.ReadUpTo(quote) : scan.ReadWord();
    if (name == u"encoding") return EString(value);
  }
  return EString();
}

// Whether the text between "<?xml" and "?>" is a declaration: blanks, "version" with a
// "1.x" value, then optionally "encoding" and "standalone", in that order, quoted either way.
bool IsWellFormedDeclaration(const EWideString& declaration) {
  const std::uint32_t length = declaration.GetLength();
  std::uint32_t i = 0;
  auto isBlank = [&](std::uint32_t k) {
    const char16_t c = declaration.GetAt(k);
    return k < length && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
  };
  auto skipBlanks = [&]() {
    const std::uint32_t start = i;
    while (isBlank(i)) ++i;
    return i != start;
  };
  // One pseudo-attribute `name`; its value checked by `valid`. False when it is not there.
  auto pseudoAttribute = [&](const char16_t* name, auto valid) {
    const std::uint32_t start = i;
    if (!skipBlanks() || !LooksAt(declaration, i, name)) {
      i = start;
      return false;
    }
    i += static_cast<std::uint32_t>(std::char_traits<char16_t>::length(name));
    skipBlanks();
    if (declaration.GetAt(i) != '=') return false;
    ++i;
    skipBlanks();
    const char16_t quote = declaration.GetAt(i);
    if (quote != '"' && quote != '\'') return false;
    const std::int32_t end = declaration.Find(quote, i + 1);
    if (end < 0) return false;
    const EWideString value = declaration.Middle(i + 1, end - static_cast<std::int32_t>(i) - 1);
    i = static_cast<std::uint32_t>(end) + 1;
    return valid(value);
  };
  auto version = [](const EWideString& v) {
    if (v.GetLength() < 3 || v.GetAt(0) != '1' || v.GetAt(1) != '.') return false;
    for (std::uint32_t k = 2; k < v.GetLength(); ++k)
      if (!IsDecimal(v.GetAt(k))) return false;
    return true;
  };
  auto encodingName = [](const EWideString& v) {
    if (v.IsEmpty() || !((v.GetAt(0) | 0x20) >= 'a' && (v.GetAt(0) | 0x20) <= 'z')) return false;
    for (std::uint32_t k = 0; k < v.GetLength(); ++k) {
      const char16_t c = v.GetAt(k);
      if (!(((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || IsDecimal(c) || c == '.' || c == '_' || c == '-')) return false;
    }
    return true;
  };
  auto standalone = [](const EWideString& v) { return v == u"yes" || v == u"no"; };
  if (!pseudoAttribute(u"version", version)) return false;
  const std::uint32_t afterVersion = i;
  if (!pseudoAttribute(u"encoding", encodingName) && i != afterVersion) return false;
  const std::uint32_t afterEncoding = i;
  if (!pseudoAttribute(u"standalone", standalone) && i != afterEncoding) return false;
  skipBlanks();
  return i == length;
}

}  // namespace

int EDescription::ReadDescription(EStreamBuffer& buffer, int mode, int encoding) {
  std::uint32_t size = 0;
  const std::uint8_t* data = buffer.GetReadBuffer(0, size);
  const ByteForm form = DetectByteForm(data, size);
  // The text past a byte-order mark is the one copy of the bytes kept; the queue's block goes
  // now, and the text once decoded, so that a large document is held about once beside its tree.
  const std::uint32_t start = form.start < size ? form.start : size;
  EString text(reinterpret_cast<const char*>(data) + start, static_cast<std::int32_t>(size - start));
  buffer.Clear();
  if (encoding < encodingShiftJIS || encoding > encodingUTF16) return -1;
  EStreamXMLString stream;
  // UTF-16 is decoded first and its declaration read from the text; an 8-bit declaration is
  // read from the bytes before the encoding is known.
  if (form.encoding == encodingUTF16) {
    if (form.bigEndian) {
      const std::uint32_t length = text.GetLength();
      char* units = text.GetBuffer(length);
      if (units == nullptr) return -1;
      for (std::uint32_t i = 0; i + 1 < length; i += 2) std::swap(units[i], units[i + 1]);
      text.ReleaseBuffer(static_cast<std::int32_t>(length));
    }
    if (DecodeText(encodingUTF16, stream, text) != resultSuccess) return -1;
  }
  // The declaration: the text between "<?xml" and "?>" (empty when "?>" is missing).
  EWideString declaration;
  bool declared = false, ended = false;
  if (mode == modeXML || mode == modeAuto) {
    if (form.encoding == encodingUTF16) {
      declared = stream.Left(5) == u"<?xml";
      std::uint32_t close = 5;
      while (close + 1 < stream.GetLength() && !(stream.GetAt(close) == '?' && stream.GetAt(close + 1) == '>')) ++close;
      ended = close + 1 < stream.GetLength();
      if (declared && ended) declaration = stream.Middle(5, static_cast<std::int32_t>(close - 5));
    } else {
      declared = text.Left(5) == "<?xml";
      std::int32_t close = text.Find("?>");
      ended = close >= 5;
      if (declared && ended) declaration = EWideString(text.Middle(5, close - 5));
    }
    // "<?xml-..." is a processing instruction, which the parser refuses.
    const char16_t after = declared ? EWideString(text.Middle(5, 1)).GetAt(0) : 0;
    if (form.encoding == encodingUTF16) declared = declared && (stream.GetAt(5) <= 32 || stream.GetAt(5) == '?');
    else declared = declared && (after <= 32 || after == '?');
  }
  if (declared) {
    mode = modeXML;
  } else if (mode == modeAuto) {
    mode = modeEscape;
  }
  // The declaration may only name the encoding that a byte-order mark or UTF-16 already shows;
  // an encoding the library does not know is refused rather than guessed.
  EString error;
  EString name = DeclaredEncoding(declaration);
  if (!name.IsEmpty()) {
    int named = FindEncoding(name.GetText());
    if (named < 0) {
      error = textUnknownEncoding1 + name + textUnknownEncoding2;
    } else if (form.encoding >= 0 ? named != form.encoding : named == encodingUTF16) {
      error = textEncodingMismatch;
    } else {
      encoding = named;
    }
  } else if (form.encoding >= 0) {
    encoding = form.encoding;
  }
  if (error.IsEmpty() && form.encoding != encodingUTF16 && DecodeText(encoding, stream, text) != resultSuccess)
    return -1;
  attributes_.RemoveAll();
  children_.RemoveAll();
  // The document keeps the texts of what it parses in its arena; a document read again adds to
  // the one it has, whose older texts elements taken out of it may still borrow.
  if (arena_ == nullptr) arena_ = DescriptionArena::Create();
  stream.arena = arena_;
  if (error.IsEmpty() && declared && !(ended && IsWellFormedDeclaration(declaration)))
    error = ended ? textBadDeclaration : textUnendedInstruction;
  if (!error.IsEmpty()) {
    ReportError(error.GetText());
    return 1;
  }
  // Bytes that do not decode as they stand would be written back as other bytes.
  int result = 0;
  if (form.encoding != encodingUTF16 && encoding != encodingISO2022JP) {
    EString again;
    if (EncodeText(encoding, again, stream) != resultSuccess) return -1;
    if (again.GetLength() != text.GetLength() ||
        !std::equal(again.GetText(), again.GetText() + again.GetLength(), text.GetText())) {
      ReportError(textBadBytes);
      result = 1;
    }
  }
  if (FindForbiddenCharacter(stream.GetText(), stream.GetLength()) >= 0) {
    ReportError(textBadCharacter);
    result = 1;
  }
  text.FreeString();
  return ParseXML(stream, mode) != 0 ? 1 : result;
}

int EDescription::ParseXML(EStreamXMLString& stream, int mode) {
  if (stream.depth >= EStreamXMLString::maximumDepth) {
    ReportError(textTooDeep);
    return 1;
  }
  // The document holds one element and, around it, only blanks, comments and the declaration.
  const bool document = stream.depth == 0;
  ++stream.depth;
  EWideString text;
  bool keepBlanks = false, outsideReported = false;
  int result = 0;
  auto flushText = [&]() {
    if (text.IsEmpty()) return;
    EDescription* run = CreateDescription();
    if (run != nullptr) {
      run->Keep(run->text_, text.GetText(), text.GetLength(), stream, false);
      AddChild(run);
    }
    text.ReleaseBuffer(0);  // the accumulator keeps its buffer for the next run
  };
  auto fail = [&](const EString& message) {
    ReportError(message.GetText());
    result = 1;
  };
  auto textOutside = [&]() {
    if (document && !outsideReported) fail(textOutsideRoot);
    outsideReported = outsideReported || document;
  };
  while (!stream.AtEnd()) {
    char16_t u = stream.GetChar();
    if (u == '<') {
      const std::uint32_t open = stream.GetPosition() - 1;
      flushText();
      if (stream.Accept(u"/") != 0) {
        EWideString name = stream.ReadToken();
        // The document has no end tag of its own; an element's must repeat its name exactly,
        // right after "</".
        const bool matches = !document && CompareNoCase(name.GetText(), tag_.GetText()) == 0;
        if (!matches) {
          fail(EString("</") + EStreamXMLString::MessageText(name) + textNoStartTag);
          stream.SkipToChar(u'>');
          continue;
        }
        if (!(name == tag_) || stream.GetAt(open + 1) != '/' || !IsNameStartUnit(stream.GetAt(open + 2)))
          fail(EString("</") + EStreamXMLString::MessageText(name) + textNoStartTag);
        if (stream.Accept(u">") == 0) {
          ReportError((EString("</") + EStreamXMLString::MessageText(name) + textNoCloseBracket).GetText());
          result = 1;
        }
        --stream.depth;
        return result;
      }
      char16_t mark = stream.Accept(u"?!");
      if (mark != 0 && stream.GetAt(open + 1) != mark) fail(EString("'<") + textBadName);
      if (mark == '!' && stream.GetAt(stream.GetPosition()) == '-' && stream.GetAt(stream.GetPosition() + 1) == '-') {
        std::uint32_t start = stream.GetPosition() - 1;
        stream.SetPosition(start + 3);
        // "--" may appear only as the start of the closing "-->".
        bool closed = false, doubleHyphen = false;
        for (int dashes = 0; !stream.AtEnd();) {
          char16_t c = stream.GetChar();
          if (c == '>' && dashes >= 2) {
            doubleHyphen = doubleHyphen || dashes > 2;
            closed = true;
            break;
          }
          doubleHyphen = doubleHyphen || dashes >= 2;
          dashes = c == '-' ? dashes + 1 : 0;
        }
        if (!closed) fail(textUnendedComment);
        else if (doubleHyphen) fail(textDoubleHyphen);
        auto* comment = new EDescription();
        if (comment != nullptr) {
          comment->Keep(comment->tag_, u"!--", 3, stream, true);
          comment->Keep(comment->text_, stream.GetText() + start, stream.GetPosition() - start, stream, false);
          AddChild(comment);
        }
        continue;
      }
      if (mark == '?') {
        // Only the declaration, at the very start, is read (by ReadDescription). Anything else
        // the reader does not keep is an error, so that no caller rewrites a file it did not
        // fully read.
        const std::uint32_t target = stream.GetPosition();
        const char16_t after = stream.GetAt(target + 3);
        const bool declaration = open == 0 && LooksAt(stream, target, u"xml") && (after <= 32 || after == '?');
        if (!declaration) fail(textNoProcessing);
        if (!SkipPast(stream, u"?>")) fail(textUnendedInstruction);
        continue;
      }
      if (mark == '!') {
        if (LooksAt(stream, stream.GetPosition(), u"[CDATA[")) {
          ReportError(textNoCData);
          stream.SetPosition(stream.GetPosition() + 7);
          const std::uint32_t start = stream.GetPosition();
          const std::uint32_t end = SkipPast(stream, u"]]>") ? stream.GetPosition() - 3 : stream.GetPosition();
          text += stream.Middle(start, static_cast<std::int32_t>(end - start));
        } else {
          ReportError(textNoDocumentType);
          SkipDocumentType(stream);
        }
        result = 1;
        continue;
      }
      EDescription* child = CreateDescription();
      if (child == nullptr) {
        --stream.depth;
        return 1;
      }
      // A name that the tokenizer does not read as one token (":a" gives ":" and "a") is refused
      // with the names that are no XML names, so that no tree holds another name than the text.
      int kind = 0;
      const EWideString tag = stream.ReadToken(&kind);
      child->Keep(child->tag_, tag.GetText(), tag.GetLength(), stream, true);
      if (kind != 0 || !IsNameStartUnit(stream.GetAt(open + 1)) || !IsXmlName(child->tag_))
        fail(EString("'") + EStreamXMLString::MessageText(child->tag_) + textBadName);
      if (child->tag_ == u">") {
        delete child;
        continue;
      }
      if (document && stream.roots++ != 0) fail(textSecondRoot);
      AddChild(child);
      if (ParseAttributes(*child, stream, mode, result)) {
        int childResult = child->ParseXML(stream, mode);
        if (childResult != 0) {
          --stream.depth;
          return childResult;
        }
      }
    } else if (u == '&') {
      textOutside();
      if (!ParseReference(stream, text)) result = 1;
      keepBlanks = true;
    } else if (u > 32) {
      textOutside();
      // The whole run of plain units up to the next blank or markup joins the text at once.
      const char16_t* units = stream.GetText();
      const std::uint32_t start = stream.GetPosition() - 1;
      std::uint32_t end = start + 1;
      while (end < stream.GetLength() && units[end] > 32 && units[end] != '<' && units[end] != '&') ++end;
      // "]]>" ends a CDATA section and has no place in text.
      if (std::u16string_view(units + start, end - start).find(u"]]>") != std::u16string_view::npos)
        fail(textSectionEnd);
      text.Append(units + start, end - start);
      stream.SetPosition(end);
      keepBlanks = true;
    } else if (u == ' ' || u == '\t') {
      if (keepBlanks) text += u;
    } else {
      keepBlanks = false;
    }
  }
  flushText();
  // Input that ends inside an element was cut short; a document needs its element.
  if (!document) fail(EString("<") + EStreamXMLString::MessageText(tag_) + textNoEndTag);
  else if (stream.roots == 0) fail(textNoRoot);
  --stream.depth;
  return result;
}

bool EDescription::ParseAttributes(EDescription& child, EStreamXMLString& stream, int mode, int& result) {
  auto fail = [&](const EWideString& name, const char* what) {
    ReportError((EString("<") + EStreamXMLString::MessageText(child.tag_) + textBadAttribute1 +
                 EStreamXMLString::MessageText(name) + what)
                    .GetText());
    result = 1;
  };
  // Attributes are set apart from the name and from each other by blanks.
  for (;;) {
    const std::uint32_t before = stream.GetPosition();
    if (stream.SkipSpace()) break;
    const bool blank = stream.GetPosition() != before;
    char16_t c = stream.PeekChar();
    if (c == '>' || c == '/') {
      stream.GetChar();
      if (c == '>') return true;
      if (stream.GetAt(stream.GetPosition()) != '>') {
        ReportError(textStraySlash);
        result = 1;
      }
      stream.Accept(u">");
      return false;
    }
    int kind = 0;
    EWideString name = stream.ReadToken(&kind);
    if (kind != 0) {
      fail(name, textBadAttribute2);
      stream.SkipToChar(u'>');
      return true;
    }
    if (!blank) {
      ReportError(textNoBlank);
      result = 1;
    }
    if (!IsXmlName(name)) fail(name, textBadName);
    if (child.attributes_.GetTagged(name) != nullptr) fail(name, textDuplicateAttribute);
    // The value read is decoded and kept in the parse's arena, as is the name. A value in XML
    // is quoted; one that runs to the end of the input was cut short.
    bool wellFormed = true;
    auto* value = new EWideString();
    if (stream.Accept(u"=") != 0) {
      // XML takes either quote; the escape mode's values are always in double quotes.
      char16_t quote = stream.Accept(mode == modeXML ? u"\"'" : u"\"");
      const std::uint32_t start = stream.GetPosition();
      EWideString read = quote != 0 ? stream.ReadUpTo(quote, mode) : stream.ReadWord();
      wellFormed = quote != 0 && stream.GetPosition() == start + read.GetLength() + 1;
      const EWideString decoded =
          mode == modeEscape ? DecodeEscapes(std::move(read)) : DecodeEntities(std::move(read), wellFormed);
      if (value != nullptr) child.Keep(*value, decoded.GetText(), decoded.GetLength(), stream, false);
    } else {
      wellFormed = false;
    }
    if (!wellFormed) fail(name, textBadValue);
    EWideString kept;
    child.Keep(kept, name.GetText(), name.GetLength(), stream, true);
    child.attributes_.SetTagged(std::move(kept), value);
  }
  return true;
}

bool EDescription::ParseReference(EStreamXMLString& stream, EWideString& text) {
  // XML writes "&#digits;", "&#xdigits;" or "&name;" without blanks; the library's other forms
  // (blanks, a radix letter after the digits) still give their character, but the document is
  // then not well-formed.
  const std::uint32_t start = stream.GetPosition();
  auto semicolon = [&]() {
    if (stream.PeekChar() != ';') return false;
    stream.GetChar();
    return true;
  };
  if (stream.Accept(u"#") != 0) {
    bool strict = stream.GetPosition() == start + 1;
    std::int64_t code = 0;
    bool valid = false;
    // The digits are summed with a ceiling, so that no count of them wraps back into range.
    auto digits = [&](int radix) {
      for (int digit; (digit = HexValue(stream.PeekChar())) >= 0 && digit < radix; stream.GetChar(), valid = true)
        code = std::min<std::int64_t>(code * radix + digit, lastCodePoint + 1);
    };
    if (stream.PeekChar() == 'x') {
      const std::uint32_t x = stream.GetPosition();
      stream.GetChar();
      digits(16);
      if (!valid) stream.SetPosition(x);
    } else if (int radix = stream.DetectNumber(); radix >= 0) {
      // DetectNumber has seen digits and found the radix their suffix letter names; blanks or
      // a sign before them are no part of XML.
      strict = strict && radix == 0 && IsDecimal(stream.PeekChar());
      stream.SkipSpace();
      const char16_t sign = stream.PeekChar();
      if (sign == '+' || sign == '-') {
        stream.GetChar();
        stream.SkipSpace();
      }
      digits(radix == 0 ? 10 : radix);
      if (radix != 0) stream.GetChar();  // the suffix letter
      if (sign == '-' && code != 0) code = lastCodePoint + 1;
    }
    if (!valid) {
      ReportError(textBadCode);
      text += u"&#";
      return false;
    }
    if (!IsXmlCharacter(static_cast<std::uint32_t>(code))) {
      ReportError(textCodeOutOfRange);
      semicolon();
      return false;
    }
    AppendCodePoint(text, static_cast<std::uint32_t>(code));
    if (!semicolon()) {
      ReportError(textCodeNoSemicolon);
      return false;
    }
    if (!strict) ReportError(textBadCode);
    return strict;
  }
  EWideString name = stream.ReadToken();
  const bool named = IsNameStartUnit(stream.GetAt(start)) && IsXmlName(name);
  char16_t unit = FindEntity(name);
  if (unit == 0) {
    ReportError(named && stream.PeekChar() == ';' ? textUndeclaredEntity : textBareAmpersand);
    text += u'&';
    text += name;
    return false;
  }
  text += unit;
  if (!semicolon()) {
    ReportError(textEntityNoSemicolon);
    return false;
  }
  if (!IsPredefinedEntity(name)) {
    ReportError(textUndeclaredEntity);
    return false;
  }
  if (!named) ReportError(textBareAmpersand);
  return named;
}

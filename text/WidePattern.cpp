#include "text/WidePattern.h"

#include <algorithm>

#include "text/AsciiUnits.h"

namespace {

const char textBadCode[] = "%## による文字コードの書式が不正です。";
const char textUnknownType[] = " は定義されていないトークンタイプの指定です。";
const char textDoubleOpen[] = "() 括弧が二重に定義されています。";
const char textUnmatchedClose[] = "')' 括弧に対応する '(' 括弧がありません。";
const char textSyntaxError[] = "書式構文のエラー";
const char textSyntaxPrefix[] = "書式構文のエラー：";
const char textNotEqual[] = " と一致しません。";
const char textNoMatch[] = "文字列が一致しません。";
const char textMarkNotFound[] = " 記号が見つかりません。";
const char textCloseNotFound[] = "閉じ記号が見つかりません。";
const char textNotNumber[] = "10進数字列ではありません。";
const char textTrailing[] = "末尾に不正な文字を発見しました。";
const char textSetMismatch[] = "文字コードが適合しません。";
const char textNoPlace[] = "適合する書式が見つかりません。";
const char textNoMemory[] = "メモリが不足しています。";
const char textNoText[] = "";

// The value of a digit 0-9 or A-F, the only forms that codes in patterns take.
int UpperHexValue(char16_t c) { return c >= 'a' ? -1 : HexValue(c); }

const char* Fail(EString* error, const char* message) {
  if (error != nullptr) *error = message;
  return message;
}

// Moves the captures of `from` to the end of `to` (or drops them when there is no `to`).
void MoveCaptures(EStreamWideString::ECaptures& from, EStreamWideString::ECaptures* to) {
  if (to == nullptr) return;
  for (std::uint32_t i = 0; i < from.GetCount(); ++i) to->Add(from.GetAt(i));
  from.RemoveAt(0, from.GetCount());
}

void AddEmptyCaptures(std::uint32_t count, EStreamWideString::ECaptures* to) {
  if (to == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i) to->Add(new EWideString());
}

using EUsage = EStreamWideString::EUsage;

// Reads the body of a "[...]" or "{...}" group after its opening bracket, up to the matching
// close (or the end): nested brackets of the same kind count, "\" and "%c" protect the unit after
// them. With `split`, each "|" outside inner groups starts a new part.
void ReadGroup(EStreamWideString& pattern, char16_t open, char16_t close, bool split, EObjArray<EWideString>& parts) {
  auto* part = new EWideString();
  parts.Add(part);
  int depth = 1, inner = 0;
  while (!pattern.AtEnd()) {
    char16_t c = pattern.GetChar();
    if (c == '\\' || (c == '%' && pattern.PeekChar() == 'c')) {
      *part += c;
      if (c == '%') *part += pattern.GetChar();
      if (!pattern.AtEnd()) *part += pattern.GetChar();
      continue;
    }
    if (c == open) {
      ++depth;
    } else if (c == close) {
      // A nested close of the group's own kind ends only that level.
      if (--depth == 0) return;
    } else if (c == '[' || c == '{') {
      ++inner;
    } else if ((c == ']' || c == '}') && inner > 0) {
      --inner;
    } else if (c == '|' && split && depth == 1 && inner == 0) {
      part = new EWideString();
      parts.Add(part);
      continue;
    }
    *part += c;
  }
}

// One member of a "<...>" set: "\" takes the next unit as it is, "%" up to two digits 0-9/A-F
// as a code (one digit alone counts as the high one), a lone "%" itself.
char16_t ReadSetMember(EStreamWideString& pattern, char16_t c) {
  if (c == '\\' && !pattern.AtEnd()) return pattern.GetChar();
  if (c != '%') return c;
  int high = UpperHexValue(pattern.PeekChar());
  if (high < 0) return c;
  pattern.GetChar();
  int low = UpperHexValue(pattern.PeekChar());
  if (low < 0) return static_cast<char16_t>(high * 16);
  pattern.GetChar();
  return static_cast<char16_t>(high * 16 + low);
}

void AddSetMember(EUsage& element, char16_t c) {
  if (c < 128) element.set[c >> 5] |= 1u << (c & 31);
  else element.text += c;
}

// Appends a new element of `kind` to `root`; null with the message in `error` when memory runs
// out.
EUsage* AppendElement(EUsage& root, int kind, EString& error) {
  auto* element = new EUsage(kind, &root);
  if (element != nullptr && root.Add(element) < 0) {
    delete element;
    element = nullptr;
  }
  if (element == nullptr) error = textNoMemory;
  return element;
}

// The compile steps. Each reads one construct of `pattern` whose first unit has been taken and
// appends its element to `root`; false with the message in `error` for a malformed construct or
// when memory runs out.

// "%t", "%n", "%s" and "%x" stand alone; "%c" takes the unit to skip to; "%" and two digits give
// a unit by its code (the first digit in either case, the second only 0-9 or A-F).
bool CompileCode(EUsage& root, EStreamWideString& pattern, EString& error) {
  char16_t v = pattern.GetChar();
  int kind = -1;
  switch (v) {
    case 't': kind = EUsage::kindAnyToken; break;
    case 'n': kind = EUsage::kindNumber; break;
    case 's': kind = EUsage::kindAnyText; break;
    case 'x': kind = EUsage::kindAnyTokens; break;
    case 'c': {
      EUsage* element = AppendElement(root, EUsage::kindSkipTo, error);
      if (element == nullptr) return false;
      if (!pattern.AtEnd()) element->text = EWideString(pattern.GetChar());
      return true;
    }
    default: break;
  }
  if (kind >= 0) return AppendElement(root, kind, error) != nullptr;
  int high = HexValue(v);
  if (high < 0) {
    error = EString("%") + (v != 0 ? EStreamWideString::MessageText(EWideString(v)) : EString()) + textUnknownType;
    return false;
  }
  int low = UpperHexValue(pattern.PeekChar());
  if (low < 0) {
    error = textBadCode;
    return false;
  }
  pattern.GetChar();
  EUsage* element = AppendElement(root, EUsage::kindLiteral, error);
  if (element == nullptr) return false;
  element->text = EWideString(static_cast<char16_t>(high * 16 + low));
  return true;
}

// "&text&": the units up to the next "&" ("\" protects one), compared as they are; "&+" folds
// case, "&!" folds case and compares a whole token.
bool CompileLiteral(EUsage& root, EStreamWideString& pattern, EString& error) {
  EUsage* element = AppendElement(root, EUsage::kindLiteral, error);
  if (element == nullptr) return false;
  if (pattern.PeekChar() == '+') {
    pattern.GetChar();
    element->flags |= EUsage::flagNoCase;
  } else if (pattern.PeekChar() == '!') {
    pattern.GetChar();
    element->flags |= EUsage::flagNoCase;
    element->type = EUsage::kindToken;
  }
  while (!pattern.AtEnd()) {
    char16_t c = pattern.GetChar();
    if (c == '&') break;
    if (c == '\\' && !pattern.AtEnd()) c = pattern.GetChar();
    element->text += c;
  }
  return true;
}

// "(" and ")": a capture neither nests nor closes without having opened.
bool CompileCapture(EUsage& root, bool opens, bool& captureOpen, EString& error) {
  if (opens == captureOpen) {
    error = opens ? textDoubleOpen : textUnmatchedClose;
    return false;
  }
  captureOpen = opens;
  return AppendElement(root, opens ? EUsage::kindCaptureOpen : EUsage::kindCaptureClose, error) != nullptr;
}

// "<members>", "<-members>" for the units not listed, and "*" after the ">" for a run. A "-"
// between two members below 128 lists the range.
bool CompileSet(EUsage& root, EStreamWideString& pattern, EString& error) {
  EUsage* element = AppendElement(root, EUsage::kindSet, error);
  if (element == nullptr) return false;
  if (pattern.PeekChar() == '-') {
    pattern.GetChar();
    element->flags |= EUsage::flagNegated;
  }
  int previous = -1;  // the last member below 128, where a range may start
  bool closed = false;
  while (!pattern.AtEnd()) {
    char16_t c = pattern.GetChar();
    if (c == '>') {
      closed = true;
      break;
    }
    if (c == '-' && previous >= 0 && !pattern.AtEnd() && pattern.PeekChar() != '>') {
      char16_t next = ReadSetMember(pattern, pattern.GetChar());
      if (next < 128) {
        for (int m = previous; m <= next; ++m) AddSetMember(*element, static_cast<char16_t>(m));
        previous = -1;
        continue;
      }
      AddSetMember(*element, c);
      c = next;
    } else {
      c = ReadSetMember(pattern, c);
    }
    AddSetMember(*element, c);
    previous = c < 128 ? c : -1;
  }
  if (closed && pattern.PeekChar() == '*') {
    pattern.GetChar();
    element->flags |= EUsage::flagRepeat;
  }
  return true;
}

// "[pattern]" as an optional group, "{pattern|pattern...}" as a choice; `compiler` compiles each
// part as a pattern of its own.
bool CompileGroup(EStreamWideString& compiler, EUsage& root, EStreamWideString& pattern, char16_t open,
                  EString& error) {
  bool choice = open == '{';
  EObjArray<EWideString> parts;
  ReadGroup(pattern, open, choice ? '}' : ']', choice, parts);
  EUsage* group = AppendElement(root, choice ? EUsage::kindChoice : EUsage::kindOptional, error);
  if (group == nullptr) return false;
  for (std::uint32_t i = 0; i < parts.GetCount(); ++i) {
    EUsage* target = choice ? AppendElement(*group, EUsage::kindSequence, error) : group;
    if (target == nullptr) return false;
    EStreamWideString part(*parts.GetAt(i));
    if (compiler.CompilePattern(*target, part, error) != 0) return false;
  }
  return true;
}

// "\" and a unit: that unit as it is; a final "\": the end of the subject.
bool CompileEscape(EUsage& root, EStreamWideString& pattern, EString& error) {
  if (pattern.AtEnd()) return AppendElement(root, EUsage::kindEnd, error) != nullptr;
  EUsage* element = AppendElement(root, EUsage::kindLiteral, error);
  if (element == nullptr) return false;
  element->text = EWideString(pattern.GetChar());
  return true;
}

// Blanks: any run of blanks, however many the pattern has.
bool CompileBlanks(EUsage& root, EStreamWideString& pattern, EString& error) {
  pattern.SkipSpace();
  return AppendElement(root, EUsage::kindBlanks, error) != nullptr;
}

// Any other unit starts a token, which the subject must have as its next token.
bool CompileToken(EUsage& root, EStreamWideString& pattern, EString& error) {
  pattern.SetPosition(pattern.GetPosition() - 1);
  EUsage* element = AppendElement(root, EUsage::kindToken, error);
  if (element == nullptr) return false;
  element->text = pattern.ReadToken();
  return true;
}

}  // namespace

bool EStreamWideString::EUsage::Lists(char16_t c) const { return c < 128 ? InSet(set, c) : text.Find(c) >= 0; }

std::uint32_t EStreamWideString::EUsage::CountCaptures() const {
  std::uint32_t count = type == kindCaptureOpen ? 1 : 0;
  for (std::uint32_t i = 0; i < GetCount(); ++i) count += GetAt(i)->CountCaptures();
  return count;
}

std::int32_t EStreamWideString::EUsage::IndexInParent() const {
  if (parent == nullptr) return -1;
  for (std::uint32_t i = 0; i < parent->GetCount(); ++i)
    if (parent->GetAt(i) == this) return static_cast<std::int32_t>(i);
  return -1;
}

int EStreamWideString::CompilePattern(EUsage& root, EStreamWideString& pattern, EString& error) {
  bool captureOpen = false;
  while (!pattern.AtEnd()) {
    char16_t u = pattern.GetChar();
    bool compiled;
    switch (u) {
      case '%': compiled = CompileCode(root, pattern, error); break;
      case '&': compiled = CompileLiteral(root, pattern, error); break;
      case '(':
      case ')': compiled = CompileCapture(root, u == '(', captureOpen, error); break;
      case '*': compiled = AppendElement(root, EUsage::kindRepeat, error) != nullptr; break;
      case '<': compiled = CompileSet(root, pattern, error); break;
      case '[':
      case '{': compiled = CompileGroup(*this, root, pattern, u, error); break;
      case '\\': compiled = CompileEscape(root, pattern, error); break;
      default: compiled = u <= 32 ? CompileBlanks(root, pattern, error) : CompileToken(root, pattern, error); break;
    }
    if (!compiled) return 1;
  }
  return 0;
}

const char* EStreamWideString::MatchElement(EUsage& element, EString* error, ECaptures* captures) {
  std::uint32_t start = position_;
  switch (element.type) {
    case EUsage::kindToken:
    case EUsage::kindLiteral: {
      EWideString part;
      if (element.type == EUsage::kindToken) {
        part = ReadToken();
      } else {
        std::uint32_t count = std::min(element.text.GetLength(), length_ - position_);
        part = Middle(position_, static_cast<std::int32_t>(count));
        position_ += count;
      }
      bool equal = part.GetLength() == element.text.GetLength();
      bool fold = (element.flags & EUsage::flagNoCase) != 0;
      for (std::uint32_t i = 0; equal && i < part.GetLength(); ++i) {
        char16_t a = part.GetAt(i), b = element.text.GetAt(i);
        equal = fold ? FoldCase(a) == FoldCase(b) : a == b;
      }
      if (equal) return nullptr;
      position_ = start;
      if (error == nullptr) return textNoMatch;
      // With an error text the detailed message is the result too.
      *error = MessageText(part) + " が " + MessageText(element.text) + textNotEqual;
      return error->GetText();
    }
    case EUsage::kindBlanks: SkipSpace(); return nullptr;
    case EUsage::kindAnyToken: ReadToken(); return nullptr;
    case EUsage::kindSkipTo: {
      char16_t mark = element.text.GetAt(0);
      SkipToChar(mark);
      if (position_ < length_ && buffer_[position_] == mark) return nullptr;
      position_ = start;
      if (error == nullptr) return textCloseNotFound;
      *error = MessageText(element.text) + textMarkNotFound;
      return error->GetText();
    }
    case EUsage::kindNumber: {
      if (AtEnd()) return nullptr;
      Accept(u"+-");
      SkipSpace();
      std::uint32_t digits = position_;
      while (position_ < length_ && IsDecimal(buffer_[position_])) ++position_;
      if (position_ > digits) return nullptr;
      position_ = start;
      return Fail(error, textNotNumber);
    }
    case EUsage::kindEnd:
      if (SkipSpace()) return nullptr;
      position_ = start;
      return Fail(error, textTrailing);
    case EUsage::kindSet: {
      bool negated = (element.flags & EUsage::flagNegated) != 0;
      while (position_ < length_ && element.Lists(buffer_[position_]) != negated) {
        ++position_;
        if ((element.flags & EUsage::flagRepeat) == 0) break;
      }
      if (position_ > start) return nullptr;
      return Fail(error, textSetMismatch);
    }
    case EUsage::kindOptional: {
      ECaptures group;
      const char* failure = MatchSequence(element, 0, error, &group);
      if (failure == nullptr) MoveCaptures(group, captures);
      return failure;
    }
    case EUsage::kindChoice: return MatchChoice(element, error, captures);
    case EUsage::kindSequence: return MatchSequence(element, 0, error, captures);
    case EUsage::kindAnyText:
    case EUsage::kindAnyTokens: return nullptr;
    default: return textNoText;
  }
}

const char* EStreamWideString::MatchChoice(EUsage& choice, EString* error, ECaptures* captures) {
  const char* failure = Fail(error, textNoPlace);
  bool taken = false;
  for (std::uint32_t i = 0; i < choice.GetCount(); ++i) {
    EUsage& alternative = *choice.GetAt(i);
    if (!taken) {
      ECaptures own;
      failure = MatchSequence(alternative, 0, error, &own);
      if (failure == nullptr) {
        taken = true;
        MoveCaptures(own, captures);
        continue;
      }
    }
    // An alternative that was not taken still holds its places among the captures.
    AddEmptyCaptures(alternative.CountCaptures(), captures);
  }
  return taken ? nullptr : failure;
}

const char* EStreamWideString::MatchSequence(EUsage& element, std::int32_t index, EString* error, ECaptures* captures) {
  std::uint32_t start = position_;
  std::int64_t captureStart = -1;
  const char* failure = nullptr;
  for (std::uint32_t i = static_cast<std::uint32_t>(std::max(index, 0)); i < element.GetCount() && failure == nullptr;
       ++i) {
    EUsage& child = *element.GetAt(i);
    switch (child.type) {
      case EUsage::kindAnyText:
      case EUsage::kindAnyTokens: {
        int place = FindNext(element, static_cast<std::int32_t>(i) + 1, child.type);
        if (place < 0) failure = Fail(error, textNoPlace);
        else position_ = static_cast<std::uint32_t>(place);
        break;
      }
      case EUsage::kindRepeat:
        // A repetition ends when its element fails or stops consuming.
        if (i > 0) {
          EUsage& repeated = *element.GetAt(i - 1);
          for (;;) {
            std::uint32_t before = position_;
            if (MatchElement(repeated, nullptr, captures) != nullptr || position_ == before) break;
          }
        }
        break;
      case EUsage::kindCaptureOpen: captureStart = position_; break;
      case EUsage::kindCaptureClose:
        if (captureStart >= 0 && captures != nullptr) {
          auto start32 = static_cast<std::uint32_t>(captureStart);
          captures->Add(new EWideString(Middle(start32, static_cast<std::int32_t>(position_ - start32))));
        }
        captureStart = -1;
        break;
      case EUsage::kindOptional: {
        ECaptures group;
        if (MatchSequence(child, 0, nullptr, &group) == nullptr) MoveCaptures(group, captures);
        else AddEmptyCaptures(child.CountCaptures(), captures);
        break;
      }
      case EUsage::kindChoice: failure = MatchChoice(child, error, captures); break;
      case EUsage::kindSequence: failure = MatchSequence(child, 0, error, captures); break;
      default: failure = MatchElement(child, error, captures); break;
    }
  }
  if (failure != nullptr) position_ = start;
  return failure;
}

void EStreamWideString::StepSearch(bool byToken) {
  std::uint32_t before = position_;
  if (byToken) {
    ScanToken();
    SkipSpace();
  }
  if (position_ == before && position_ < length_) ++position_;
}

int EStreamWideString::FindNext(EUsage& element, std::int32_t index, int mode) {
  for (std::uint32_t i = static_cast<std::uint32_t>(std::max(index, 0)); i < element.GetCount(); ++i) {
    EUsage& child = *element.GetAt(i);
    if (child.type == EUsage::kindBlanks || child.type == EUsage::kindCaptureOpen ||
        child.type == EUsage::kindCaptureClose)
      continue;
    if (child.type == EUsage::kindRepeat) {
      // Either the repeated element comes again, or what follows the repetition does.
      int rest = FindNext(element, static_cast<std::int32_t>(i) + 1, mode);
      int again = -1;
      if (i > 0 && !child.searching) {
        child.searching = true;
        again = FindElement(element, static_cast<std::int32_t>(i) - 1, *element.GetAt(i - 1), mode);
        child.searching = false;
      }
      if (rest < 0) return again;
      return again < 0 ? rest : std::min(rest, again);
    }
    return FindElement(element, static_cast<std::int32_t>(i), child, mode);
  }
  for (EUsage* node = &element; node->parent != nullptr; node = node->parent) {
    EUsage& parent = *node->parent;
    if (parent.type == EUsage::kindSequence || parent.type == EUsage::kindOptional)
      return FindNext(parent, node->IndexInParent() + 1, mode);
  }
  // Nothing is left of the pattern, and nothing matches right here.
  return static_cast<int>(position_);
}

int EStreamWideString::FindElement(EUsage& parent, std::int32_t index, EUsage& element, int mode) {
  if (element.type == EUsage::kindOptional) {
    int place = FindNext(element, 0, mode);
    return place >= 0 ? place : FindNext(parent, index + 1, mode);
  }
  if (element.type == EUsage::kindChoice) {
    int best = -1;
    for (std::uint32_t i = 0; i < element.GetCount(); ++i) {
      int place = FindNext(*element.GetAt(i), 0, mode);
      if (place >= 0 && static_cast<std::uint32_t>(place) < length_ && (best < 0 || place < best)) best = place;
    }
    return best;
  }
  // Only literals and sets may start inside a token; everything else is looked for token by token.
  bool byToken = mode == EUsage::kindAnyTokens || mode == EUsage::kindAnyToken ||
                 (element.type != EUsage::kindLiteral && element.type != EUsage::kindSet);
  std::uint32_t saved = position_;
  int result = -1;
  for (;;) {
    std::uint32_t at = position_;
    if (MatchElement(element, nullptr, nullptr) == nullptr) {
      result = static_cast<int>(at);
      break;
    }
    if (position_ >= length_) break;
    StepSearch(byToken);
  }
  position_ = saved;
  return result;
}

const char* EStreamWideString::MatchPattern(const char16_t* pattern, EString* error, ECaptures* captures) {
  EUsage root;
  EStreamWideString source{EWideString(pattern)};
  EString message;
  if (CompilePattern(root, source, message) != 0) {
    if (error == nullptr) return textSyntaxError;
    *error = EString(textSyntaxPrefix) + message;
    return error->GetText();
  }
  if (captures != nullptr) captures->RemoveAll();
  return MatchSequence(root, 0, error, captures);
}

int EStreamWideString::SearchPattern(const char16_t* pattern, int mode) {
  EUsage root;
  EStreamWideString source{EWideString(pattern)};
  EString message;
  if (CompilePattern(root, source, message) != 0) return -1;
  return FindNext(root, 0, mode);
}

int EStreamWideString::ReplacePattern(EWideString& result, const char16_t* pattern, const char16_t* templ, int mode) {
  EUsage root;
  EStreamWideString source{EWideString(pattern)};
  EString message;
  if (CompilePattern(root, source, message) != 0) return 1;
  result = u"";
  std::uint32_t start = position_;
  for (;;) {
    int found = FindNext(root, 0, mode);
    if (found < 0) break;
    auto place = static_cast<std::uint32_t>(found);
    position_ = place;
    ECaptures captures;
    if (MatchSequence(root, 0, nullptr, &captures) == nullptr) {
      result += Middle(start, static_cast<std::int32_t>(place - start));
      EWideString expanded(templ);
      ExpandReplacement(expanded, &captures);
      result += expanded;
      start = position_;
      if (position_ > place) continue;
    }
    // A failed or empty match would be found at the same place again: move on by one unit.
    if (place >= length_) break;
    position_ = place + 1;
  }
  result += Middle(start);
  position_ = length_;
  return 0;
}

int EStreamWideString::ExpandReplacement(EWideString& text, const ECaptures* captures) {
  EWideString expanded;
  std::uint32_t length = text.GetLength(), i = 0;
  while (i < length) {
    char16_t c = text.GetAt(i);
    std::uint32_t end = i + 1;
    std::uint64_t number = 0;
    while (c == '%' && end < length && IsDecimal(text.GetAt(end))) {
      number = std::min<std::uint64_t>(number * 10 + (text.GetAt(end) - '0'), 0xFFFFFFFF);
      ++end;
    }
    if (c != '%' || end >= length || text.GetAt(end) != '%') {
      expanded += c;
      ++i;
      continue;
    }
    if (end == i + 1) expanded += u'%';
    else if (captures != nullptr && number < captures->GetCount())
      expanded += *captures->GetAt(static_cast<std::uint32_t>(number));
    i = end + 1;
  }
  text = expanded;
  return 0;
}

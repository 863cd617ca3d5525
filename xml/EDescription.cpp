/*
 * Implements the tree node's own side: text storage, typed attribute access and child ownership,
 * on which the parser builds. Text cut from a parse goes through Keep, which borrows from the
 * parse's arena or makes an owned copy, and the destructor gives the arena up last. Typed getters
 * and setters all go through the one tagged array of attribute strings, so numbers are converted
 * at each call. Children are linked to their parent on adding and belong to the tree from then on.
 */
#include "xml/EDescription.h"

#include "xml/DescriptionArena.h"
#include "xml/EStreamXMLString.h"

QAR_IMPLEMENT_CLASS(EDescription, "EDescription", QARObject)

EDescription::~EDescription() {
  // The texts borrowed from the arena go before the reference that keeps them.
  children_.RemoveAll();
  attributes_.RemoveAll();
  tag_.FreeString();
  text_.FreeString();
  if (arena_ != nullptr) arena_->Release();
}

void EDescription::Keep(EWideString& into, const char16_t* units, std::uint32_t count, const EStreamXMLString& stream,
                        bool name) {
  // Empty text returns before the arena is looked at, so it never takes a reference.
  if (count == 0) {
    into.FreeString();
    return;
  }
  DescriptionArena* arena = stream.arena;
  // An element holds one arena at most: one already borrowing from another keeps copies.
  char16_t* kept = nullptr;
  if (arena != nullptr && (arena_ == nullptr || arena_ == arena))
    kept = name ? arena->Intern(units, count) : arena->Copy(units, count);
  if (kept == nullptr) {
    into = EWideString(units, static_cast<std::int32_t>(count));
    return;
  }
  // Only the first borrowed text takes the reference; later ones reuse it, which matches the
  // single Release in the destructor.
  if (arena_ == nullptr) {
    arena_ = arena;
    arena->Retain();
  }
  into.Borrow(kept, count);
}

EDescription* EDescription::CreateDescription() { return new EDescription(); }

// The parser discards this return value and records failure in its own result, so an override can
// collect messages but cannot cancel an error.
int EDescription::ReportError(const char* /*message*/) { return 0; }

int EDescription::ReportWarning(const char* /*message*/) { return 0; }

std::int32_t EDescription::GetAttrInteger(const char16_t* name, std::int32_t defaultValue) {
  const EWideString* value = attributes_.GetTagged(EWideString(name));
  if (value == nullptr) return defaultValue;
  // The default can be chosen twice: here for a negative radix, and below when the conversion
  // itself sets the flag.
  int radix = value->DetectRadix(false);
  if (radix < 0) return defaultValue;
  bool failed = false;
  std::int32_t result = value->AsInteger(true, radix, &failed);
  return failed ? defaultValue : result;
}

std::int32_t EDescription::GetAttrHex(const char16_t* name, std::int32_t defaultValue) {
  const EWideString* value = attributes_.GetTagged(EWideString(name));
  // The default covers only an absent attribute; a malformed value still yields whatever the
  // conversion gives.
  return value == nullptr ? defaultValue : value->AsInteger(false, 16);
}

double EDescription::GetAttrReal(const char16_t* name, double defaultValue) {
  const EWideString* value = attributes_.GetTagged(EWideString(name));
  if (value == nullptr) return defaultValue;
  int radix = value->DetectRadix(true);
  if (radix < 0) return defaultValue;
  bool failed = false;
  double result = value->AsReal(radix, &failed);
  return failed ? defaultValue : result;
}

EWideString EDescription::GetAttrString(const char16_t* name, const char16_t* defaultValue) {
  const EWideString* value = attributes_.GetTagged(EWideString(name));
  if (value != nullptr) return *value;
  return EWideString(defaultValue);
}

void EDescription::SetAttrInteger(const char16_t* name, std::int32_t value) {
  // Negative values take the hexadecimal form as well, as in the files this class has always
  // written.
  if (value >= 0 && value <= 32768) {
    attributes_.SetTagged(EWideString(name), new EWideString(value));
    return;
  }
  // Larger values are written in hexadecimal; a leading "0" keeps the first digit from being
  // read as a letter, and the "H" tells the radix to GetAttrInteger.
  auto bits = static_cast<std::uint32_t>(value);
  EWideString text = bits >= 0xA0000000 ? EWideString(u"0") : EWideString();
  text += EWideString::HexString(bits);
  text += u'H';
  attributes_.SetTagged(EWideString(name), new EWideString(text));
}

void EDescription::SetAttrHex(const char16_t* name, std::uint32_t value) {
  attributes_.SetTagged(EWideString(name), new EWideString(EWideString::HexString(value)));
}

void EDescription::SetAttrReal(const char16_t* name, double value) {
  attributes_.SetTagged(EWideString(name), new EWideString(value));
}

void EDescription::SetAttrString(const char16_t* name, const char16_t* value) {
  // A null value is stored as empty text, so the attribute exists afterwards and GetAttrString
  // returns the empty string, not its default.
  attributes_.SetTagged(EWideString(name), new EWideString(value != nullptr ? value : u""));
}

EDescription* EDescription::FindChild(std::uint32_t start, const char16_t* tag, std::int32_t* next) const {
  // To walk all matches, pass `next` back as `start`: a match at index 2 gives 3. The final -1
  // must be tested as the end.
  for (std::uint32_t i = start; i < children_.GetCount(); ++i) {
    EDescription* child = children_.GetAt(i);
    bool found = tag != nullptr ? CompareNoCase(child->tag_.GetText(), tag) == 0 : child->tag_.IsEmpty();
    if (found) {
      if (next != nullptr) *next = static_cast<std::int32_t>(i + 1);
      return child;
    }
  }
  if (next != nullptr) *next = -1;
  return nullptr;
}

void EDescription::RemoveChildAt(std::uint32_t index) {
  EDescription* child = children_.GetAt(index);
  if (child == nullptr) return;
  // The slot is removed before the delete, so the array never holds a pointer to a destroyed
  // child.
  children_.RemoveAt(index);
  delete child;
}

void EDescription::AddChild(EDescription* child) {
  if (child == nullptr) return;
  child->parent_ = this;
  // Ownership passes with the call even when the array refuses the child, so it is deleted here.
  if (children_.Add(child) < 0) delete child;
}

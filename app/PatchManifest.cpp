/*
 * Reads a patch manifest from XML and writes it back. ParsePatchManifest turns bytes into a
 * document and hands its element to ReadPatchManifest, which can also be given the element of a
 * larger document; AddPatchManifest and FormatPatchManifest are the same pair for writing. The XML
 * side holds wide text and the manifest the system code page, so paths and delta names are
 * converted back and compared, to refuse what the code page cannot hold. A manifest is handed over
 * only when all of it has been read and checked.
 */
#include "app/PatchManifest.h"

#include <algorithm>
#include <cstring>

#include "app/ReservedNames.h"
#include "archive/EntryName.h"
#include "system/EMemoryFile.h"
#include "text/AsciiUnits.h"
#include "text/CodeConv.h"
#include "text/EStreamBuffer.h"
#include "text/EString.h"
#include "text/EWideString.h"
#include "xml/EDescription.h"

namespace {

constexpr const char16_t* manifestTag = u"patchmanifest";

std::string Narrow(const char16_t* tag) { return EString(tag).GetText(); }

Status Damaged(const std::string& what) { return Status::Failure("the patch manifest " + what); }

bool HasAttribute(const EDescription& element, const char16_t* name) {
  return element.GetAttributes().GetTagged(EWideString(name)) != nullptr;
}

// A missing attribute reads as an empty text. That is enough where empty is an error anyway; where
// the two differ, as for "delta" and "absent", HasAttribute is asked as well.
EWideString Attribute(const EDescription& element, const char16_t* name) {
  return const_cast<EDescription&>(element).GetAttrString(name, u"");
}

}  // namespace

// The largest 64-bit value, 18446744073709551615, has 20 digits, so longer texts are refused at
// once and the test in the loop catches the 20-digit ones above it. With 1844674407370955161 read,
// a last digit 5 still fits, as the limit is that same number; for 6 the limit is one lower and
// the text is refused. `size` is written only on success.
bool ParseDecimalSize(const EWideString& digits, std::uint64_t& size) {
  std::uint32_t length = digits.GetLength();
  if (length == 0 || length > 20) return false;
  std::uint64_t value = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    char16_t unit = digits.GetAt(i);
    if (unit < '0' || unit > '9') return false;
    std::uint64_t digit = unit - '0';
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  size = value;
  return true;
}

namespace {

// Exactly eight digits of four bits fill the 32 bits, so nothing is shifted out. `crc` keeps its
// value on failure.
bool ParseCrc(const EWideString& digits, std::uint32_t& crc) {
  if (digits.GetLength() != 8) return false;
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < 8; ++i) {
    int digit = HexValue(digits.GetAt(i));
    if (digit < 0) return false;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  crc = value;
  return true;
}

Status ReadCheck(const EDescription& element, ContentCheck& check) {
  if (!ParseDecimalSize(Attribute(element, u"size"), check.size))
    return Damaged("has a <" + Narrow(element.GetTag().GetText()) + "> without a decimal size");
  if (!ParseCrc(Attribute(element, u"crc32"), check.crc32))
    return Damaged("has a <" + Narrow(element.GetTag().GetText()) + "> whose crc32 is not eight hexadecimal digits");
  return {};
}

// The accepted old contents: the <old> children of `element`; with `deltas`, the delta each
// names (the name alone: it lies beside the file), which all of them or none must name.
Status ReadAccepted(const EDescription& element, std::vector<ContentCheck>& accepted,
                    std::vector<std::string>* deltas = nullptr) {
  std::size_t named = 0;
  for (std::uint32_t i = 0; i < element.GetChildCount(); ++i) {
    const EDescription& child = *element.GetChildAt(i);
    // Other children are passed over here, unknown elements included, unlike directly below the
    // manifest element, where an unknown one is an error.
    if (child.GetTag().Compare(u"old") != 0) continue;
    ContentCheck check;
    if (Status read = ReadCheck(child, check); read.Failed()) return read;
    accepted.push_back(check);
    if (deltas == nullptr || !HasAttribute(child, u"delta")) continue;
    EWideString name = Attribute(child, u"delta");
    EString narrow(name);
    if (!IsSafeEntryName(narrow.GetText()) || !IsDeltaEntryName(narrow.GetText()) ||
        EWideString(narrow).Compare(name.GetText()) != 0)
      return Damaged(std::string("names a delta that is no delta's name: \"") + narrow.GetText() + "\"");
    // Puts the name at the index of the <old> just added. If only the third of three names a
    // delta, the list grows to 3 with two empty names, and the count below, 1 against 3, refuses
    // the file. After success `deltas` is therefore either empty or as long as `accepted`, which
    // AddPatchManifest relies on.
    deltas->resize(accepted.size());
    deltas->back() = narrow.GetText();
    ++named;
  }
  if (named != 0 && named != accepted.size())
    return Damaged("has a <file> that names a delta for some of its old contents only");
  return {};
}

// A relative path whose every component passes the entry-name rules, in the system code page.
Status ReadPath(const EDescription& element, std::string& path) {
  EWideString text = Attribute(element, u"path");
  std::string where = "'s <" + Narrow(element.GetTag().GetText()) + ">";
  if (text.GetLength() == 0) return Damaged(where.substr(2) + " has no path");
  std::string joined;
  std::uint32_t start = 0;
  // Runs one step past the end, so that the last component is handled like the others: "sub\a.dat"
  // has 9 units and is cut at 3 and at 9. The cutting is done on the wide text, where a backslash
  // is a unit of its own; in the system code page it may be the second byte of a character.
  for (std::uint32_t i = 0; i <= text.GetLength(); ++i) {
    if (i < text.GetLength() && text.GetAt(i) != u'\\') continue;
    EWideString component = text.Middle(start).Left(i - start);
    EString narrow(component);
    // A component that the system code page cannot hold does not come back whole.
    if (!IsSafeEntryName(narrow.GetText()) || EWideString(narrow).Compare(component.GetText()) != 0)
      return Damaged(std::string("names a path that no file of the game may have: \"") + EString(text).GetText() + "\"");
    if (!joined.empty()) joined += '\\';
    joined += narrow.GetText();
    start = i + 1;
  }
  path = joined;
  return {};
}

Status ReadVersion(const EDescription& element, std::string& version) {
  EWideString text = Attribute(element, u"version");
  bool usable = text.GetLength() != 0;
  for (std::uint32_t i = 0; usable && i < text.GetLength(); ++i) usable = text.GetAt(i) >= 0x20;
  if (!usable) return Damaged("has a <" + Narrow(element.GetTag().GetText()) + "> whose version is empty or holds control characters");
  version = EString(text).GetText();
  return {};
}

// Fails when a path is named twice in `paths` (as Windows compares names: case folded).
template <typename Item, typename PathOf>
Status CheckUnique(const std::vector<Item>& items, PathOf pathOf, const char* list) {
  // The pointers lead into the strings of `items`, so `pathOf` must return a reference to a string
  // that outlives the call. This is why the lambdas passed in spell out their return type: without
  // it they would return copies that are gone before the names are compared.
  std::vector<const char*> names;
  names.reserve(items.size());
  for (const Item& item : items) names.push_back(pathOf(item).c_str());
  std::size_t first = 0;
  std::size_t second = 0;
  if (FindNamesHeldAsOne(names, first, second))
    return Damaged("names \"" + pathOf(items[second]) + "\" twice among the " + list);
  return {};
}

EDescription* AddElement(EDescription& parent, const char16_t* tag) {
  EDescription* element = parent.CreateDescription();
  element->SetTag(tag);
  parent.AddChild(element);
  return element;
}

// ParseCrc takes eight digits and no fewer, so a small checksum needs its leading zeros to be read
// again.
void SetCheck(EDescription& element, const ContentCheck& check) {
  element.SetAttrString(u"size", EWideString(std::to_string(check.size).c_str()).GetText());
  element.SetAttrString(u"crc32", EWideString::HexString(check.crc32).GetText());
}

void SetPath(EDescription& element, const std::string& path) {
  element.SetAttrString(u"path", EWideString(path.c_str()).GetText());
}

}  // namespace

std::string ManifestFile::DeltaPath(std::size_t index) const {
  std::size_t slash = path.rfind('\\');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + deltas[index];
}

// No <from> at all means that the patch applies to any version. Otherwise the texts must be equal:
// "1.0" does not match "1.00".
bool PatchManifest::AppliesTo(const std::string& version) const {
  return fromVersions.empty() || std::find(fromVersions.begin(), fromVersions.end(), version) != fromVersions.end();
}

Status ReadPatchManifest(const EDescription& element, PatchManifest& manifest) {
  if (element.GetTag().Compare(manifestTag) != 0) return Damaged("is not a <patchmanifest> element");
  EWideString format = Attribute(element, u"format");
  // Compared as text, so a manifest without the attribute is refused too.
  if (format.Compare(EWideString(patchManifestFormat).GetText()) != 0)
    return Damaged(std::string("is of format \"") + EString(format).GetText() + "\", which this installer does not read");
  PatchManifest read;
  bool toSeen = false;
  for (std::uint32_t i = 0; i < element.GetChildCount(); ++i) {
    const EDescription& child = *element.GetChildAt(i);
    const EWideString& tag = child.GetTag();
    Status step;
    if (tag.GetLength() == 0) {
      continue;  // text between the elements
    } else if (tag.Compare(u"from") == 0) {
      // The entry is added first and filled in place. A failed step leaves it half filled, but
      // only in `read`, which is then dropped.
      read.fromVersions.emplace_back();
      step = ReadVersion(child, read.fromVersions.back());
    } else if (tag.Compare(u"to") == 0) {
      if (toSeen) return Damaged("names two versions it makes");
      toSeen = true;
      step = ReadVersion(child, read.toVersion);
    } else if (tag.Compare(u"mkdir") == 0) {
      read.createDirectories.emplace_back();
      step = ReadPath(child, read.createDirectories.back());
    } else if (tag.Compare(u"rmdir") == 0) {
      read.removeDirectories.emplace_back();
      step = ReadPath(child, read.removeDirectories.back());
    } else if (tag.Compare(u"file") == 0) {
      ManifestFile& file = read.files.emplace_back();
      step = ReadPath(child, file.path);
      // Each step runs only if those before it succeeded, so the first error is the one reported.
      if (step.IsOk()) step = ReadCheck(child, file.result);
      if (step.IsOk()) step = ReadAccepted(child, file.accepted, &file.deltas);
      // The attribute has a single valid value. An empty one is refused as well, which is why its
      // presence is tested apart from its text.
      EWideString absent = Attribute(child, u"absent");
      if (step.IsOk() && HasAttribute(child, u"absent") && absent.Compare(u"accepted") != 0)
        step = Damaged("has a <file> whose absent is not \"accepted\"");
      file.mayBeAbsent = absent.Compare(u"accepted") == 0;
      // A missing file has nothing to rebuild from.
      if (step.IsOk() && file.mayBeAbsent && file.ByDelta())
        step = Damaged("has a <file> rebuilt from deltas that may be absent");
    } else if (tag.Compare(u"remove") == 0) {
      ManifestRemoval& removal = read.removeFiles.emplace_back();
      step = ReadPath(child, removal.path);
      if (step.IsOk()) step = ReadAccepted(child, removal.accepted);
    } else {
      // Refused rather than skipped, so that a manifest is not carried out in part when it asks
      // for something this code does not know.
      step = Damaged(std::string("has an unknown element <") + EString(tag).GetText() + ">");
    }
    if (step.Failed()) return step;
  }
  auto self = [](const std::string& path) -> const std::string& { return path; };
  // Each list is checked against itself only. The same path may stand in two lists, as when a
  // directory is removed and a file takes its name.
  if (Status unique = CheckUnique(read.createDirectories, self, "directories to create"); unique.Failed()) return unique;
  if (Status unique = CheckUnique(read.removeDirectories, self, "directories to remove"); unique.Failed()) return unique;
  if (Status unique = CheckUnique(read.files, [](const ManifestFile& f) -> const std::string& { return f.path; }, "files");
      unique.Failed())
    return unique;
  if (Status unique = CheckUnique(
          read.removeFiles, [](const ManifestRemoval& r) -> const std::string& { return r.path; }, "files to remove");
      unique.Failed())
    return unique;
  // Deltas are gathered over all files before the check, since two files in one directory could
  // otherwise name the same one.
  std::vector<std::string> deltas;
  for (const ManifestFile& file : read.files)
    for (std::size_t i = 0; i < file.deltas.size(); ++i) deltas.push_back(file.DeltaPath(i));
  if (Status unique = CheckUnique(deltas, self, "deltas"); unique.Failed()) return unique;
  // The caller's manifest changes only here, so it is untouched after a failure.
  manifest = std::move(read);
  return {};
}

Status ParsePatchManifest(const void* data, std::uint32_t size, PatchManifest& manifest) {
  EStreamBuffer buffer;
  std::uint8_t* room = buffer.GetWriteBuffer(size);
  if (room == nullptr && size != 0) return Status::Failure("no memory for the patch manifest");
  // With a size of 0 `data` may be null, which memcpy does not allow even for no bytes.
  if (size != 0) std::memcpy(room, data, size);
  buffer.CommitWrite(size);
  EDescription document;
  // XML mode whatever the declaration says: the paths' backslashes are no escapes.
  if (document.ReadDescription(buffer, EDescription::modeXML, encodingUTF8) != 0)
    return Damaged("is not well-formed XML");
  const EDescription* root = document.FindChild(0, manifestTag, nullptr);
  if (root == nullptr) return Damaged("has no <patchmanifest> element");
  return ReadPatchManifest(*root, manifest);
}

// Writes without checking anything; bad paths or versions show only when the text is read. The
// reader takes the elements in any order and keeps the order within each list, so directories to
// create and to remove come back in the order they had.
void AddPatchManifest(EDescription& parent, const PatchManifest& manifest) {
  EDescription* root = AddElement(parent, manifestTag);
  root->SetAttrString(u"format", EWideString(patchManifestFormat).GetText());
  for (const std::string& version : manifest.fromVersions)
    AddElement(*root, u"from")->SetAttrString(u"version", EWideString(version.c_str()).GetText());
  if (!manifest.toVersion.empty())
    AddElement(*root, u"to")->SetAttrString(u"version", EWideString(manifest.toVersion.c_str()).GetText());
  for (const std::string& path : manifest.createDirectories) SetPath(*AddElement(*root, u"mkdir"), path);
  for (const ManifestFile& file : manifest.files) {
    EDescription* element = AddElement(*root, u"file");
    SetPath(*element, file.path);
    SetCheck(*element, file.result);
    // Left out when false, as the reader knows no word for that.
    if (file.mayBeAbsent) element->SetAttrString(u"absent", u"accepted");
    for (std::size_t i = 0; i < file.accepted.size(); ++i) {
      EDescription* old = AddElement(*element, u"old");
      SetCheck(*old, file.accepted[i]);
      if (file.ByDelta()) old->SetAttrString(u"delta", EWideString(file.deltas[i].c_str()).GetText());
    }
  }
  for (const ManifestRemoval& removal : manifest.removeFiles) {
    EDescription* element = AddElement(*root, u"remove");
    SetPath(*element, removal.path);
    // Removals carry no deltas, and ReadAccepted is called without a list for them when reading.
    for (const ContentCheck& old : removal.accepted) SetCheck(*AddElement(*element, u"old"), old);
  }
  for (const std::string& path : manifest.removeDirectories) SetPath(*AddElement(*root, u"rmdir"), path);
}

// An empty string means failure and has to be tested for: a manifest without entries still gives a
// text with its root element.
std::string FormatPatchManifest(const PatchManifest& manifest) {
  EDescription document;
  AddPatchManifest(document, manifest);
  EMemoryFile text;
  if (text.Create(4096) != resultSuccess ||
      document.WriteDescription(text, 0, EDescription::modeAuto, encodingUTF8) != 0)
    return std::string();
  return std::string(reinterpret_cast<const char*>(text.GetBuffer()), text.GetLength());
}

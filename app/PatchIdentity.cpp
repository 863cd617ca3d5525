/*
 * Turns a patch's identity into a small XML document and back, and computes the CRC-32 by which
 * file contents are compared. Reading and writing share one table of text fields, so both know the
 * same elements; the digest, side archive and manifest are optional and handled one by one after
 * it. Parsing works on a copy of the caller's identity and hands it over only when every part has
 * passed. The file digest stands apart from the XML: it needs only an open file and streams it in
 * chunks.
 */
#include "app/PatchIdentity.h"

#include <cstring>
#include <vector>

#include "codec/stream/CRC32.h"
#include "runtime/QARFileObject.h"
#include "system/EMemoryFile.h"
#include "text/AsciiUnits.h"
#include "text/CodeConv.h"
#include "text/EStreamBuffer.h"
#include "text/EString.h"
#include "archive/EntryName.h"
#include "xml/EDescription.h"

namespace {

constexpr const char16_t* digestAlgorithm = u"CRC-32";
// One mebibyte per read, so memory use stays the same however long the file is.
constexpr std::uint32_t digestChunk = 1 << 20;

// The identity's text fields and their elements.
struct Field {
  const char16_t* tag;
  std::string PatchIdentity::*member;
};
// The order here is the order in which the elements are written; reading finds each by its tag, so
// there the order does not matter. An entry added here is both read and written.
constexpr Field fields[] = {
    {u"title", &PatchIdentity::title}, {u"version", &PatchIdentity::version}, {u"key", &PatchIdentity::key},
    {u"year", &PatchIdentity::year},   {u"maker", &PatchIdentity::maker},
};

// Other spaces, such as the ideographic U+3000, count as text and survive the trimming.
bool IsBlank(char16_t unit) { return unit == ' ' || unit == '\t' || unit == '\r' || unit == '\n'; }

// The text of an element: its text runs joined, without the blanks that indenting puts around.
EWideString ElementText(const EDescription& element) {
  EWideString text;
  for (std::uint32_t i = 0; i < element.GetChildCount(); ++i)
    if (const EDescription* child = element.GetChildAt(i); child->GetTag().GetLength() == 0) text += child->GetText();
  std::uint32_t begin = 0;
  std::uint32_t end = text.GetLength();
  while (begin < end && IsBlank(text.GetAt(begin))) ++begin;
  while (end > begin && IsBlank(text.GetAt(end - 1))) --end;
  // For " ab " the loops stop at begin 1 and end 3, so two units are kept. Text of blanks alone
  // ends with begin equal to end and gives an empty string.
  return text.Middle(begin).Left(end - begin);
}

std::string Name(const char16_t* tag) { return EString(tag).GetText(); }

Status ReadDigest(EDescription& element, PatchIdentity& identity) {
  if (element.GetAttrString(u"algorithm", nullptr).Compare(digestAlgorithm) != 0)
    return Status::Failure("the patch data's digest is not of the algorithm CRC-32");
  EWideString digits = ElementText(element);
  std::uint32_t value = 0;
  bool wellFormed = digits.GetLength() == 8;
  for (std::uint32_t i = 0; wellFormed && i < 8; ++i) {
    int digit = HexValue(digits.GetAt(i));
    wellFormed = digit >= 0;
    // The first digit ends up highest: "0000001F" passes through 1 and ends as 31. The -1 of a bad
    // digit spoils the value, but the loop then stops and the value is dropped.
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  if (!wellFormed) return Status::Failure("the patch data's digest is not eight hexadecimal digits");
  identity.digest = value;
  return {};
}

Status ReadSideArchive(EDescription& element, PatchIdentity& identity) {
  PatchIdentity::SideArchive side;
  side.name = EString(ElementText(element)).GetText();
  // The name is converted back and compared with the element's text, so a name that the narrow
  // form cannot hold unchanged is refused, not looked up under another spelling.
  if (!IsSafeEntryName(side.name.c_str()) || EWideString(side.name.c_str()).Compare(ElementText(element).GetText()) != 0)
    return Status::Failure("the patch identity's side archive is no file name");
  if (!ParseDecimalSize(element.GetAttrString(u"size", u""), side.size))
    return Status::Failure("the patch identity's side archive has no decimal size");
  identity.side = side;
  return {};
}

}  // namespace

Status ParsePatchIdentity(const void* data, std::uint32_t size, PatchIdentity& identity) {
  EStreamBuffer buffer;
  std::uint8_t* room = buffer.GetWriteBuffer(size);
  if (room == nullptr && size != 0) return Status::Failure("no memory for the patch identity");
  // With a size of zero, `data` may be null, which memcpy does not allow even for no bytes.
  if (size != 0) std::memcpy(room, data, size);
  buffer.CommitWrite(size);
  EDescription document;
  // XML mode whatever the declaration says: a key's backslashes are no escapes.
  if (document.ReadDescription(buffer, EDescription::modeXML, encodingUTF8) != 0)
    return Status::Failure("the patch identity is not well-formed XML");
  EDescription* info = document.FindChild(0, u"patchinfo", nullptr);
  if (info == nullptr) return Status::Failure("the patch identity has no <patchinfo> element");
  // Elements that the document lacks keep the values the caller passed in, and a failure further
  // down leaves the caller's identity untouched.
  PatchIdentity read = identity;
  for (const Field& field : fields) {
    EDescription* element = info->FindChild(0, field.tag, nullptr);
    if (element == nullptr) continue;
    EWideString text = ElementText(*element);
    bool usable = text.GetLength() != 0;
    // Tabs and line feeds inside the text are refused here too; those around it are already
    // trimmed.
    for (std::uint32_t i = 0; usable && i < text.GetLength(); ++i) usable = text.GetAt(i) >= 0x20;
    if (!usable)
      return Status::Failure("the patch identity's <" + Name(field.tag) + "> is empty or holds control characters");
    read.*field.member = EString(text).GetText();
  }
  if (EDescription* digest = info->FindChild(0, u"digest", nullptr))
    if (Status parsed = ReadDigest(*digest, read); parsed.Failed()) return parsed;
  if (EDescription* side = info->FindChild(0, u"sidearchive", nullptr))
    if (Status parsed = ReadSideArchive(*side, read); parsed.Failed()) return parsed;
  if (EDescription* manifest = info->FindChild(0, u"patchmanifest", nullptr)) {
    PatchManifest carried;
    if (Status parsed = ReadPatchManifest(*manifest, carried); parsed.Failed()) return parsed;
    read.manifest = std::move(carried);
  }
  identity = read;
  return {};
}

std::string FormatPatchIdentity(const PatchIdentity& identity) {
  EDescription document;
  EDescription* info = document.CreateDescription();
  info->SetTag(u"patchinfo");
  document.AddChild(info);
  // The text goes into a child without a tag, the kind ElementText collects. The element is
  // returned so that the caller can still set attributes on it.
  auto addElement = [&](const char16_t* tag, const EWideString& text) {
    EDescription* element = info->CreateDescription();
    element->SetTag(tag);
    EDescription* run = element->CreateDescription();
    run->SetText(text.GetText());
    element->AddChild(run);
    info->AddChild(element);
    return element;
  };
  for (const Field& field : fields) addElement(field.tag, EWideString((identity.*field.member).c_str()));
  if (identity.digest)
    addElement(u"digest", EWideString::HexString(*identity.digest))->SetAttrString(u"algorithm", digestAlgorithm);
  if (identity.side)
    addElement(u"sidearchive", EWideString(identity.side->name.c_str()))
        ->SetAttrString(u"size", EWideString(std::to_string(identity.side->size).c_str()).GetText());
  if (identity.manifest) AddPatchManifest(*info, *identity.manifest);
  EMemoryFile text;
  // A failure to create the memory file or to write the tree gives an empty string, so callers
  // must test for that.
  if (text.Create(1024) != resultSuccess ||
      document.WriteDescription(text, 0, EDescription::modeAuto, encodingUTF8) != 0)
    return std::string();
  return std::string(reinterpret_cast<const char*>(text.GetBuffer()), text.GetLength());
}

// Starts at the file's current position, not at its beginning, and leaves it at the end. `digest`
// is set only on success; with nothing left to read, it is the CRC-32 of no bytes.
Status DigestOfFile(QARFileObject& file, std::uint32_t& digest) {
  std::vector<std::uint8_t> chunk(digestChunk);
  // A side archive may pass 4 GiB.
  std::uint64_t left = file.GetLength64() - file.GetPosition64();
  MorvinCL::CRC32Context crc;
  while (left > 0) {
    // The last chunk is cut to what remains: 2.5 MiB are read as 1, 1 and 0.5 MiB. A short read is
    // therefore a failure, never a normal end.
    std::uint32_t want = left < digestChunk ? static_cast<std::uint32_t>(left) : digestChunk;
    std::uint32_t got = file.Read(chunk.data(), want);
    if (got != want) return Status::Failure("the patch data cannot be read to its end");
    crc.Update(chunk.data(), got);
    left -= got;
  }
  digest = crc.GetValue();
  return {};
}

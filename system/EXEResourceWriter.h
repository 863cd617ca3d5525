#pragma once
// Adding or replacing resources of a 64-bit Windows executable image (PE32+) and writing the
// image anew: the resource section is rebuilt (and moved to the end of the image when it grows),
// everything else keeps its meaning.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/Status.h"

// A resource type or name: a number, or a name (UTF-16 units as the image stores them; names
// are kept in upper case by convention, and compared as stored).
struct EXEResourceId {
  std::uint16_t number = 0;
  std::u16string name;  // empty: the id is `number`
};

// Adds or replaces resources of a PE32+ image and writes the image anew.
class EXEResourceWriter {
 public:
  // Takes the image whole; a failure says what is wrong with it (not PE32+, truncated, ...).
  Status Load(std::vector<std::uint8_t> image);
  Status Load(const char* path);
  // Adds the resource, or replaces the one with the same type, name and language.
  void SetResource(const EXEResourceId& type, const EXEResourceId& name, std::uint16_t language,
                   std::vector<std::uint8_t> data);
  // The new image. Resources that outgrow their section move to the end of the image; the
  // sections that followed them move down only when nothing refers to them by address (the base
  // relocations, whose directory is updated, and discardable debugging sections), else the
  // image is refused. An image with a certificate table (a signature) is refused unless
  // `dropSignature`, since writing breaks the signature.
  Status Build(std::vector<std::uint8_t>& image, bool dropSignature = false) const;
  // Build, then write to `path` through a temporary file beside it and a rename: no
  // half-written output on failure.
  Status Save(const char* path, bool dropSignature = false) const;

 private:
  // Resources sort as the image's directories keep them: by type, then name (names before
  // numbers, names by their units, numbers ascending), then language.
  struct Key {
    EXEResourceId type;
    EXEResourceId name;
    std::uint16_t language = 0;
    bool operator<(const Key& other) const;
  };
  // A resource's bytes: its own (set by the caller) or a range of the loaded image.
  struct Entry {
    std::vector<std::uint8_t> data;
    bool owned = false;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t codePage = 0;
  };
  struct Layout;
  struct Placement;

  Status ReadResources(const Layout& layout);
  // The resource section as if placed at address 0; `dataEntries` are the offsets of the data
  // entries, whose addresses the placement adds.
  Status BuildResourceSection(std::vector<std::uint8_t>& section, std::vector<std::uint32_t>& dataEntries) const;

  // Build's phases, in their order; each may refuse the image, and none changes the loaded one.
  // The signature: refused, or dropped with what ends the file.
  Status CheckSignature(const Layout& layout, bool dropSignature, Placement& placement) const;
  // Whether the resources stay in place, and which sections move for them when not.
  Status PlanPlacement(const Layout& layout, std::uint64_t sectionSize, Placement& placement) const;
  // The new image's bytes: headers and sections at their new places, the resources' room, the
  // overlay; completes the placement with the new section table.
  Status CopySections(const Layout& layout, std::uint64_t sectionSize, Placement& placement,
                      std::vector<std::uint8_t>& out) const;
  // The section table, the image's sizes and data directories, and the placed resources.
  Status RewriteHeaders(const Layout& layout, const Placement& placement, std::vector<std::uint8_t>& section,
                        const std::vector<std::uint32_t>& dataEntries, std::vector<std::uint8_t>& out) const;
  // The file offsets that moved with their bytes: the symbol table and the debug data.
  Status MoveFileOffsets(const Layout& layout, const Placement& placement, std::vector<std::uint8_t>& out) const;

  std::vector<std::uint8_t> image_;
  std::map<Key, Entry> resources_;
};

// The bytes of a VS_VERSIONINFO resource (RT_VERSION, 16) with these string values in the
// StringFileInfo block "041104B0" (Japanese, Unicode), and the fixed part's version numbers
// parsed from `productVersion` where it is dotted numbers (FileVersion shows the same text;
// empty texts are left out). Texts in UTF-8.
std::vector<std::uint8_t> BuildVersionResource(const std::string& productName, const std::string& productVersion,
                                               const std::string& fileDescription, const std::string& companyName);

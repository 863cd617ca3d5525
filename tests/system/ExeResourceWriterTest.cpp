/*
 * Writes resources into 64-bit PE images and checks the result without trusting the writer's own
 * view of it. Headers and ListResources decode the raw bytes, while Reader goes through the
 * project's own image reader; ExpectWritten uses both to compare an image before and after. A
 * writer is loaded first, then given resources, then built into a byte vector or saved to a path.
 * Further tests damage single fields of an image and expect a matching message, add a signature,
 * and walk a version resource block by block.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/File.h"
#include "system/EMemoryFile.h"
#include "system/EXEImageFileObject.h"
#include "system/EXEResourceWriter.h"
#include "tests/support/Capture.h"
#include "text/EString.h"
#include "text/EWideString.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector, not an error. Load refuses such an image,
// but Headers must not be given one.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// The bytes 34 12 give 0x1234. The result is 32 bits wide and unsigned so that Le32 can shift the
// upper half by 16 without overflow.
std::uint32_t Le16(const Bytes& bytes, std::size_t at) { return bytes[at] | bytes[at + 1] << 8; }
std::uint32_t Le32(const Bytes& bytes, std::size_t at) { return Le16(bytes, at) | Le16(bytes, at + 2) << 16; }
// Stores the lowest byte first; 0x100 becomes 00 01 00 00. The four bytes must already exist.
void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Repeatable content: byte i is i * seed / 8, cut to 8 bits. Seed 7 starts 0, 0, 1, 2, 3, so
// shifted or swapped data shows up in a comparison.
Bytes Pattern(std::size_t length, unsigned seed) {
  Bytes data(length);
  for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>((i * seed) >> 3);
  return data;
}

// An id with a non-empty name counts as named, otherwise its number counts. The other half stays 0
// or empty because ExpectWritten compares both.
EXEResourceId Named(const std::u16string& name) { return {0, name}; }
EXEResourceId Numbered(std::uint16_t number) { return {number, {}}; }

// The image's headers and sections, read the way the PE layout defines them.
struct Headers {
  struct Section {
    std::string name;
    std::uint32_t virtualSize, virtualAddress, rawSize, rawPointer, characteristics;
  };
  // Offsets are not checked against the size, so the image must be complete and PE32+; the
  // directories of a PE32 image start elsewhere.
  explicit Headers(const Bytes& image) {
    pe = Le32(image, 0x3C);
    // The optional header follows the 4 signature bytes and the 20 bytes of the file header.
    optional = pe + 24;
    std::uint32_t count = Le16(image, pe + 6);
    // The optional header's size is itself a field, so the section table is found through it and
    // not at a fixed distance.
    std::size_t table = optional + Le16(image, pe + 20);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::size_t at = table + i * 40;
      // The name field is 8 bytes padded with zeros and has no terminator when full. Taking
      // exactly 8 and then cutting at the first zero handles both.
      std::string name(reinterpret_cast<const char*>(&image[at]), 8);
      sections.push_back({name.c_str(), Le32(image, at + 8), Le32(image, at + 12), Le32(image, at + 16),
                          Le32(image, at + 20), Le32(image, at + 36)});
    }
    sectionAlignment = Le32(image, optional + 32);
    sizeOfImage = Le32(image, optional + 56);
    initializedData = Le32(image, optional + 8);
    // Each directory is an address and a size of 4 bytes each, starting 112 bytes into a PE32+
    // optional header. Entry 2, for example, lies at 128 and 132.
    for (int i = 0; i < 16; ++i) directories.emplace_back(Le32(image, optional + 112 + 8 * i), Le32(image, optional + 116 + 8 * i));
    symbols = Le32(image, pe + 12);
  }
  // Returns the first match, or null. The pointer leads into `sections`, so it lives no longer
  // than this object.
  const Section* Find(const std::string& name) const {
    for (const Section& section : sections)
      if (section.name == name) return &section;
    return nullptr;
  }
  std::size_t pe, optional;
  std::vector<Section> sections;
  // `symbols` is the symbol table's offset in the file, 0 when there is none; it is not an address
  // in memory.
  std::uint32_t sectionAlignment, sizeOfImage, initializedData, symbols;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> directories;
};

struct ResourceKey {
  EXEResourceId type, name;
  std::uint16_t language;
};

// Every resource of the image, found by walking its resource directory three levels deep.
std::vector<ResourceKey> ListResources(const Bytes& image) {
  Headers headers(image);
  const Headers::Section* section = headers.Find(".rsrc");
  std::vector<ResourceKey> keys;
  if (section == nullptr) return keys;
  // Offsets inside the directory count from its start, which is taken to be the start of the
  // section.
  std::size_t root = section->rawPointer;
  // Visits one directory: a 16-byte header with the counts of named and numbered entries at 12 and
  // 14, then 8 bytes per entry. With 2 named and 3 numbered ones, five entries fill bytes 16 to
  // 55.
  auto entries = [&](std::size_t directory, auto&& visit) {
    std::uint32_t count = Le16(image, directory + 12) + Le16(image, directory + 14);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::size_t at = directory + 16 + i * 8;
      std::uint32_t name = Le32(image, at);
      EXEResourceId id;
      // The high bit marks a name: the other 31 bits lead to a 16-bit length followed by that many
      // UTF-16 units. Without it the value is the number itself.
      if (name & 0x80000000) {
        std::size_t string = root + (name & 0x7FFFFFFF);
        for (std::uint32_t k = 0; k < Le16(image, string); ++k) id.name.push_back(static_cast<char16_t>(Le16(image, string + 2 + 2 * k)));
      } else {
        id.number = static_cast<std::uint16_t>(name);
      }
      // The high bit here only tells a subdirectory from a data entry, so it is masked off. That
      // lets the same lambda serve all three levels.
      visit(id, root + (Le32(image, at + 4) & 0x7FFFFFFF));
    }
  };
  entries(root, [&](const EXEResourceId& type, std::size_t names) {
    entries(names, [&](const EXEResourceId& name, std::size_t languages) {
      // At the third level the offset leads to the data's description, which is ignored; only the
      // keys are collected.
      entries(languages, [&](const EXEResourceId& language, std::size_t) { keys.push_back({type, name, language.number}); });
    });
  });
  return keys;
}

// Our reader over an image in memory.
class Reader {
 public:
  explicit Reader(const Bytes& image) {
    file_.Create(static_cast<std::uint32_t>(image.size()));
    file_.Write(image.data(), static_cast<std::uint32_t>(image.size()));
    // Writing leaves the position at the end of the content, so it is set back before the reader
    // gets the file.
    file_.Seek(0, FromBegin);
    opened_ = reader_.OpenPEImageFile(&file_) == resultSuccess;
  }
  bool Opened() const { return opened_; }
  // The resource's bytes; false when the reader does not find it.
  bool Read(const ResourceKey& key, Bytes& data) {
    // Both strings are locals so that the pointers from c_str() stay valid during the call. They
    // are used only for ids with a name; the others are passed as numbers.
    std::string type = Text(key.type), name = Text(key.name);
    if (reader_.OpenResource(key.type.name.empty() ? PEResourceId(key.type.number) : type.c_str(),
                             key.name.name.empty() ? PEResourceId(key.name.number) : name.c_str(), key.language) != resultSuccess)
      return false;
    data.resize(reader_.GetLength());
    // An empty resource succeeds without a read, and a short read counts as a failure.
    return data.empty() || reader_.Read(data.data(), static_cast<std::uint32_t>(data.size())) == data.size();
  }

  // Whether the system code page, in which the reader takes names, can name `id` (a Windows
  // test process has no UTF-8 code page).
  static bool Nameable(const EXEResourceId& id) {
    // Converts the name to the code page and back; a character the code page lacks does not
    // survive, so the texts differ.
    EWideString back;
    back = Text(id).c_str();
    return std::u16string(back.GetText(), back.GetLength()) == id.name;
  }

 private:
  static std::string Text(const EXEResourceId& id) {
    EString text(id.name.data(), static_cast<std::int32_t>(id.name.size()));
    return text.GetText();
  }
  // Declared before reader_, and so destroyed after it, because the reader is handed a pointer to
  // this file.
  EMemoryFile file_;
  EXEImageFileObject reader_;
  bool opened_ = false;
};

struct NewResource {
  ResourceKey key;
  Bytes data;
};

// Writes `added` into `original` and checks the result: every old resource and every new one
// read back by our reader with its bytes, every other section's bytes where its header says,
// the sections contiguous in the address space, the image's size and directories matching.
void ExpectWritten(const Bytes& original, const std::vector<NewResource>& added, Bytes& written) {
  // An ASSERT that fails leaves only this function. The calling test goes on, with `written` as it
  // was at that moment.
  EXEResourceWriter writer;
  ASSERT_TRUE(writer.Load(original).IsOk());
  for (const NewResource& resource : added) writer.SetResource(resource.key.type, resource.key.name, resource.key.language, resource.data);
  Status built = writer.Build(written);
  ASSERT_TRUE(built.IsOk()) << built.GetMessage();

  Reader before(original), after(written);
  ASSERT_TRUE(after.Opened());
  // A named type and a numbered one are different keys even if they mean the same kind of data, as
  // RT_RCDATA and 10 do.
  auto same = [](const ResourceKey& a, const ResourceKey& b) {
    return a.type.number == b.type.number && a.type.name == b.type.name && a.name.number == b.name.number &&
           a.name.name == b.name.name && a.language == b.language;
  };
  std::size_t kept = 0;
  for (const ResourceKey& key : ListResources(original)) {
    bool replaced = false;
    for (const NewResource& resource : added) replaced = replaced || same(resource.key, key);
    // Replaced resources are left to the next loop, which expects the new bytes for them.
    if (replaced) continue;
    Bytes old, now;
    ASSERT_TRUE(before.Read(key, old));
    ASSERT_TRUE(after.Read(key, now)) << key.type.number << "/" << key.name.number << "/" << key.language;
    EXPECT_EQ(now, old);
    ++kept;
  }
  for (const NewResource& resource : added) {
    if (!Reader::Nameable(resource.key.name)) continue;  // counted below all the same
    Bytes now;
    ASSERT_TRUE(after.Read(resource.key, now));
    EXPECT_EQ(now, resource.data);
  }
  // The exact count catches resources that were lost or doubled, and covers names the reader
  // cannot be asked for. It needs the keys in `added` to be distinct.
  EXPECT_EQ(ListResources(written).size(), kept + added.size());

  Headers old(original), now(written);
  const Headers::Section* resources = now.Find(".rsrc");
  ASSERT_NE(resources, nullptr);
  // Directory 2 is the resource table; it must span the whole virtual size of its section.
  EXPECT_EQ(now.directories[2], std::make_pair(resources->virtualAddress, resources->virtualSize));
  for (const Headers::Section& section : old.sections) {
    if (section.name == ".rsrc") continue;
    const Headers::Section* moved = now.Find(section.name);
    ASSERT_NE(moved, nullptr) << section.name;
    EXPECT_EQ(moved->characteristics, section.characteristics);
    EXPECT_EQ(moved->virtualSize, section.virtualSize);
    // Stops here on a mismatch, since the comparison below reads this many bytes from both images.
    ASSERT_EQ(moved->rawSize, section.rawSize);
    // A section without bytes in the file, such as uninitialized data, has nothing to compare and
    // its file pointer need not mean anything.
    if (section.rawSize != 0) {
      EXPECT_TRUE(std::equal(&original[section.rawPointer], &original[section.rawPointer] + section.rawSize,
                             &written[moved->rawPointer]))
          << section.name;
    }
    // A section that the program may refer to by address keeps it.
    if ((section.characteristics & 0x02000000) == 0 && section.name != ".reloc") {
      // 0x02000000 is the discardable flag. Only sections carrying it, and the base relocations,
      // may move to make room.
      EXPECT_EQ(moved->virtualAddress, section.virtualAddress) << section.name;
    }
    // Exports, imports, exception data, thread-local storage and the import address table. Each is
    // checked with the section its start falls in, and must keep address and size.
    for (int d : {0, 1, 3, 9, 12}) {
      if (old.directories[d].second != 0 && old.directories[d].first >= section.virtualAddress &&
          old.directories[d].first < section.virtualAddress + section.virtualSize) {
        EXPECT_EQ(now.directories[d], old.directories[d]);
      }
    }
    if (section.name == ".reloc") {
      // Directory 5, the base relocations, follows its section to the new address but keeps its
      // size.
      EXPECT_EQ(now.directories[5], std::make_pair(moved->virtualAddress, old.directories[5].second));
    }
  }
  // Rounds up to the section alignment: with 0x1000, 0x1001 becomes 0x2000 and 0x2000 stays. The
  // 64-bit parameter keeps the sum from wrapping.
  auto align = [&](std::uint64_t value) { return (value + now.sectionAlignment - 1) / now.sectionAlignment * now.sectionAlignment; };
  for (std::size_t i = 1; i < now.sections.size(); ++i) {
    const Headers::Section& previous = now.sections[i - 1];
    // Each section must begin at the aligned end of the one before, leaving neither a gap nor an
    // overlap.
    EXPECT_EQ(now.sections[i].virtualAddress, align(previous.virtualAddress + previous.virtualSize)) << now.sections[i].name;
  }
  EXPECT_EQ(now.sizeOfImage, align(now.sections.back().virtualAddress + now.sections.back().virtualSize));
  // The initialized data grows by what the resource section grew in the file, wherever it went.
  const Headers::Section* oldResources = old.Find(".rsrc");
  // 0x40 marks initialized data; only sections with that flag count towards the header's total.
  if ((resources->characteristics & 0x40) != 0) {
    // Signed 64-bit arithmetic lets the difference be negative. Without an old section the whole
    // new size counts as growth.
    std::int64_t grown = std::int64_t{resources->rawSize} - (oldResources != nullptr ? oldResources->rawSize : 0);
    EXPECT_EQ(std::int64_t{now.initializedData}, std::int64_t{old.initializedData} + grown);
  }
  // The symbol table and its strings, the file's tail after the sections, come along whole.
  if (old.symbols != 0) {
    ASSERT_NE(now.symbols, 0u);
    // The table's offset may change but the length from there to the end of the file may not.
    // Equal lengths also bound the comparison that follows.
    ASSERT_EQ(written.size() - now.symbols, original.size() - old.symbols);
    EXPECT_TRUE(std::equal(original.begin() + old.symbols, original.end(), written.begin() + now.symbols));
  }
}

// Not every code page has these characters. Where they are missing, ExpectWritten covers this
// resource by the count alone.
const std::u16string japaneseName = u"ネムリカ_INFO";

// Each case passes ExpectWritten first; afterwards the place of the resource section is compared
// with the expected one.
TEST(ExeResourceWriterTest, WritesNewAndReplacedResourcesIntoRealImages) {
  const std::string wine = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/";
  const std::string mingw = "/usr/lib/gcc/x86_64-w64-mingw32/12-posix/";
  const ResourceKey archive{Named(u"RT_RCDATA"), Named(u"IDR_ARCHIVE"), 0x0411};
  struct Case {
    std::string path;
    std::vector<NewResource> added;
    std::string resourcesAfter;  // the section the resources end up after, "" when they stay in place
  } cases[] = {
      // The resources are the last section: they grow where they are.
      {qartest::DataPath("pe/resources.exe"),
       {{archive, Pattern(3 << 20, 7)},
        {{Named(u"RT_RCDATA"), Named(japaneseName), 0}, Pattern(100, 3)},
        {{Numbered(10), Numbered(7), 0x0409}, {}},
        {{Numbered(24), Numbered(1), 0}, Pattern(5, 1)}},
       ".idata"},
      // Small enough for the old section: nothing moves.
      {qartest::DataPath("pe/control.exe"), {{archive, Pattern(1000, 5)}}, ""},
      // Larger: the debugging sections move down, the resources go to the end.
      {qartest::DataPath("pe/control.exe"), {{archive, Pattern(70000, 5)}}, "/81"},
      // No resources at all: a new section at the end.
      {qartest::DataPath("pe/icmp.dll"), {{archive, Pattern(4000, 9)}}, ".edata"},
      // A large program with base relocations after its resources, and a MinGW DLL with
      // debugging sections and symbols but no resources.
      {wine + "shell32.dll", {{archive, Pattern(9 << 20, 11)}, {{Numbered(3), Numbered(1), 0x0409}, Pattern(64, 2)}}, "/102"},
      {mingw + "libgcc_s_seh-1.dll", {{archive, Pattern(100, 13)}}, "/113"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // The Wine and MinGW images come from system packages, so an absent file skips its case
    // instead of failing the test.
    if (!Exists(c.path)) {
      std::printf("skipped: %s is not installed\n", c.path.c_str());
      continue;
    }
    Bytes original = ReadFile(c.path), written;
    ExpectWritten(original, c.added, written);
    Headers old(original), now(written);
    if (c.resourcesAfter.empty()) {
      // In place means the same address and no section added or removed.
      EXPECT_EQ(now.Find(".rsrc")->virtualAddress, old.Find(".rsrc")->virtualAddress);
      EXPECT_EQ(now.sections.size(), old.sections.size());
    } else {
      // Two sections are needed because the last but one is looked up below; with fewer the
      // unsigned index would wrap.
      ASSERT_GE(now.sections.size(), 2u);
      EXPECT_EQ(now.sections.back().name, ".rsrc");
      EXPECT_EQ(now.sections[now.sections.size() - 2].name, c.resourcesAfter);
    }
  }
}

TEST(ExeResourceWriterTest, ReplacesByTypeNameAndLanguageAndKeepsTheRest) {
  Bytes original = ReadFile(qartest::DataPath("pe/resources.exe")), written;
  ASSERT_FALSE(original.empty());
  const EXEResourceId rcdata = Named(u"RT_RCDATA"), archive = Named(u"IDR_ARCHIVE");
  // Both replace: the named type's English archive, and the numbered type's, which is another
  // resource; the other languages stay.
  ExpectWritten(original, {{{rcdata, archive, 0x0409}, Pattern(10, 1)}, {{Numbered(10), archive, 0x0409}, Pattern(20, 2)}},
                written);
  // ExpectWritten already ties the count to the keys it added, so an unchanged total shows that
  // both keys existed before.
  EXPECT_EQ(ListResources(written).size(), ListResources(original).size());
  Reader reader(written);
  Bytes data;
  // This resource is stored under language 1033, as the order below shows, yet the reader finds it
  // when asked for language 0.
  ASSERT_TRUE(reader.Read({rcdata, Named(u"OTHER"), 0}, data));
  // The explicit length of 6 keeps the zero at the end of the text, which belongs to the data.
  EXPECT_EQ(std::string(data.begin(), data.end()), std::string("other\0", 6));

  // Directory order as Windows searches it: names before numbers, names by their units,
  // numbers and languages ascending.
  EXEResourceWriter writer;
  // Loads the original again, so the two replacements above are not part of this image.
  ASSERT_TRUE(writer.Load(original).IsOk());
  // The keys come in scrambled order, so the sorted result cannot stem from the order of the
  // calls.
  for (const auto& [type, name] : std::vector<std::pair<EXEResourceId, EXEResourceId>>{
           {Numbered(3), Numbered(2)}, {Named(u"B"), Numbered(1)}, {Numbered(3), Named(u"Z")}, {Named(u"AB"), Numbered(1)},
           {Named(u"A"), Numbered(1)}, {Numbered(3), Numbered(1)}, {Numbered(3), Named(u"Y")}})
    writer.SetResource(type, name, 0x0409, {1});
  // A second language for an existing type and name, added after 0x0409 although it must be listed
  // before it.
  writer.SetResource(Numbered(3), Numbered(1), 0x0007, {2});
  ASSERT_TRUE(writer.Build(written).IsOk());
  std::vector<std::string> order;
  for (const ResourceKey& key : ListResources(written)) {
    auto text = [](const EXEResourceId& id) { return id.name.empty() ? std::to_string(id.number) : std::string(id.name.begin(), id.name.end()); };
    order.push_back(text(key.type) + "/" + text(key.name) + "/" + std::to_string(key.language));
  }
  // "A" comes before "AB" as its prefix, and 3 before 10 because ids compare as numbers, not as
  // text. The languages are decimal here: 0x0407 is 1031, 0x0409 is 1033 and 0x0411 is 1041.
  EXPECT_EQ(order, (std::vector<std::string>{"A/1/1033", "AB/1/1033", "B/1/1033", "RT_RCDATA/IDR_ARCHIVE/1031",
                                             "RT_RCDATA/IDR_ARCHIVE/1033", "RT_RCDATA/IDR_ARCHIVE/1041",
                                             "RT_RCDATA/OTHER/1033", "3/Y/1033", "3/Z/1033", "3/1/7", "3/1/1033",
                                             "3/2/1033", "10/IDR_ARCHIVE/1033"}));
}

TEST(ExeResourceWriterTest, RefusesBadImagesWithAClearMessage) {
  const Bytes fixture = ReadFile(qartest::DataPath("pe/resources.exe"));
  const Bytes control = ReadFile(qartest::DataPath("pe/control.exe"));
  ASSERT_FALSE(fixture.empty());
  Headers headers(fixture), controlHeaders(control);
  const std::size_t optional = headers.optional;
  struct Case {
    const char* what;
    Bytes image;
    // Only a part of the message, looked for anywhere in the text.
    std::string message;
    bool atBuild = false;  // the image loads; writing it grown is what cannot be done
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, "not an executable image"});
  cases.push_back({"cut in the headers", Bytes(fixture.begin(), fixture.begin() + 0x100), "truncated"});
  cases.push_back({"cut in a section", Bytes(fixture.begin(), fixture.end() - 100), "truncated: section \".rsrc\""});
  // Copied afresh from an intact image before each change, so that every case has a single defect
  // and its message can be told apart.
  Bytes image = fixture;
  image[0] = 'X';
  cases.push_back({"no MZ", image, "no MZ header"});
  image = fixture;
  image[headers.pe + 1] = 'X';
  cases.push_back({"no PE signature", image, "no PE signature"});
  image = fixture;
  // The bytes 0B 01 form the magic number 0x010B of PE32; PE32+ has 0x020B.
  image[optional] = 0x0B;
  image[optional + 1] = 0x01;
  cases.push_back({"PE32", image, "a 32-bit image (PE32), not a 64-bit one (PE32+)"});
  image = fixture;
  // Sets the low byte of the section count: 255 headers of 40 bytes claim 10200 bytes.
  image[headers.pe + 6] = 0xFF;
  cases.push_back({"too many sections", image, "the section table lies outside the file"});
  image = fixture;
  Put32(image, headers.optional + Le16(fixture, headers.pe + 20) + 20, 0x100);  // ".text" inside the headers
  cases.push_back({"section in the headers", image, "the bytes of section \".text\" overlap the image's headers"});
  // Our reader (as the installer) knows the resource section by all 8 bytes of its name.
  image = fixture;
  // Byte 7 lies behind the zero that ends ".rsrc". The name still reads the same as a string, but
  // no longer as 8 bytes.
  image[headers.optional + Le16(fixture, headers.pe + 20) + (headers.sections.size() - 1) * 40 + 7] = 0xFF;
  cases.push_back({"resource section misnamed", image, "the resource directory does not start a \".rsrc\" section"});
  image = fixture;
  image[headers.sections.back().rawPointer + 14] = 0xFF;  // the root's number of id entries
  cases.push_back({"resource directory", image, "the resource directory is damaged"});
  // A section after the resources that the program may use: not discardable, or named by a
  // data directory other than the base relocations'.
  image = control;
  const std::size_t table = controlHeaders.optional + Le16(control, controlHeaders.pe + 20);
  // Byte 39 is the top byte of the flags at 36, so clearing 0x02 there clears 0x02000000, the
  // discardable flag.
  image[table + 6 * 40 + 39] &= ~0x02;  // "/4", the first section after ".rsrc"
  cases.push_back({"follower in use", image, "section \"/4\" follows the resources and the program may refer to it", true});
  image = control;
  // Points directory 9 at a section that stays discardable, so the directory alone has to cause
  // the refusal.
  Put32(image, controlHeaders.optional + 112 + 9 * 8, controlHeaders.sections[7].virtualAddress);
  Put32(image, controlHeaders.optional + 112 + 9 * 8 + 4, 8);
  cases.push_back({"follower named", image, "referred to by the program (data directory 9)", true});

  // No resources, and no room left after the section table for one more header.
  image = ReadFile(qartest::DataPath("pe/icmp.dll"));
  Headers icmp(image);
  // Offset 60 holds the size of all headers. Set to the exact end of the section table, it leaves
  // no 40 bytes for another entry.
  Put32(image, icmp.optional + 60, static_cast<std::uint32_t>(icmp.optional + Le16(image, icmp.pe + 20) + 40 * icmp.sections.size()));
  cases.push_back({"no room for a section", image, "no free room for a resource section", true});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXEResourceWriter writer;
    Status loaded = writer.Load(c.image);
    Bytes written;
    if (c.atBuild) {
      ASSERT_TRUE(loaded.IsOk()) << loaded.GetMessage();
      // One mebibyte does not fit the old section, which forces the writer to look for more room.
      writer.SetResource(Named(u"RT_RCDATA"), Named(u"IDR_ARCHIVE"), 0, Pattern(1 << 20, 3));
      Status built = writer.Build(written);
      ASSERT_TRUE(built.Failed());
      EXPECT_NE(built.GetMessage().find(c.message), std::string::npos) << built.GetMessage();
      continue;
    }
    ASSERT_TRUE(loaded.Failed());
    EXPECT_NE(loaded.GetMessage().find(c.message), std::string::npos) << loaded.GetMessage();
    // Nothing loaded, nothing written.
    EXPECT_TRUE(writer.Build(written).Failed());
  }
}

TEST(ExeResourceWriterTest, SignedImagesAreWrittenOnlyWithoutTheirSignature) {
  Bytes image = ReadFile(qartest::DataPath("pe/resources.exe"));
  Headers headers(image);
  const std::size_t unsignedSize = image.size();
  // A certificate table as a signing tool appends it: 8-byte header and content at the end.
  Bytes certificate = {24, 0, 0, 0, 0, 2, 2, 0};
  // The first four header bytes give the length, 24, so 16 bytes of filler follow the 8 of the
  // header.
  certificate.resize(24, 0xA5);
  image.insert(image.end(), certificate.begin(), certificate.end());
  // Directory 4 holds an offset in the file, unlike the other directories, which hold addresses.
  // The table therefore starts at the old file size.
  Put32(image, headers.optional + 112 + 4 * 8, static_cast<std::uint32_t>(unsignedSize));
  Put32(image, headers.optional + 116 + 4 * 8, 24);

  EXEResourceWriter writer;
  ASSERT_TRUE(writer.Load(image).IsOk());
  Bytes written;
  Status refused = writer.Build(written);
  ASSERT_TRUE(refused.Failed());
  EXPECT_NE(refused.GetMessage().find("signed"), std::string::npos);
  // The second argument permits dropping the signature: its directory entry is cleared and its 24
  // bytes go. No resource was set, so the size returns to that of the unsigned image.
  ASSERT_TRUE(writer.Build(written, true).IsOk());
  EXPECT_EQ(Headers(written).directories[4], std::make_pair(0u, 0u));
  EXPECT_EQ(written.size(), unsignedSize);

  // Save refuses it alike, and leaves no file behind.
  std::string directory = testing::TempDir();
  if (directory.back() != '/') directory += '/';
  std::string target = directory + "pe-writer-signed.exe";
  // A file left from an earlier run would make the check below see a target that Save did not
  // create.
  std::remove(target.c_str());
  EXPECT_TRUE(writer.Save(target.c_str()).Failed());
  EXPECT_FALSE(Exists(target));
  ASSERT_TRUE(writer.Save(target.c_str(), true).IsOk());
  EXPECT_EQ(ReadFile(target), written);
  EXEResourceWriter reloaded;
  EXPECT_TRUE(reloaded.Load(target.c_str()).IsOk());
  // The parent directory does not exist, and Save reports that instead of creating it.
  EXPECT_TRUE(writer.Save((directory + "missing/x.exe").c_str(), true).Failed());
}

// The version resource, walked block by block: the fixed part's version and the texts.
struct VersionInfo {
  std::uint32_t signature = 0, versionHigh = 0, versionLow = 0;
  std::map<std::u16string, std::u16string> texts;
  std::u16string table;
  std::uint32_t translation = 0;
};

// Reads the sibling blocks between `at` and `end` and calls itself for the children of each. Depth
// 0 is the root, 2 holds the string table or the translation, 3 the single texts. A failed ASSERT
// ends only the current level.
void WalkVersion(const Bytes& data, std::size_t at, std::size_t end, int depth, VersionInfo& info) {
  while (at + 6 <= end) {
    std::size_t length = Le16(data, at), valueLength = Le16(data, at + 2), type = Le16(data, at + 4);
    // A block is at least as long as its three 16-bit fields. A length of 0 would keep the loop at
    // the same place for ever.
    ASSERT_GE(length, 6u);
    ASSERT_LE(at + length, end);
    std::u16string key;
    std::size_t p = at + 6;
    for (; Le16(data, p) != 0; p += 2) key.push_back(static_cast<char16_t>(Le16(data, p)));
    // Skips the key's terminator and rounds up to a multiple of 4: the root's 15-letter key ends
    // at 36, so its value starts at 40.
    p = (p + 2 + 3) & ~std::size_t{3};
    if (key == u"VS_VERSION_INFO") {
      EXPECT_EQ(valueLength, 52u);
      info.signature = Le32(data, p);
      // In the fixed part, offsets 16 and 20 hold the two halves of the product version; those of
      // the file version at 8 and 12 are not read.
      info.versionHigh = Le32(data, p + 16);
      info.versionLow = Le32(data, p + 20);
      p += valueLength;
    } else if (depth == 3 && type == 1) {
      std::u16string text;
      // For texts the length counts UTF-16 units including the terminator. "1.01" has 5: four are
      // copied and the fifth must be 0.
      for (std::size_t k = 0; k + 1 < valueLength; ++k) text.push_back(static_cast<char16_t>(Le16(data, p + 2 * k)));
      EXPECT_EQ(Le16(data, p + 2 * (valueLength - 1)), 0u);
      info.texts[key] = text;
      p += 2 * valueLength;
    } else if (key == u"Translation") {
      info.translation = Le32(data, p);
      p += valueLength;
    } else if (depth == 2 && key != u"Translation") {
      info.table = key;
    }
    p = (p + 3) & ~std::size_t{3};
    // Whatever is left of the block after its aligned value is its children, bounded by the
    // block's own end.
    if (p < at + length) WalkVersion(data, p, at + length, depth + 1, info);
    at = (at + length + 3) & ~std::size_t{3};
  }
}

TEST(ExeResourceWriterTest, VersionResourceCarriesTheTextsAndTheVersion) {
  struct Case {
    std::string version;
    // Each half packs two parts of 16 bits, and missing parts are 0. A letter, a fifth part or a
    // part above 65535, such as 70000, gives 0 for the whole number.
    std::uint32_t high, low;
  } cases[] = {{"1.01", 0x00010001, 0}, {"2.3.4.5", 0x00020003, 0x00040005}, {"1.01a", 0, 0}, {"1.2.3.4.5", 0, 0}, {"70000", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Bytes resource = BuildVersionResource("ネムリカ", c.version, "ネムリカ 修正プログラム", "");
    Bytes written;
    ExpectWritten(ReadFile(qartest::DataPath("pe/resources.exe")), {{{Numbered(16), Numbered(1), 0x0411}, resource}}, written);
    // The root block's length field must cover the entire resource.
    EXPECT_EQ(Le16(resource, 0), resource.size());
    VersionInfo info;
    WalkVersion(resource, 0, resource.size(), 0, info);
    EXPECT_EQ(info.signature, 0xFEEF04BDu);
    EXPECT_EQ(info.versionHigh, c.high);
    EXPECT_EQ(info.versionLow, c.low);
    EXPECT_EQ(info.table, u"041104B0");
    // The table's name puts the language 0x0411 before the code page 0x04B0. The translation
    // stores the language in the low half, so as one number the order is reversed.
    EXPECT_EQ(info.translation, 0x04B00411u);
    std::u16string version(c.version.begin(), c.version.end());
    // Comparing the whole map also catches unexpected texts. The version stays as given even when
    // it has no numeric form, as with "1.01a".
    EXPECT_EQ(info.texts, (std::map<std::u16string, std::u16string>{{u"ProductName", u"ネムリカ"},
                                                                    {u"ProductVersion", version},
                                                                    {u"FileVersion", version},
                                                                    {u"FileDescription", u"ネムリカ 修正プログラム"}}));
  }
}

}  // namespace

/*
 * Tests the reader that opens a PE image and presents one of its resources as a read-only file.
 * OpenPEImageFile takes a source file, OpenResource then selects a type, name and language, and
 * from there Read and Seek work within that resource alone. The expected content is computed by
 * Pattern. For damaged input, the fixture is loaded as a string, Layout finds the offsets to
 * patch, and MemoryImage offers the changed bytes as a source.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/File.h"
#include "tests/support/Capture.h"
#include "system/EMemoryFile.h"
#include "system/ERawFile.h"
#include "system/EXEImageFileObject.h"

namespace {

// Results are compared by their text, so these must match the library's messages byte for byte.
const std::string notAnImage = "有効な PE イメージファイルではありません。";
const std::string noSection = "リソースセクションがありません。";
const std::string noType = "リソースタイプが見つかりません。";
const std::string noName = "リソース識別子が見つかりません。";
const std::string noLanguage = "言語識別子が見つかりません。";
const std::string badEntry = "データエントリが不正です。";
const std::string outsideHead = "リソースデータが見つかりませんでした。";
const std::string notOpen = "OpenPEImageFile 関数でイメージファイルが開かれていません。";

// Success becomes the empty string, so an expected "" in the tables below means that the call must
// succeed, and a mismatch prints the actual message.
std::string Message(QARError error) { return error == resultSuccess ? "" : GetErrorMessage(error); }

// The pattern that make-fixture.sh put into each language's resource.
std::string Pattern(std::uint32_t length, std::uint32_t seed) {
  std::string data(length, '\0');
  for (std::uint32_t i = 0; i < length; ++i) data[i] = static_cast<char>((i * seed + length) & 0xFF);
  return data;
}

// Reads from the current position until Read returns 0. The default chunk does not divide the
// larger resources, so short reads are covered too: 5000 bytes arrive as six chunks of 777 and one
// of 338.
std::string ReadAll(QARFileObject& file, std::uint32_t chunk = 777) {
  std::string data;
  std::vector<char> buffer(chunk);
  while (std::uint32_t n = file.Read(buffer.data(), chunk)) data.append(buffer.data(), n);
  return data;
}

// A file that cannot be opened gives an empty string, so callers that index into the bytes depend
// on the fixture being there.
std::string FixtureBytes() {
  std::ifstream in(qartest::DataPath("pe/resources.exe"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies the bytes because the offset need not be aligned. It does not check the range: at + 4
// must not exceed the size. The value is right on a little-endian machine, which matches the byte
// order of PE files.
std::uint32_t Le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}
// Overwrites bytes in place and does not grow the string, so the whole value must fit inside it.
void Put32(std::string& bytes, std::size_t at, std::uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }
void Put16(std::string& bytes, std::size_t at, std::uint16_t value) { std::memcpy(bytes.data() + at, &value, 2); }

// Where the fixture keeps its headers, found the way the PE layout defines them.
struct Layout {
  explicit Layout(const std::string& image) {
    // The DOS header keeps the file offset of the PE signature at 0x3C.
    pe = Le32(image, 0x3C);
    std::uint16_t sections = 0, optional = 0;
    // Counted from the PE signature, the section count is at 6 and the size of the optional header
    // at 20. The section table follows that header, which itself starts at 24, and has 40 bytes
    // per section.
    std::memcpy(&sections, image.data() + pe + 6, 2);
    std::memcpy(&optional, image.data() + pe + 20, 2);
    for (std::uint32_t i = 0; i < sections; ++i) {
      std::size_t at = pe + 24 + optional + i * 40;
      // The explicit length of 6 keeps the terminating zero in the comparison, so a longer name
      // such as ".rsrcs" does not match.
      if (image.compare(at, 6, std::string(".rsrc\0", 6)) == 0) section = at;
    }
    // Within a section header, 12 holds the virtual address, 16 the size of the data in the file
    // and 20 its file offset.
    virtualAddress = Le32(image, section + 12);
    rawSize = Le32(image, section + 16);
    root = Le32(image, section + 20);
  }
  // A section of 0 means that no ".rsrc" header was found. The root is a file offset, and the
  // offsets stored inside the resource directories count from it.
  std::size_t pe = 0, section = 0;
  std::uint32_t virtualAddress = 0, rawSize = 0, root = 0;
};

// An image held in memory, for damaged copies of the fixture.
class MemoryImage {
 public:
  explicit MemoryImage(const std::string& bytes) {
    file_.Create(static_cast<std::uint32_t>(bytes.size()));
    file_.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // Writing left the position at the end; readers get the file at its beginning.
    file_.Seek(0, FromBegin);
  }
  QARFileObject& File() { return file_; }

 private:
  EMemoryFile file_;
};

TEST(ExeImageTest, FindsTheArchiveInEveryLanguageOfARealImage) {
  ERawFile source;
  ASSERT_EQ(source.Open(qartest::DataPath("pe/resources.exe").c_str(), openRead | openShareRead), resultSuccess);
  EXEImageFileObject image;
  ASSERT_EQ(image.OpenPEImageFile(&source), resultSuccess);
  EXPECT_EQ(image.GetMode(), std::uint32_t{openRead});
  struct Case {
    std::uint16_t language;
    std::uint32_t length, seed;
  } cases[] = {
      {0, 300, 23},        // the first language entry: 0x0407 sorts first
      {0x0411, 5000, 11},  // present, but not first
      {0x0409, 1, 37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // Comparing the message instead of the code makes a failure print the library's text.
    ASSERT_EQ(Message(image.OpenResource("RT_RCDATA", "IDR_ARCHIVE", c.language)), "");
    EXPECT_EQ(image.GetLength(), c.length);  // the resource's size, not the image's
    EXPECT_EQ(image.GetPosition(), 0u);
    EXPECT_EQ(ReadAll(image), Pattern(c.length, c.seed));
    EXPECT_EQ(image.GetPosition(), c.length);
  }
}

TEST(ExeImageTest, LookupMatchesTypesAndNamesExactly) {
  ERawFile source;
  ASSERT_EQ(source.Open(qartest::DataPath("pe/resources.exe").c_str(), openRead | openShareRead), resultSuccess);
  EXEImageFileObject image;
  // A lookup before an image is open fails with its own message, and the same object can still be
  // opened afterwards.
  EXPECT_EQ(Message(image.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0)), notOpen);
  ASSERT_EQ(image.OpenPEImageFile(&source), resultSuccess);
  struct Case {
    const char* type;
    const char* name;
    std::uint16_t language;
    std::string result, content;
  } cases[] = {
      {"RT_RCDATA", "OTHER", 0, "", std::string("other\0", 6)},
      // The numbered type 10 is another type than the one named "RT_RCDATA".
      {PEResourceId(10), "IDR_ARCHIVE", 0, "", std::string("numbered type\0", 14)},
      {"rt_rcdata", "IDR_ARCHIVE", 0, noType, ""},
      {"RCDATA", "IDR_ARCHIVE", 0, noType, ""},
      {PEResourceId(3), "IDR_ARCHIVE", 0, noType, ""},
      {"RT_RCDATA", "idr_archive", 0, noName, ""},
      {"RT_RCDATA", "IDR_ARCHIV", 0, noName, ""},
      {"RT_RCDATA", "IDR_ARCHIVE_", 0, noName, ""},
      {"RT_RCDATA", PEResourceId(1), 0, noName, ""},
      {"RT_RCDATA", "IDR_ARCHIVE", 0x0412, noLanguage, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result + c.content);
    // A failed lookup keeps the selection made before it.
    ASSERT_EQ(Message(image.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0x0409)), "");
    EXPECT_EQ(Message(image.OpenResource(c.type, c.name, c.language)), c.result);
    // After a failed lookup the view must still be the 0x0409 resource selected above, a single
    // byte of value 1; after a successful one it is the new content.
    EXPECT_EQ(ReadAll(image), c.result.empty() ? c.content : Pattern(1, 37));
  }
  image.Close();
  // Close drops both the view and the image, so the next lookup fails as it did before the first
  // open.
  EXPECT_EQ(image.GetLength(), 0u);
  EXPECT_EQ(Message(image.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0)), notOpen);
}

TEST(ExeImageTest, TheViewIsExactlyTheResource) {
  ERawFile source;
  ASSERT_EQ(source.Open(qartest::DataPath("pe/resources.exe").c_str(), openRead | openShareRead), resultSuccess);
  EXEImageFileObject image;
  char buffer[32];
  EXPECT_EQ(image.Read(buffer, 4), 0u);  // no view yet
  EXPECT_EQ(image.Seek(4, FromBegin), 0u);
  ASSERT_EQ(image.OpenPEImageFile(&source), resultSuccess);
  ASSERT_EQ(image.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0x0411), resultSuccess);
  const std::string whole = Pattern(5000, 11);

  // A target outside the resource is moved to the nearer end: -1 becomes 0 and 6000 becomes 5000.
  EXPECT_EQ(image.Seek(-1, FromBegin), 0u);
  EXPECT_EQ(image.Seek(6000, FromBegin), 5000u);
  EXPECT_EQ(image.Read(buffer, sizeof buffer), 0u);  // at the end
  EXPECT_EQ(image.Seek(-10, FromEnd), 4990u);
  // The buffer has room for 32 bytes, but from 4990 only 10 are left.
  EXPECT_EQ(image.Read(buffer, sizeof buffer), 10u);  // never past the resource
  EXPECT_EQ(std::string(buffer, 10), whole.substr(4990));
  // The read above ended at 5000, so 20 back is 4980.
  EXPECT_EQ(image.Seek(-20, FromCurrent), 4980u);
  EXPECT_EQ(image.Seek(7, 9), 7u);  // other origins count from the beginning
  // Someone else moving the shared source does not move the view.
  source.Seek(0, FromBegin);
  // The view keeps its own position: with the source moved to 0, the read still returns the bytes
  // from 7 to 11 of the resource.
  EXPECT_EQ(image.GetPosition(), 7u);
  EXPECT_EQ(image.Read(buffer, 5), 5u);
  EXPECT_EQ(std::string(buffer, 5), whole.substr(7, 5));

  // The view is read-only and cannot be copied or used to open other files; each of these calls
  // reports failure and leaves the length at 5000.
  EXPECT_EQ(image.Write("x", 1), 0u);
  EXPECT_EQ(image.Duplicate(), nullptr);
  EXPECT_EQ(image.SetEndOfFile(), resultFailure);
  EXPECT_EQ(image.GetLength64(), 5000u);
  EXPECT_EQ(image.Seek64(100, FromBegin), 100u);
  EXPECT_EQ(image.OpenRelative(u"x", openRead), nullptr);
}

// Wine's own DLLs, built by another toolchain, carry version and dialog resources.
TEST(ExeImageTest, ReadsTheResourcesOfWineDlls) {
  std::string folder = platform::UsesDriveLetters() ? "Z:\\usr\\lib\\x86_64-linux-gnu\\wine\\x86_64-windows\\"
                                                    : "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/";
  struct Case {
    const char* dll;
    const char* dialog;
    std::uint16_t x, y, cx, cy;  // as windres reads the template
  } cases[] = {
      {"comdlg32.dll", "CHOOSE_COLOR", 36, 24, 300, 185},
      {"user32.dll", "MDI_MOREWINDOWS", 20, 20, 232, 122},
      {"kernel32.dll", nullptr, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dll);
    ERawFile source;
    // The skip leaves the whole test, not just this pass of the loop, so one DLL that cannot be
    // opened ends the remaining cases as well.
    if (source.Open((folder + c.dll).c_str(), openRead | openShareRead) != resultSuccess)
      GTEST_SKIP() << "Wine's DLLs are not installed";
    EXEImageFileObject image;
    ASSERT_EQ(image.OpenPEImageFile(&source), resultSuccess);

    // VS_VERSIONINFO: its length, the key "VS_VERSION_INFO", the fixed part's signature.
    ASSERT_EQ(Message(image.OpenResource(PEResourceId(16), PEResourceId(1), 0)), "");
    std::string version = ReadAll(image);
    // The fixed part starts at 40 and is 52 bytes long, which makes 92. Before it come three
    // 16-bit fields (6 bytes), the key with its terminator in UTF-16 (32 bytes) and 2 bytes that
    // pad 38 to a multiple of 4.
    ASSERT_GE(version.size(), 92u);
    std::uint16_t length = 0;
    std::memcpy(&length, version.data(), 2);
    // The length field may be smaller than the resource but must not claim more than was read.
    EXPECT_LE(length, version.size());
    EXPECT_EQ(version.compare(6, 32, std::string(reinterpret_cast<const char*>(u"VS_VERSION_INFO"), 32)), 0);
    EXPECT_EQ(Le32(version, 40), 0xFEEF04BDu);

    if (c.dialog == nullptr) continue;
    ASSERT_EQ(Message(image.OpenResource(PEResourceId(5), c.dialog, 0x0409)), "");
    std::string dialog = ReadAll(image);
    // A dialog template starts with two 32-bit styles and a 16-bit item count, 10 bytes in all;
    // the four 16-bit box values after them end at 18.
    ASSERT_GE(dialog.size(), 18u);
    std::uint16_t box[4];
    std::memcpy(box, dialog.data() + 10, sizeof box);
    EXPECT_EQ(box[0], c.x);
    EXPECT_EQ(box[1], c.y);
    EXPECT_EQ(box[2], c.cx);
    EXPECT_EQ(box[3], c.cy);
  }
}

// Each case changes one thing in a copy of the fixture. Damage to the headers or to the entry
// counts of the root makes the open fail, while damage further down the tree lets the open succeed
// and shows up in the lookup. The first case expects no failure at all: the reader accepts an
// image without the DOS signature.
TEST(ExeImageTest, DamagedImagesFailCleanly) {
  const std::string good = FixtureBytes();
  // Stops here if the fixture could not be read, before Layout takes offsets from it.
  ASSERT_GT(good.size(), 4096u);
  const Layout layout(good);
  ASSERT_NE(layout.section, 0u);
  // The root's first entry is the named type "RT_RCDATA"; its data entry chain follows.
  const std::uint32_t typeEntry = layout.root + 16;
  // The top bit of a target marks a subdirectory and is masked off to get the offset. The type
  // entry leads to the names, and the first name to its languages.
  const std::uint32_t names = layout.root + (Le32(good, typeEntry + 4) & 0x7FFFFFFF);
  const std::uint32_t languages = layout.root + (Le32(good, names + 16 + 4) & 0x7FFFFFFF);
  // No mask here: a language entry points at a data entry, not at another directory, so its top
  // bit is clear.
  const std::uint32_t dataEntry = layout.root + Le32(good, languages + 16 + 4);

  struct Case {
    const char* what;
    // The lambdas capture nothing, which lets them convert to this plain function pointer; offsets
    // worked out above reach them through the last parameter.
    void (*damage)(std::string& image, const Layout& layout, std::uint32_t at);
    std::uint32_t at;
    // Expected messages of OpenPEImageFile and of the lookup after it, with "" for success.
    std::string open, lookup;
  } cases[] = {
      {"no DOS signature", [](std::string& i, const Layout&, std::uint32_t) { i[0] = 'X', i[1] = 'Y'; }, 0, "", ""},
      {"PE offset past the end", [](std::string& i, const Layout&, std::uint32_t) { Put32(i, 0x3C, 0x7FFFFFF0); }, 0,
       notAnImage, noSection},
      {"PE offset too close to the end",
       [](std::string& i, const Layout&, std::uint32_t) { Put32(i, 0x3C, static_cast<std::uint32_t>(i.size() - 227)); },
       0, notAnImage, noSection},
      {"no PE signature", [](std::string& i, const Layout& l, std::uint32_t) { i[l.pe + 1] = 'X'; }, 0, notAnImage,
       noSection},
      {"no sections", [](std::string& i, const Layout& l, std::uint32_t) { Put16(i, l.pe + 6, 0); }, 0, notAnImage,
       noSection},
      {"no resource section", [](std::string& i, const Layout& l, std::uint32_t) { i[l.section + 5] = 'x'; }, 0,
       notAnImage, noSection},
      {"section table past the end",
       [](std::string& i, const Layout& l, std::uint32_t) { Put16(i, l.pe + 20, 0xFFF0); }, 0, notAnImage, noSection},
      {"root entries past the end",
       [](std::string& i, const Layout& l, std::uint32_t) {
         // These are the counts of named and numbered entries. Together they claim 131070 entries
         // of 8 bytes, about 1 MiB.
         Put16(i, l.root + 12, 0xFFFF), Put16(i, l.root + 14, 0xFFFF);
       },
       0, notAnImage, noSection},
      {"type name outside the head", [](std::string& i, const Layout&, std::uint32_t at) { Put32(i, at, 0xFFFFFFF0); },
       typeEntry, "", outsideHead},
      {"type directory past the end of the file",
       [](std::string& i, const Layout&, std::uint32_t at) { Put32(i, at + 4, 0x80100000); }, typeEntry, "",
       outsideHead},
      {"data entry outside the head", [](std::string& i, const Layout&, std::uint32_t at) { Put32(i, at, 0x7FFFFFF0); },
       languages + 16 + 4, "", outsideHead},
      {"data larger than the section",
       [](std::string& i, const Layout& l, std::uint32_t at) { Put32(i, at + 4, l.rawSize); }, dataEntry, "", badEntry},
      {"data before the section",
       [](std::string& i, const Layout& l, std::uint32_t at) { Put32(i, at, l.virtualAddress - 1); }, dataEntry, "",
       badEntry},
      {"data size of 4 GiB", [](std::string& i, const Layout&, std::uint32_t at) { Put32(i, at + 4, 0xFFFFFFFF); },
       dataEntry, "", badEntry},
      {"data cut off by the end of the file",
       [](std::string& i, const Layout& l, std::uint32_t at) {
         // The data entry stores a virtual address. Subtracting the section's virtual address and
         // adding its file offset gives the place in the file, and the cut leaves 5 bytes of the
         // data there.
         i.resize(l.root + (Le32(i, at) - l.virtualAddress) + 5);
       },
       dataEntry, "", badEntry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.damage(bytes, layout, c.at);
    // Declared before the image, so the source outlives the object that reads from it.
    MemoryImage memory(bytes);
    EXEImageFileObject image;
    EXPECT_EQ(Message(image.OpenPEImageFile(&memory.File())), c.open);
    // The lookup runs even when the open failed, and must then report that there is no resource
    // section.
    EXPECT_EQ(Message(image.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0)), c.lookup);
    // The reader never seeks a writable source past its end, which would grow it.
    EXPECT_EQ(memory.File().GetLength(), bytes.size());
    char byte;
    if (!c.lookup.empty()) {
      // After a failed lookup on a new object there is no view, so nothing can be read.
      EXPECT_EQ(image.Read(&byte, 1), 0u);
    }
  }
}

// Every directory level points at one and the same directory of many entries: a walk that
// followed each path would visit 300^3 entries.
TEST(ExeImageTest, ADirectoryThatPointsAtItselfDoesNotHang) {
  // The fixture's resource section is overwritten with two directories, the root and one right
  // behind it. With 300 entries each takes 16 + 2400 = 2416 bytes.
  std::string bytes = FixtureBytes();
  const Layout layout(bytes);
  const std::uint32_t count = 300, directory = layout.root + 16 + 8 * count;
  // Both directories need 4832 bytes together and must fit into the section's data in the file.
  ASSERT_LE(16 + 2 * 8 * count + 16, layout.rawSize);
  // Writes a directory with no named entries and 300 numbered ones, with ids from 1 to 300, all
  // pointing at the same target.
  auto fill = [&](std::uint32_t at, std::uint32_t target) {
    Put32(bytes, at, 0);
    Put32(bytes, at + 4, 0);
    Put32(bytes, at + 8, 0);
    Put16(bytes, at + 12, 0);
    Put16(bytes, at + 14, static_cast<std::uint16_t>(count));
    for (std::uint32_t i = 0; i < count; ++i) {
      Put32(bytes, at + 16 + 8 * i, i + 1);
      // The target is stored relative to the root with the subdirectory bit set: an offset of 2416
      // becomes 0x80000970.
      Put32(bytes, at + 16 + 8 * i + 4, 0x80000000 | (target - layout.root));
    }
  };
  fill(layout.root, directory);
  // The second directory is its own target, so no path down the tree reaches a data entry.
  fill(directory, directory);
  MemoryImage memory(bytes);
  EXEImageFileObject image;
  // The open itself has to refuse such a tree, and soon enough for the test to finish.
  EXPECT_EQ(Message(image.OpenPEImageFile(&memory.File())), notAnImage);
}

// Cut the image at every length: each stage fails with a message or reads the right bytes.
TEST(ExeImageTest, TruncatedImagesFailCleanly) {
  const std::string good = FixtureBytes();
  const std::string expected = Pattern(300, 23);
  // Tries each length up to 1024 and then every seventh, so 1024 is followed by 1031.
  for (std::size_t length = 0; length <= good.size(); length += length < 1024 ? 1 : 7) {
    MemoryImage memory(good.substr(0, length));
    EXEImageFileObject image;
    // A refusal at either stage is an accepted outcome for a shortened image; only content that
    // was delivered is compared.
    if (image.OpenPEImageFile(&memory.File()) != resultSuccess) continue;
    if (image.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0) != resultSuccess) continue;
    std::string content = ReadAll(image);
    // The content may stop early, but what was read must be the beginning of the expected bytes;
    // anything longer than 300 bytes fails.
    ASSERT_EQ(content, expected.substr(0, content.size())) << length;
  }
}

}  // namespace

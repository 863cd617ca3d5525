/*
 * Checks the archive layer on top of the container: each level is a "DirEntry" list, followed by
 * the records of its files and sub-directories, which the list refers to by offset. Reading tests
 * open hand-built or stored bytes, then go through OpenEntry, EnterDirectory and LeaveDirectory
 * and look at the current level. Writing tests hand Open and EnterDirectory a prepared list, write
 * the entries, and read the result back after Close. The rest feeds in damaged, truncated and
 * short-written archives, which must fail without moving the current level or delivering content
 * that is not there.
 */
#include "archive/NAVIKArchive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "archive/EntryList.h"
#include "tests/archive/ArchiveTestSupport.h"
#include "tests/support/Capture.h"

using namespace archivetest;

namespace {

// The file time of the example archive: 2015-01-01 12:00:00, a Thursday.
const std::uint8_t exampleTime[8] = {0, 0, 12, 4, 1, 1, 0xDF, 0x07};

Bytes Example() { return ReadFileBytes(qartest::DataPath("archive/hello.nvk")); }

// The caller owns the returned entry. The length given to SetName leaves out the terminator,
// whereas the length stored in an archive counts it.
FILE_INFO* MakeInfo(const char* name, std::uint32_t attribute = 0) {
  auto* info = new FILE_INFO;
  info->SetName(name, static_cast<std::uint32_t>(std::strlen(name)));
  info->attribute = attribute;
  std::memcpy(info->fileTime, exampleTime, 8);
  return info;
}

// A level list for writing.
void Add(NAVIKArchive::EDirectory& list, const char* name, std::uint32_t attribute = 0) {
  FILE_INFO* info = MakeInfo(name, attribute);
  // The entry is deleted right after this call, so the list has to hold a copy of its own,
  // including the name.
  list.SetEntry(*info);
  delete info;
}

// Reads from the current position until Read returns 0. A read that returns fewer than 7 bytes
// does not end the loop, so the result does not depend on how the content divides into chunks.
std::string ReadAll(QARFileObject& file) {
  std::string text;
  char buffer[7];  // an odd chunk size, so reads end inside the content
  while (std::uint32_t n = file.Read(buffer, sizeof buffer)) text.append(buffer, n);
  return text;
}

std::vector<std::string> Names(const NAVIKArchive::EDirectory& level) {
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < level.GetCount(); ++i) names.push_back(level.GetEntry(i)->name);
  return names;
}

// An archive whose root holds the given list and, after it, `after`.
Bytes RootArchive(const Bytes& list, const Bytes& after = {}) {
  // Entry offsets count from the start of the root, so the first byte of `after` is at 16 plus the
  // size of the list.
  ByteBuilder root;
  root.Record("DirEntry", list).Raw(after);
  return ByteBuilder().Raw(ContainerHeader()).Raw(root.Get()).Get();
}

}  // namespace

TEST(NAVIKArchiveTest, ExampleArchiveListsAndReadsBack) {
  EMemoryFile file;
  Load(file, Example());
  // The header takes 64 bytes, the list with its head 66, and the content with its head 16 + 5 =
  // 21, which makes 151.
  ASSERT_EQ(file.GetLength(), 151u);
  NAVIKArchive archive;
  ASSERT_EQ(archive.Open(&file), resultSuccess);
  NAVIKArchive::EDirectory list;
  ASSERT_EQ(archive.ListEntries(&list), resultSuccess);
  ASSERT_EQ(list.GetCount(), 1u);
  const FILE_INFO* info = list.GetEntry(0);
  EXPECT_STREQ(info->name, "a.txt");
  // Five characters and the terminator.
  EXPECT_EQ(info->nameLength, 6u);
  EXPECT_EQ(info->size, 5u);
  EXPECT_EQ(info->attribute, entryNameUTF8);
  EXPECT_EQ(info->encodeType, encRaw);
  // The list record is 16 bytes of head, 4 of count, 40 of fixed fields and 6 of name. The offset
  // of 66 points at the head of the entry's record, not at its content.
  EXPECT_EQ(info->offset, 66u);
  EXPECT_EQ(std::memcmp(info->fileTime, exampleTime, 8), 0);
  EXPECT_EQ(info->extra, nullptr);

  ASSERT_EQ(archive.OpenEntry("a.txt", nullptr, NAVIKArchive::decodeWhileReading), resultSuccess);
  EXPECT_EQ(archive.GetLength64(), 5u);
  EXPECT_EQ(archive.GetLength(), 5u);
  EXPECT_EQ(ReadAll(archive), "hello");
  EXPECT_EQ(archive.Seek64(0, FromBegin), 0u);
  EXPECT_EQ(archive.Seek64(0, FromEnd), 5u);
  EXPECT_EQ(archive.CloseEntry(), resultSuccess);
  EXPECT_EQ(archive.Close(), resultSuccess);
}

TEST(NAVIKArchiveTest, WritingTheExampleGivesItsExactBytes) {
  EMemoryFile file;
  file.Create(0);
  NAVIKArchive::EDirectory root;
  // The attribute is given as 0, yet the example stores the UTF-8 flag, so the writer has to add
  // it. The size of 5 is known only after the content is written, although the list lies in front
  // of it, so it must be filled in by the time Close returns.
  Add(root, "a.txt");
  NAVIKArchive archive;
  ASSERT_EQ(archive.Open(&file, &root), resultSuccess);
  ASSERT_EQ(archive.OpenEntry("a.txt", nullptr, NAVIKArchive::decodeWhileReading), resultSuccess);
  EXPECT_EQ(archive.Write("hello", 5), 5u);
  EXPECT_EQ(archive.GetLength64(), 5u);
  EXPECT_EQ(archive.CloseEntry(), resultSuccess);
  EXPECT_EQ(archive.Close(), resultSuccess);
  EXPECT_EQ(Contents(file), Example());
}

TEST(NAVIKArchiveTest, NamesAreFoundWithoutRegardToAsciiCase) {
  EMemoryFile file;
  // The second name is é in UTF-8, outside the ASCII range in which case is disregarded.
  Load(file, RootArchive(DirEntryData({{"abc.txt"}, {"\xC3\xA9"}})));
  NAVIKArchive archive;
  ASSERT_EQ(archive.Open(&file), resultSuccess);
  const NAVIKArchive::EDirectory* level = archive.GetCurrentDirectory();
  ASSERT_NE(level, nullptr);
  EXPECT_NE(level->Find("ABC.TXT"), nullptr);
  EXPECT_NE(level->Find("abc.txt"), nullptr);
  EXPECT_EQ(level->Find("abc"), nullptr);
  // Names are held in the system code page: é is found as such, and É is another name.
  EXPECT_NE(level->Find(EString(u"\u00E9").GetString()), nullptr);
  EXPECT_EQ(level->Find(EString(u"\u00C9").GetString()), nullptr);
}

// Two entries whose names differ only in case each keep their own record: the one named
// exactly wins, and a name that matches both without being either finds neither.
TEST(NAVIKArchiveTest, NamesDifferingOnlyInCaseOpenTheirOwnRecords) {
  ByteBuilder records;
  records.Record("filedata", {'f', 'i', 'r', 's', 't'}).Record("filedata", {'s', 'e', 'c', 'o', 'n', 'd'});
  Entry first{"Readme.txt", 5}, second{"README.TXT", 6};
  // The size of the list does not depend on the offsets stored in it, so it can be measured while
  // they are still unset. The second record follows the first one's head and five bytes of
  // content.
  std::size_t listLength = DirEntryData({first, second}).size() + 16;
  first.offset = listLength;
  second.offset = listLength + 16 + 5;
  EMemoryFile file;
  Load(file, RootArchive(DirEntryData({first, second}), records.Get()));
  NAVIKArchive archive;
  ASSERT_EQ(archive.Open(&file), resultSuccess);
  for (auto [name, content] : {std::pair{"Readme.txt", "first"}, std::pair{"README.TXT", "second"}}) {
    ASSERT_EQ(archive.OpenEntry(name, nullptr, NAVIKArchive::decodeWhileReading), resultSuccess) << name;
    EXPECT_EQ(ReadAll(archive), content) << name;
  }
  // This spelling equals both names when case is disregarded and neither exactly. Picking one of
  // them could deliver the wrong content, so the call fails.
  EXPECT_EQ(archive.OpenEntry("readme.txt", nullptr, NAVIKArchive::decodeWhileReading), resultFailure);
  NAVIKArchive::EDirectory list;
  ASSERT_EQ(archive.ListEntries(&list), resultSuccess);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Readme.txt", "README.TXT"}));
}

// A name is never altered on reading: bytes that are not what the entry declares them to be
// make the level unreadable.
TEST(NAVIKArchiveTest, NamesInvalidInTheirEncodingMakeTheLevelUnreadable) {
  // In order: a byte that UTF-8 does not use, a continuation byte on its own, two overlong forms,
  // a lone high and a lone low surrogate, a value above U+10FFFF, and a sequence that breaks off.
  // The literal "a\xFF" "b" is split because b is a hexadecimal digit and would otherwise become
  // part of the escape.
  const char* invalidUtf8[] = {"a\xFF" "b", "\xB3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80x", "\xED\xB8\x80",
                               "\xF4\x90\x80\x80", "cut\xE3\x83"};
  for (const char* name : invalidUtf8) {
    EMemoryFile file;
    // The valid name in front shows that one bad name makes the whole level fail, rather than
    // being dropped from it.
    Load(file, RootArchive(DirEntryData({{"fine.txt"}, {name}})));
    NAVIKArchive archive;
    EXPECT_EQ(archive.Open(&file), resultFailure) << name;
  }
  // Without the UTF-8 flag a name is in the system code page; the rest holds where that is
  // UTF-8 (a single-byte code page takes any byte, and lacks most characters).
  if (std::string(EString(u"\u30CD").GetText()) != "\u30CD") return;
  EMemoryFile file;
  Load(file, RootArchive(DirEntryData({{"a\xFF" "b", 0, 0, 0}})));
  NAVIKArchive archive;
  EXPECT_EQ(archive.Open(&file), resultFailure);
  // A character beyond the 16-bit range keeps its value, also in the surrogate pair in which
  // the writer stores it.
  for (const char* stored : {"\xF0\x9F\x98\x80.txt", "\xED\xA0\xBD\xED\xB8\x80.txt"}) {
    // Both spellings are U+1F600. The second holds the surrogates D83D and DE00 as three bytes
    // each, which are joined into one character; a surrogate without its partner is refused above.
    EMemoryFile wide;
    Load(wide, RootArchive(DirEntryData({{stored}})));
    NAVIKArchive read;
    ASSERT_EQ(read.Open(&wide), resultSuccess) << stored;
    EXPECT_STREQ(read.GetCurrentDirectory()->GetEntry(0)->name, "\xF0\x9F\x98\x80.txt");
  }
  EXPECT_TRUE(IsStorableName("\xF0\x9F\x98\x80.txt"));
}

TEST(NAVIKArchiveTest, ListStoredOutOfOrderIsSortedWhenRead) {
  EMemoryFile file;
  // The order shows that names are compared in upper case: "_" is 0x5F, behind "Z" at 0x5A but in
  // front of "a" at 0x61, so comparing in lower case would put it first. The search relies on the
  // same order, which is why a list stored otherwise has to be sorted.
  Load(file, RootArchive(DirEntryData({{"b", 0, 0}, {"C", 0, 0}, {"a", 0, 0}, {"B", 0, 0}, {"_", 0, 0}})));
  NAVIKArchive archive;
  ASSERT_EQ(archive.Open(&file), resultSuccess);
  // "_" (0x5F) sorts after the upper-case letters; equal names are all kept, the later one in
  // front of the equal one that the search finds.
  EXPECT_EQ(Names(*archive.GetCurrentDirectory()), (std::vector<std::string>{"a", "B", "b", "C", "_"}));
  // A listing keeps them all, so that its reader sees the names that Windows holds as one.
  NAVIKArchive::EDirectory list;
  archive.ListEntries(&list);
  EXPECT_EQ(list.GetCount(), 5u);
}

TEST(NAVIKArchiveTest, TreeWrittenInAnyOrderReadsBack) {
  EMemoryFile file;
  file.Create(0);
  NAVIKArchive::EDirectory root, sub, subsub;
  Add(root, "zeta.bin");
  Add(root, "Data", entryDirectory);
  Add(root, "alpha.txt");
  Add(root, "empty");
  Add(sub, "inner.txt");
  Add(sub, "deeper", entryDirectory);
  Add(subsub, "leaf");
  {
    NAVIKArchive archive;
    ASSERT_EQ(archive.Open(&file, &root), resultSuccess);
    // Neither the order of the list nor that of the names is kept when writing, so each offset
    // must come from where the record really ends up. 70000 bytes is also more than a 16-bit size
    // could hold.
    const std::pair<const char*, std::string> files[] = {{"zeta.bin", std::string(70000, 'z')}, {"alpha.txt", "alpha"}};
    for (const auto& [name, content] : files) {
      // The previous entry is still open on the second pass; opening the next one has to finish it
      // first.
      ASSERT_EQ(archive.OpenEntry(name, nullptr, NAVIKArchive::decodeWhileReading), resultSuccess);
      EXPECT_EQ(archive.Write(content.data(), static_cast<std::uint32_t>(content.size())), content.size());
    }
    // The sub-directory comes after the files of its level; "empty" is never written.
    ASSERT_EQ(archive.EnterDirectory("data", &sub), resultSuccess);
    ASSERT_EQ(archive.EnterDirectory("deeper", &subsub), resultSuccess);
    ASSERT_EQ(archive.OpenEntry("leaf", nullptr, NAVIKArchive::decodeWhileReading), resultSuccess);
    archive.Write("L", 1);
    // "leaf" is still open here, so leaving the level also closes the entry, and "Data" is current
    // again for "inner.txt".
    EXPECT_EQ(archive.LeaveDirectory(), resultSuccess);
    ASSERT_EQ(archive.OpenEntry("inner.txt", nullptr, NAVIKArchive::decodeWhole), resultSuccess);
    archive.Write("inner", 5);
    EXPECT_EQ(archive.Close(), resultSuccess);  // closes the entry and both open levels
  }
  Bytes bytes = Contents(file);
  std::uint64_t rootLength = 0;
  // The length is stored with its lowest byte first, so it is put together from byte 63 down to
  // byte 56.
  for (int i = 7; i >= 0; --i) rootLength = rootLength << 8 | bytes[56 + i];
  EXPECT_EQ(rootLength, bytes.size() - 64);

  NAVIKArchive archive;
  // Writing leaves the file's position elsewhere, so it is set back to the start for the reader.
  file.Seek(0, FromBegin);
  ASSERT_EQ(archive.Open(&file), resultSuccess);
  EXPECT_EQ(Names(*archive.GetCurrentDirectory()),
            (std::vector<std::string>{"alpha.txt", "Data", "empty", "zeta.bin"}));
  // An entry that was listed but not written remains in the list with size 0.
  EXPECT_EQ(archive.GetCurrentDirectory()->Find("empty")->size, 0u);
  ASSERT_EQ(archive.OpenEntry("ZETA.BIN", nullptr, NAVIKArchive::decodeWhileReading), resultSuccess);
  EXPECT_EQ(archive.GetLength64(), 70000u);
  EXPECT_EQ(ReadAll(archive), std::string(70000, 'z'));
  ASSERT_EQ(archive.EnterDirectory("Data"), resultSuccess);  // closes the open entry first
  EXPECT_EQ(archive.GetOpenEntry(), nullptr);
  EXPECT_EQ(archive.GetCurrentDirectory()->name, "Data");
  ASSERT_EQ(archive.EnterDirectory("deeper"), resultSuccess);
  ASSERT_EQ(archive.OpenEntry("leaf", nullptr, NAVIKArchive::decodeWhileReading), resultSuccess);
  EXPECT_EQ(ReadAll(archive), "L");
  EXPECT_EQ(archive.LeaveDirectory(), resultSuccess);
  ASSERT_EQ(archive.OpenEntry("inner.txt", nullptr, NAVIKArchive::decodeWhileReading), resultSuccess);
  EXPECT_EQ(ReadAll(archive), "inner");
  EXPECT_EQ(archive.LeaveDirectory(), resultSuccess);
  ASSERT_EQ(archive.OpenEntry("alpha.txt", nullptr, NAVIKArchive::decodeWhileReading), resultSuccess);
  EXPECT_EQ(ReadAll(archive), "alpha");
  // Leaving the top level leaves the root record: the empty level below has no entries.
  EXPECT_EQ(archive.LeaveDirectory(), resultSuccess);
  NAVIKArchive::EDirectory none;
  EXPECT_EQ(archive.ListEntries(&none), resultSuccess);
  EXPECT_EQ(none.GetCount(), 0u);
  // This second step drops the empty level as well. It still succeeds, but afterwards there is no
  // level left to list.
  EXPECT_EQ(archive.LeaveDirectory(), resultSuccess);
  EXPECT_EQ(archive.ListEntries(&none), resultFailure);
}

TEST(NAVIKArchiveTest, WrongKindsAndMissingNamesFail) {
  EMemoryFile file;
  file.Create(0);
  NAVIKArchive::EDirectory root, sub;
  Add(root, "dir", entryDirectory);
  Add(root, "file");
  {
    NAVIKArchive archive;
    ASSERT_EQ(archive.Open(&file, &root), resultSuccess);
    // Each of these calls must fail without changing the archive's state, or entering "dir" below
    // would not work.
    EXPECT_EQ(archive.OpenEntry("dir", nullptr, NAVIKArchive::decodeWhileReading), resultFailure);
    EXPECT_EQ(archive.EnterDirectory("file", &sub), resultFailure);
    EXPECT_EQ(archive.OpenEntry("missing", nullptr, NAVIKArchive::decodeWhileReading), resultFailure);
    ASSERT_EQ(archive.EnterDirectory("dir", &sub), resultSuccess);
    ASSERT_EQ(archive.LeaveDirectory(), resultSuccess);
    ASSERT_EQ(archive.Close(), resultSuccess);
  }
  NAVIKArchive archive;
  file.Seek(0, FromBegin);
  ASSERT_EQ(archive.Open(&file), resultSuccess);
  EXPECT_EQ(archive.OpenEntry("dir", nullptr, NAVIKArchive::decodeWhileReading), resultFailure);
  EXPECT_EQ(archive.EnterDirectory("file"), resultFailure);
  EXPECT_EQ(archive.EnterDirectory("missing"), resultFailure);
  EXPECT_EQ(archive.OpenEntry("missing", nullptr, NAVIKArchive::decodeWhole), resultFailure);
  // "file" was listed but not written, so it opens as an entry of length 0 instead of failing.
  ASSERT_EQ(archive.OpenEntry("file", nullptr, NAVIKArchive::decodeWhileReading), resultSuccess);
  EXPECT_EQ(archive.GetLength64(), 0u);
  // Nothing failed moved the level: the root is still current.
  EXPECT_EQ(archive.GetCurrentDirectory()->GetCount(), 2u);
  ASSERT_EQ(archive.EnterDirectory("DIR"), resultSuccess);
  EXPECT_EQ(archive.GetCurrentDirectory()->GetCount(), 0u);
}

TEST(NAVIKArchiveTest, NamesDifferingOnlyInCaseReplaceEachOther) {
  NAVIKArchive::EDirectory list;
  Add(list, "Readme.txt");
  FILE_INFO* later = MakeInfo("README.TXT");
  later->size = 9;
  // A list being prepared holds one entry for names that differ only in case, and the later one
  // replaces name and size together. A level read from an archive keeps both instead.
  list.SetEntry(*later);
  delete later;
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_STREQ(list.GetEntry(0)->name, "README.TXT");
  EXPECT_EQ(list.GetEntry(0)->size, 9u);
}

TEST(NAVIKArchiveTest, NamesSurviveUtf8AndExtraInformationIsCarried) {
  EMemoryFile file;
  file.Create(0);
  NAVIKArchive::EDirectory root;
  FILE_INFO* info = MakeInfo("ネムリカ.txt");
  const std::uint8_t extra[3] = {7, 8, 9};
  info->SetExtra(extra, 3);
  info->attribute = 0x80000001;  // unknown bits are carried
  // The copy in the list must include the extra bytes, because the entry they were set on is
  // deleted before the archive is written.
  root.SetEntry(*info);
  delete info;
  {
    NAVIKArchive archive;
    ASSERT_EQ(archive.Open(&file, &root), resultSuccess);
    ASSERT_EQ(archive.Close(), resultSuccess);
  }
  file.Seek(0, FromBegin);
  NAVIKArchive archive;
  ASSERT_EQ(archive.Open(&file), resultSuccess);
  const FILE_INFO* read = archive.GetCurrentDirectory()->Find("ネムリカ.txt");
  ASSERT_NE(read, nullptr);
  // The writer adds the UTF-8 flag, 0x01000000, to the given 0x80000001 and leaves the other bits
  // as they are.
  EXPECT_EQ(read->attribute, 0x81000001u);
  ASSERT_EQ(read->extraLength, 3u);
  EXPECT_EQ(std::memcmp(read->extra, extra, 3), 0);
}

TEST(NAVIKArchiveTest, OpenRelativeShowsAnEntrysStoredBytes) {
  EMemoryFile file;
  Load(file, Example());
  NAVIKArchive archive;
  ASSERT_EQ(archive.Open(&file), resultSuccess);
  ASSERT_EQ(archive.OpenEntry("a.txt", nullptr, NAVIKArchive::decodeWhileReading), resultSuccess);
  char first;
  archive.Read(&first, 1);
  // The view is a plain container object on the entry's record, so it gives the bytes as stored.
  // It starts at the beginning although the archive has already read one byte, and the caller
  // deletes it.
  QARFileObject* view = archive.OpenRelative(u"A.TXT", openRead);
  ASSERT_NE(view, nullptr);
  EXPECT_STREQ(view->GetClassName(), "KMRFile");
  EXPECT_EQ(ReadAll(*view), "hello");
  delete view;
  EXPECT_EQ(ReadAll(archive), "ello");  // the archive's own position is untouched
  EXPECT_EQ(archive.OpenRelative(u"b.txt", openRead), nullptr);
}

TEST(NAVIKArchiveTest, DamagedListsAreRefused) {
  ByteBuilder noTerminator;
  noTerminator.U32(1).U64(0).U32(0).U32(0).U64(0).U64(0).U32(0).U32(3).Text("abc");
  ByteBuilder hugeExtra;
  // The extra length is chosen so that sums wrap: 0xFFFFFFF0 plus the 40 fixed bytes and the 2 of
  // the name is 26 in 32 bits, which would seem to fit the record. In the next list, a name length
  // of 0xFFFFFFFF becomes 0 when 1 is added.
  hugeExtra.U32(1).U64(0).U32(0).U32(0).U64(0).U64(0).U32(0xFFFFFFF0).U32(2).Text("a").Text(std::string(1, '\0'));
  ByteBuilder hugeName;
  hugeName.U32(1).U64(0).U32(0).U32(0).U64(0).U64(0).U32(0).U32(0xFFFFFFFF).Text("a");
  Bytes oneEntry = DirEntryData({{"a.txt", 5, 0}});
  Bytes countTooLarge = oneEntry;
  // Only the lowest byte of the count is changed. The zero bytes behind the list in one case below
  // could be read as a second entry, so the end of the list has to be the limit, not the end of
  // the file.
  countTooLarge[0] = 2;
  Bytes allOnesCount = oneEntry;
  std::memset(allOnesCount.data(), 0xFF, 4);
  // The record built from this states the shorter length, so its head is consistent, and it is the
  // name that runs 3 bytes past the end.
  Bytes cutShort(oneEntry.begin(), oneEntry.end() - 3);
  struct Case {
    const char* what;
    Bytes archive;
  };
  const Case cases[] = {
      {"name without terminator", RootArchive(noTerminator.Get())},
      {"extra length past the record", RootArchive(hugeExtra.Get())},
      {"name length past the record", RootArchive(hugeName.Get())},
      {"count of 0xFFFFFFFF", RootArchive(allOnesCount)},
      {"entries running past the list's end, more bytes behind it", RootArchive(countTooLarge, Bytes(200, 0))},
      {"list cut short", RootArchive(cutShort)},
      {"no count", RootArchive(Bytes{1, 0})},
      {"first record is not a list", ByteBuilder().Raw(ContainerHeader()).Record("filedata", Bytes(40, 0)).Get()},
      {"list longer than the file",
       ByteBuilder().Raw(ContainerHeader()).Record("DirEntry", oneEntry, oneEntry.size() + 1).Get()},
      {"no root record", ContainerHeader()},
  };
  for (const Case& c : cases) {
    EMemoryFile file;
    Load(file, c.archive);
    NAVIKArchive archive;
    EXPECT_EQ(archive.Open(&file), resultFailure) << c.what;
    // A failed Open must leave no level behind, not even the entries read before the damage was
    // found.
    EXPECT_EQ(archive.GetCurrentDirectory(), nullptr) << c.what;
    EXPECT_EQ(archive.OpenEntry("a.txt", nullptr, NAVIKArchive::decodeWhileReading), resultFailure) << c.what;
  }
}

TEST(NAVIKArchiveTest, DamagedEntriesFailCleanly) {
  // Root: the list, a record "long" of 3 bytes that claims 50, then the record of "sub",
  // whose own list claims 9 entries in 4 bytes. "far" points past the root's end, "wrap" so
  // far that a signed distance turns it back to the list.
  std::uint64_t listEnd = 16 + DirEntryData({{"far"}, {"long"}, {"sub"}, {"wrap"}}).size();
  Bytes list = DirEntryData({{"far", 0, 1000},
                             {"long", 0, listEnd},
                             {"sub", 0, listEnd + 16 + 3, entryDirectory | entryNameUTF8},
                             {"wrap", 0, 1ull << 63}});
  ByteBuilder records;
  // Behind the head of "long" lie only its 3 bytes and the 16 + 20 of the next record, 39 in all,
  // so its claimed 50 pass the end of the root.
  records.Record("filedata", Bytes(3, 'x'), 50)
      .Record("filedata", ByteBuilder().Record("DirEntry", Bytes{9, 0, 0, 0}).Get());
  EMemoryFile file;
  Load(file, RootArchive(list, records.Get()));
  NAVIKArchive archive;
  ASSERT_EQ(archive.Open(&file), resultSuccess);
  EXPECT_EQ(archive.OpenEntry("far", nullptr, NAVIKArchive::decodeWhileReading), resultFailure);
  EXPECT_EQ(archive.OpenEntry("long", nullptr, NAVIKArchive::decodeWhileReading), resultFailure);
  // The record of "sub" can be entered; only its list turns out to be bad. The archive then has to
  // leave that record again, which the last two checks confirm.
  EXPECT_EQ(archive.EnterDirectory("sub"), resultFailure);
  EXPECT_EQ(archive.OpenEntry("wrap", nullptr, NAVIKArchive::decodeWhileReading), resultFailure);
  EXPECT_EQ(archive.OpenRelative(u"wrap", openRead), nullptr);
  // Still at the root, with its record current.
  EXPECT_EQ(archive.GetCurrentDirectory()->GetCount(), 4u);
  EXPECT_EQ(archive.GetLength64(), file.GetLength() - 64u);
}

TEST(NAVIKArchiveTest, EveryTruncationOfAnArchiveFailsCleanly) {
  EMemoryFile source;
  source.Create(0);
  NAVIKArchive::EDirectory root, sub;
  Add(root, "a");
  Add(root, "d", entryDirectory);
  Add(sub, "b");
  {
    NAVIKArchive writer;
    ASSERT_EQ(writer.Open(&source, &root), resultSuccess);
    writer.OpenEntry("a", nullptr, NAVIKArchive::decodeWhileReading);
    writer.Write("aaaa", 4);
    writer.EnterDirectory("d", &sub);
    writer.OpenEntry("b", nullptr, NAVIKArchive::decodeWhileReading);
    writer.Write("bb", 2);
    ASSERT_EQ(writer.Close(), resultSuccess);
  }
  Bytes whole = Contents(source);
  // Tries each proper prefix of the archive, from no bytes at all to one byte short. Any step may
  // refuse the prefix; what counts is that the calls return and do not deliver more than was
  // stored.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    EMemoryFile file;
    Load(file, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    NAVIKArchive archive;
    if (archive.Open(&file) != resultSuccess) continue;
    std::string content;
    if (archive.OpenEntry("a", nullptr, NAVIKArchive::decodeWhileReading) == resultSuccess) content = ReadAll(archive);
    EXPECT_LE(content.size(), 4u);
    if (archive.EnterDirectory("d") == resultSuccess &&
        archive.OpenEntry("b", nullptr, NAVIKArchive::decodeWhileReading) == resultSuccess) {
      // The last bytes are b's content: a truncated archive delivers less than the size.
      EXPECT_LT(ReadAll(archive).size(), archive.GetLength64()) << length;
    }
  }
}

TEST(NAVIKArchiveTest, ShortWritesAreReportedByClose) {
  // The complete archive would take 64 + 66 + 16 + 100 = 246 bytes, so none of the limits is
  // enough. They stop the writing in the header, in the list, and twice in the content. Open may
  // already report it; otherwise Close must, since the result of Write is ignored here.
  for (std::uint32_t limit : {10u, 100u, 150u, 200u}) {
    ShortWriteFile file(limit);
    NAVIKArchive::EDirectory root;
    Add(root, "a.txt");
    NAVIKArchive archive;
    if (archive.Open(&file, &root) != resultSuccess) continue;
    if (archive.OpenEntry("a.txt", nullptr, NAVIKArchive::decodeWhileReading) == resultSuccess)
      archive.Write(std::string(100, 'x').data(), 100);
    EXPECT_EQ(archive.Close(), resultFailure) << limit;
  }
}

TEST(NAVIKArchiveTest, ClassIdentity) {
  NAVIKArchive archive;
  EXPECT_STREQ(archive.GetClassName(), "NAVIKArchive");
  EXPECT_TRUE(archive.IsDerivedFrom(&KMRFile::classRecord));
  EXPECT_TRUE(archive.IsDerivedFrom(&QARFileObject::classRecord));
  NAVIKArchive::EFileName name("x");
  EXPECT_STREQ(name.GetClassName(), "NAVIKArchive::EFileName");
  EXPECT_TRUE(name.IsDerivedFrom(&EString::classRecord));
  NAVIKArchive::EDirectory level;
  // A level answers with the name of the array class, so its class name does not tell it apart
  // from other such arrays.
  EXPECT_STREQ(level.GetClassName(), "EPtrArray");
  EXPECT_EQ(archive.OnEntryProgress(1, 2), resultSuccess);
}

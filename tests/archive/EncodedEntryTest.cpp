#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/EntryList.h"
#include "archive/NAVIKArchive.h"
#include "tests/archive/ArchiveTestSupport.h"

using namespace archivetest;

namespace {

// Text with repeats (for the copies of NAVIK-N) and noise (for its literals).
Bytes SampleContent(std::size_t size) {
  Bytes bytes;
  bytes.reserve(size);
  std::uint32_t seed = 12345;
  const std::string phrase = "the archive keeps one level per entered record; ";
  while (bytes.size() < size) {
    seed = seed * 1103515245u + 12345u;
    if ((seed >> 16) % 3 == 0) {
      for (char c : phrase) bytes.push_back(static_cast<std::uint8_t>(c));
    } else {
      for (int i = 0; i < 20; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes.push_back(static_cast<std::uint8_t>(seed >> 24));
      }
    }
  }
  bytes.resize(size);
  return bytes;
}

void AddEntry(NAVIKArchive::EDirectory& list, const char* name, std::uint32_t encodeType) {
  FILE_INFO info;
  info.SetName(name, static_cast<std::uint32_t>(std::strlen(name)));
  info.encodeType = encodeType;
  list.SetEntry(info);
}

// An archive with one entry "e" of `content`, written in pieces of 1000 bytes.
// An archive whose root holds the entry "e" of `content`, written in pieces of the sizes of
// `pieces` in turn.
Bytes WriteArchive(std::uint32_t encodeType, const Bytes& content, const char* password,
                   const std::vector<std::size_t>& pieces = {1000}) {
  EMemoryFile file;
  file.Create(0);
  NAVIKArchive::EDirectory root;
  AddEntry(root, "e", encodeType);
  NAVIKArchive archive;
  EXPECT_EQ(archive.Open(&file, &root), resultSuccess);
  EXPECT_EQ(archive.OpenEntry("e", password, NAVIKArchive::decodeWhileReading), resultSuccess);
  for (std::size_t at = 0, k = 0; at < content.size(); at += pieces[k], k = (k + 1) % pieces.size()) {
    auto n = static_cast<std::uint32_t>(std::min(pieces[k], content.size() - at));
    EXPECT_EQ(archive.Write(content.data() + at, n), n);
  }
  // Length and position count the content taken, whatever the stages have stored so far.
  EXPECT_EQ(archive.GetLength64(), content.size());
  EXPECT_EQ(archive.GetPosition64(), content.size());
  EXPECT_EQ(archive.CloseEntry(), resultSuccess);
  EXPECT_EQ(archive.Close(), resultSuccess);
  return Contents(file);
}

// Everything the open entry delivers, in reads of `chunk` bytes.
Bytes ReadEntry(NAVIKArchive& archive, std::uint32_t chunk = 65536) {
  Bytes content;
  std::vector<std::uint8_t> buffer(chunk);
  while (std::uint32_t n = archive.Read(buffer.data(), chunk))
    content.insert(content.end(), buffer.data(), buffer.data() + n);
  return content;
}

struct ReadResult {
  QARError opened = resultFailure;
  Bytes content;
  QARError closed = resultFailure;
};

ReadResult ReadBack(const Bytes& stored, const char* password, int mode, std::uint32_t chunk = 65536) {
  EMemoryFile file;
  Load(file, stored);
  NAVIKArchive archive;
  ReadResult result;
  if (archive.Open(&file) != resultSuccess) return result;
  result.opened = archive.OpenEntry("e", password, mode);
  if (result.opened != resultSuccess) return result;
  result.content = ReadEntry(archive, chunk);
  result.closed = archive.CloseEntry();
  return result;
}

struct EncodeCase {
  const char* name;
  std::uint32_t encodeType;
};

// The types whose check value is the XOR check sum at the end of the record.
const EncodeCase contextTypes[] = {
    {"bshf", encBshf},
    {"navik-n", encNavikN},
    {"bshf+navik-n", encBshfNavikN},
};

// Where the extra information of the first entry of a written root list starts: container
// header (which holds the root record's head), "DirEntry" head, the count and the entry's
// fixed fields.
constexpr std::size_t firstExtra = 64 + 16 + 4 + 36;

}  // namespace

// Every type the archive knows has its stages: a row of the table without them fails here.
TEST(EncodedEntryTest, EveryTypeRoundTripsInBothModes) {
  for (const EncodeType& type : EncodeTypes()) {
    if (type.needsOldFile) continue;  // a delta needs its old file: DeltaEntryTest
    for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{31}, std::size_t{200000}}) {
      SCOPED_TRACE(std::string(type.name) + " size " + std::to_string(size));
      Bytes content = SampleContent(size);
      Bytes stored = WriteArchive(type.value, content, "secret");
      for (int mode : {NAVIKArchive::decodeWhole, NAVIKArchive::decodeWhileReading}) {
        ReadResult back = ReadBack(stored, "secret", mode);
        EXPECT_EQ(back.opened, resultSuccess) << "mode " << mode;
        EXPECT_EQ(back.content, content) << "mode " << mode;
        EXPECT_EQ(back.closed, resultSuccess) << "mode " << mode;
      }
    }
  }
}

TEST(EncodedEntryTest, RecordEndsWithTheXorCheckSumOfTheContent) {
  Bytes stored = WriteArchive(encNavikN, {'h', 'e', 'l', 'l', 'o'}, nullptr);
  // The entry's record is the last one of the root, so the file ends with its check sum.
  Bytes tail(stored.end() - 4, stored.end());
  EXPECT_EQ(tail, (Bytes{0x07, 0x65, 0x6C, 0x6C}));

  EMemoryFile file;
  Load(file, stored);
  NAVIKArchive archive;
  ASSERT_EQ(archive.Open(&file), resultSuccess);
  EXPECT_EQ(archive.GetCurrentDirectory()->Find("e")->size, 5u);
}

// Writes and reads of every length, not only whole groups of four bytes, keep each byte in its
// lane of the check sum.
TEST(EncodedEntryTest, CheckSumLanesFollowTheContentThroughPiecesOfAnyLength) {
  Bytes content = SampleContent(4099);
  std::uint8_t expected[4] = {};
  for (std::size_t i = 0; i < content.size(); ++i) expected[i % 4] ^= content[i];
  Bytes stored = WriteArchive(encNavikN, content, nullptr, {1, 2, 3, 5, 8, 13, 21, 7});
  EXPECT_EQ(Bytes(stored.end() - 4, stored.end()), Bytes(expected, expected + 4));
  ReadResult back = ReadBack(stored, nullptr, NAVIKArchive::decodeWhileReading, 7);
  EXPECT_EQ(back.content, content);
  EXPECT_EQ(back.closed, resultSuccess);
}

TEST(EncodedEntryTest, ChangedCheckByteFailsWholeModeAtOpenAndStreamingAtClose) {
  for (const EncodeCase& type : contextTypes) {
    for (std::size_t size : {std::size_t{0}, std::size_t{70000}}) {
      SCOPED_TRACE(std::string(type.name) + " size " + std::to_string(size));
      Bytes content = SampleContent(size);
      Bytes stored = WriteArchive(type.encodeType, content, nullptr);
      stored[stored.size() - 2] ^= 0x01;
      EXPECT_EQ(ReadBack(stored, nullptr, NAVIKArchive::decodeWhole).opened, resultFailure);
      ReadResult streamed = ReadBack(stored, nullptr, NAVIKArchive::decodeWhileReading);
      EXPECT_EQ(streamed.opened, resultSuccess);
      EXPECT_EQ(streamed.content, content);
      EXPECT_EQ(streamed.closed, resultFailure);
    }
  }
}

TEST(EncodedEntryTest, WrongPasswordIsFoundByTheCheckValue) {
  Bytes content = SampleContent(5000);
  for (std::uint32_t type : {encBshf, encBshfNavikN, encCrypt32, encCrypt32NavikN}) {
    SCOPED_TRACE(type);
    Bytes stored = WriteArchive(type, content, "right");
    EXPECT_EQ(ReadBack(stored, "wrong", NAVIKArchive::decodeWhole).opened, resultFailure);
    ReadResult streamed = ReadBack(stored, "wrong", NAVIKArchive::decodeWhileReading);
    EXPECT_NE(streamed.content, content);
    EXPECT_EQ(streamed.closed, resultFailure);
    // A missing password is the library's default, not the one written with.
    EXPECT_EQ(ReadBack(stored, nullptr, NAVIKArchive::decodeWhole).opened, resultFailure);
  }
}

TEST(EncodedEntryTest, StreamingDeliversExactlyTheSizeAndCountsContentBytes) {
  Bytes content = SampleContent(150000);
  // The context types and the 32-bit cipher chains alike: the position is in content bytes,
  // the unit of the length, never in stored ones.
  for (std::uint32_t type : {encNavikN, encCrypt32, encCrypt32NavikN}) {
    SCOPED_TRACE(type);
    Bytes stored = WriteArchive(type, content, nullptr);
    EMemoryFile file;
    Load(file, stored);
    NAVIKArchive archive;
    ASSERT_EQ(archive.Open(&file), resultSuccess);
    ASSERT_EQ(archive.OpenEntry("e", nullptr, NAVIKArchive::decodeWhileReading), resultSuccess);
    EXPECT_EQ(archive.GetLength64(), content.size());
    std::vector<std::uint8_t> buffer(65536);
    EXPECT_EQ(archive.Read(buffer.data(), 65536), 65536u);
    EXPECT_EQ(archive.GetPosition64(), 65536u);
    // A decoder cannot be moved: seeking leaves it where it is.
    EXPECT_EQ(archive.Seek64(0, FromBegin), 65536u);
    EXPECT_EQ(archive.Read(buffer.data(), 65536), 65536u);
    EXPECT_EQ(archive.Read(buffer.data(), 65536), content.size() - 131072);
    EXPECT_EQ(archive.Read(buffer.data(), 65536), 0u);
    EXPECT_EQ(archive.GetPosition64(), content.size());
    EXPECT_EQ(archive.CloseEntry(), resultSuccess);
  }
}

TEST(EncodedEntryTest, EntryNotReadToItsEndFailsAtClose) {
  Bytes stored = WriteArchive(encBshf, SampleContent(1000), nullptr);
  EMemoryFile file;
  Load(file, stored);
  NAVIKArchive archive;
  ASSERT_EQ(archive.Open(&file), resultSuccess);
  ASSERT_EQ(archive.OpenEntry("e", nullptr, NAVIKArchive::decodeWhileReading), resultSuccess);
  std::uint8_t buffer[100];
  EXPECT_EQ(archive.Read(buffer, sizeof buffer), 100u);
  EXPECT_EQ(archive.CloseEntry(), resultFailure);
}

TEST(EncodedEntryTest, WholeEntryIsAMemoryCopy) {
  Bytes content = SampleContent(40000);
  Bytes stored = WriteArchive(encBshfNavikN, content, nullptr);
  EMemoryFile file;
  Load(file, stored);
  NAVIKArchive archive;
  ASSERT_EQ(archive.Open(&file), resultSuccess);
  ASSERT_EQ(archive.OpenEntry("e", nullptr, NAVIKArchive::decodeWhole), resultSuccess);
  EXPECT_EQ(archive.GetLength64(), content.size());
  EXPECT_EQ(archive.Seek64(-10, FromEnd), content.size() - 10);
  std::uint8_t tail[10];
  EXPECT_EQ(archive.Read(tail, 10), 10u);
  EXPECT_EQ(Bytes(tail, tail + 10), Bytes(content.end() - 10, content.end()));
  QARFileObject* copy = archive.Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetLength(), content.size());
  delete copy;
  EXPECT_EQ(archive.CloseEntry(), resultSuccess);
  // The archive is back in its level and opens the entry again.
  ASSERT_EQ(archive.OpenEntry("e", nullptr, NAVIKArchive::decodeWhileReading), resultSuccess);
  EXPECT_EQ(ReadEntry(archive), content);
  EXPECT_EQ(archive.CloseEntry(), resultSuccess);
}

namespace {

// Stops the decoding after `stopAfter` chunks with `code`; remembers the counts it was told.
class ProgressArchive : public NAVIKArchive {
 public:
  QARError OnEntryProgress(std::uint32_t done, std::uint32_t total) override {
    calls.push_back({done, total});
    return calls.size() == stopAfter ? code : resultSuccess;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
  std::size_t stopAfter = 0;
  QARError code = resultSuccess;
};

}  // namespace

TEST(EncodedEntryTest, WholeModeReportsEveryChunkAndStopsOnRequest) {
  Bytes content = SampleContent(40000);
  Bytes stored = WriteArchive(encNavikN, content, nullptr);
  EMemoryFile file;
  Load(file, stored);
  ProgressArchive archive;
  ASSERT_EQ(archive.Open(&file), resultSuccess);
  ASSERT_EQ(archive.OpenEntry("e", nullptr, NAVIKArchive::decodeWhole), resultSuccess);
  using Call = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(archive.calls, (std::vector<Call>{{16384, 40000}, {32768, 40000}, {40000, 40000}}));
  archive.CloseEntry();

  archive.calls.clear();
  archive.stopAfter = 2;
  archive.code = 7;
  EXPECT_EQ(archive.OpenEntry("e", nullptr, NAVIKArchive::decodeWhole), 7u);
  EXPECT_EQ(archive.GetOpenEntry(), nullptr);
  // Nothing of the failed opening is left behind.
  archive.stopAfter = 0;
  ASSERT_EQ(archive.OpenEntry("e", nullptr, NAVIKArchive::decodeWhole), resultSuccess);
  EXPECT_EQ(ReadEntry(archive), content);
  EXPECT_EQ(archive.CloseEntry(), resultSuccess);
}

TEST(EncodedEntryTest, UnknownTypesAndOversizedWholeEntriesAreRefused) {
  // Half of a known type's bits is no type at all; a size beyond any heap block is refused
  // in whole mode before anything is allocated, while streaming still opens it.
  struct Case {
    std::uint32_t encodeType;
    std::uint64_t size;
    int mode;
  } cases[] = {
      {0x80000000u, 5, 0}, {0x80000000u, 5, 1},         {0x00000010u, 5, 0},   {0x00000010u, 5, 1},
      {0x12345678u, 5, 1}, {encNavikN, 0x40000000u, 0}, {encNavikN, ~0ull, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encodeType);
    Entry entry{"e", c.size, 0};
    entry.encodeType = c.encodeType;
    Bytes list = DirEntryData({entry});
    ByteBuilder root;
    root.Record("DirEntry", list);
    entry.offset = root.Size();
    root = ByteBuilder();
    root.Record("DirEntry", DirEntryData({entry})).Record("filedata", {0, 0, 0, 0, 0, 0, 0, 0});
    EMemoryFile file;
    Load(file, ByteBuilder().Raw(ContainerHeader()).Raw(root.Get()).Get());
    NAVIKArchive archive;
    ASSERT_EQ(archive.Open(&file), resultSuccess);
    EXPECT_EQ(archive.OpenEntry("e", nullptr, c.mode), resultFailure);
    EXPECT_EQ(archive.GetOpenEntry(), nullptr);
  }

  EMemoryFile file;
  file.Create(0);
  NAVIKArchive::EDirectory root;
  AddEntry(root, "e", 0x80000000u);
  NAVIKArchive archive;
  ASSERT_EQ(archive.Open(&file, &root), resultSuccess);
  EXPECT_EQ(archive.OpenEntry("e", nullptr, NAVIKArchive::decodeWhileReading), resultFailure);
}

TEST(EncodedEntryTest, CipherEntryKeepsItsCrc32AndKeyWordInEightExtraBytes) {
  const Bytes content{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  for (std::uint32_t supplied : {0u, 3u, 12u}) {
    SCOPED_TRACE(supplied);
    EMemoryFile file;
    file.Create(0);
    NAVIKArchive::EDirectory root;
    FILE_INFO info;
    info.SetName("e", 1);
    info.encodeType = encCrypt32;
    Bytes extra(supplied, 0xAA);
    info.SetExtra(extra.data(), supplied);
    root.SetEntry(info);
    NAVIKArchive archive;
    ASSERT_EQ(archive.Open(&file, &root), resultSuccess);
    ASSERT_EQ(archive.OpenEntry("e", "pw", NAVIKArchive::decodeWhileReading), resultSuccess);
    EXPECT_EQ(archive.Write(content.data(), 9), 9u);
    EXPECT_EQ(archive.CloseEntry(), resultSuccess);
    ASSERT_EQ(archive.Close(), resultSuccess);
    Bytes stored = Contents(file);

    EMemoryFile input;
    Load(input, stored);
    ASSERT_EQ(archive.Open(&input), resultSuccess);
    const FILE_INFO* read = archive.GetCurrentDirectory()->Find("e");
    ASSERT_EQ(read->extraLength, 8u);
    // The check value of CRC-32 for "123456789".
    EXPECT_EQ(Bytes(read->extra, read->extra + 4), (Bytes{0x26, 0x39, 0xF4, 0xCB}));
    EXPECT_EQ(Bytes(stored.begin() + firstExtra, stored.begin() + firstExtra + 4), (Bytes{0x26, 0x39, 0xF4, 0xCB}));
    archive.Close();
    EXPECT_EQ(ReadBack(stored, "pw", NAVIKArchive::decodeWhole).content, content);
  }
}

TEST(EncodedEntryTest, ChangedCrc32FailsWholeModeAtOpenAndStreamingAtClose) {
  for (std::uint32_t type : {encCrypt32, encCrypt32NavikN}) {
    SCOPED_TRACE(type);
    Bytes content = SampleContent(70000);
    Bytes stored = WriteArchive(type, content, nullptr);
    stored[firstExtra + 1] ^= 0x10;
    EXPECT_EQ(ReadBack(stored, nullptr, NAVIKArchive::decodeWhole).opened, resultFailure);
    ReadResult streamed = ReadBack(stored, nullptr, NAVIKArchive::decodeWhileReading);
    EXPECT_EQ(streamed.opened, resultSuccess);
    EXPECT_EQ(streamed.content, content);
    EXPECT_EQ(streamed.closed, resultFailure);
  }
}

// The last stored word of a 32-bit cipher entry ends the stored form, not the content: the
// cipher's zero padding to a whole word, the coder's zero bits up to its last word and the low
// bits of its final flush, which the decoder takes in but no decoded byte depends on. The CRC-32
// covers the content, so a change there may pass the check, and then the content is as it was.
TEST(EncodedEntryTest, AChangedLastStoredWordThatPassesTheCheckLeavesTheContentAsItWas) {
  int passed = 0;
  for (std::uint32_t type : {encCrypt32, encCrypt32NavikN}) {
    for (std::size_t size : {5, 30, 1001, 20003, 70000}) {
      SCOPED_TRACE(std::to_string(type) + " " + std::to_string(size));
      Bytes content = SampleContent(size);
      Bytes stored = WriteArchive(type, content, "pw");
      for (std::size_t back = 1; back <= 4; ++back) {
        for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
          Bytes changed = stored;
          changed[changed.size() - back] ^= flip;
          ReadResult whole = ReadBack(changed, "pw", NAVIKArchive::decodeWhole);
          if (whole.opened != resultSuccess) continue;
          ++passed;
          EXPECT_EQ(whole.content, content) << "byte " << back << " from the end, flipped by " << int(flip);
        }
      }
    }
  }
  EXPECT_GT(passed, 0);  // such changes exist, so the claim was put to the test
}

TEST(EncodedEntryTest, CipherEntryWithoutItsKeyWordIsRefused) {
  for (std::size_t length : {std::size_t{0}, std::size_t{4}, std::size_t{7}}) {
    Entry entry{"e", 9, 0};
    entry.encodeType = encCrypt32;
    entry.extra = Bytes(length, 0);
    entry.offset = 16 + DirEntryData({entry}).size();
    ByteBuilder root;
    root.Record("DirEntry", DirEntryData({entry})).Record("filedata", Bytes(16, 0));
    EMemoryFile file;
    Load(file, ByteBuilder().Raw(ContainerHeader()).Raw(root.Get()).Get());
    NAVIKArchive archive;
    ASSERT_EQ(archive.Open(&file), resultSuccess);
    for (int mode : {NAVIKArchive::decodeWhole, NAVIKArchive::decodeWhileReading})
      EXPECT_EQ(archive.OpenEntry("e", nullptr, mode), resultFailure) << length;
  }
}

namespace {

// An archive whose root lists "e" as `listed`, holding the stored bytes that an entry writer
// coded as `coded` into a file of its own (raw: the content itself); `closed` gets the result
// of closing the entry.
Bytes WriteCodedArchive(std::uint32_t listed, std::uint32_t coded, const Bytes& content, QARError& closed) {
  FILE_INFO entry;
  entry.encodeType = coded;
  EMemoryFile stored;
  stored.Create(0);
  if (coded == encRaw) {
    stored.Write(content.data(), static_cast<std::uint32_t>(content.size()));
    entry.size = content.size();
  } else {
    EntryWriter writer;
    EXPECT_TRUE(writer.Open(&stored, entry, "pw"));
    EXPECT_EQ(writer.Write(content.data(), static_cast<std::uint32_t>(content.size())), content.size());
    EXPECT_TRUE(writer.Close());
  }
  EMemoryFile file;
  file.Create(0);
  NAVIKArchive::EDirectory root;
  AddEntry(root, "e", listed);
  NAVIKArchive archive;
  EXPECT_EQ(archive.Open(&file, &root), resultSuccess);
  EXPECT_EQ(archive.OpenCodedEntry("e", entry), resultSuccess);
  EXPECT_EQ(archive.Write(stored.GetBuffer(), stored.GetLength()), stored.GetLength());
  closed = archive.CloseEntry();
  archive.Close();
  return Contents(file);
}

}  // namespace

// Content coded apart from the archive (as on another thread) is stored byte for byte as if it
// had been written through the entry, also when it takes another type than the list gave; a
// type that needs another length of extra information would not fit the list and is refused.
TEST(EncodedEntryTest, EntryCodedElsewhereIsStoredAsIfWrittenThroughIt) {
  const Bytes content = SampleContent(100000);
  QARError closed = resultFailure;
  for (const EncodeCase& c : contextTypes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteCodedArchive(c.encodeType, c.encodeType, content, closed),
              WriteArchive(c.encodeType, content, "pw"));
    EXPECT_EQ(closed, resultSuccess);
  }
  EXPECT_EQ(WriteCodedArchive(encNavikN, encRaw, content, closed), WriteArchive(encRaw, content, nullptr));
  EXPECT_EQ(closed, resultSuccess);
  Bytes cipher = WriteCodedArchive(encCrypt32NavikN, encCrypt32, content, closed);
  EXPECT_EQ(closed, resultSuccess);
  EXPECT_EQ(ReadBack(cipher, "pw", NAVIKArchive::decodeWhole).content, content);
  EXPECT_EQ(ReadBack(cipher, "pw", NAVIKArchive::decodeWhileReading).closed, resultSuccess);

  WriteCodedArchive(encNavikN, encCrypt32, content, closed);
  EXPECT_EQ(closed, resultFailure);
}

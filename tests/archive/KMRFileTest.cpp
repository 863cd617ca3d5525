/*
 * Checks the container layer: a 64-byte header followed by a root that holds records, each with a
 * 16-byte head of id and length. Reading tests build the bytes by hand, open them without a header
 * and walk through EnterRecord, Read or Seek64, and LeaveRecord, with positions and lengths
 * counted within the current record. Writing tests pass a header from FillHeader to Open and
 * compare the file after Close, because the root's length is stored only then. Damaged lengths and
 * files that accept too few bytes must end in resultFailure.
 */
#include "archive/KMRFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/archive/ArchiveTestSupport.h"

using namespace archivetest;

namespace {

// Record ids are eight bytes without a terminator, so they are compared with memcmp and not as
// strings.
const std::uint8_t dirEntry[8] = {'D', 'i', 'r', 'E', 'n', 't', 'r', 'y'};
const std::uint8_t fileData[8] = {'f', 'i', 'l', 'e', 'd', 'a', 't', 'a'};

// A container whose root holds a "DirEntry" record of 4 bytes and a "filedata" record of 20.
Bytes TwoRecords() {
  // With their heads the records take 16 + 4 = 20 and 16 + 20 = 36 bytes, so the root is 56 bytes
  // long.
  ByteBuilder b;
  b.Raw(ContainerHeader()).Record("DirEntry", Bytes{1, 2, 3, 4}).Record("filedata", Bytes(20, 0xAB));
  return b.Get();
}

}  // namespace

TEST(KMRFileTest, OpenRefusesDamagedHeaders) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes shortHeader = ContainerHeader();
  // One byte less than a complete header.
  shortHeader.resize(63);
  const Case cases[] = {
      {"short header", shortHeader},
      {"reserved word not 0", ContainerHeader(1)},
      {"wrong magic", ContainerHeader(0, std::string("Telvo\x1a\0\1", 8))},
      {"empty file", Bytes()},
  };
  for (const Case& c : cases) {
    EMemoryFile file;
    Load(file, c.bytes);
    KMRFile container;
    EXPECT_EQ(container.Open(&file, nullptr), resultFailure) << c.what;
    // After a failed Open there is no record to read from, so Read must return 0 and leave the
    // null buffer alone.
    EXPECT_EQ(container.Read(nullptr, 1), 0u) << c.what;
  }
}

TEST(KMRFileTest, RootRunsToTheEndOfTheFileWhateverTheHeaderSays) {
  Bytes bytes = ContainerHeader();
  bytes[56] = 3;  // a stored root length of 3, and neither file id nor description checked
  // Byte 8 is the lowest byte of the little-endian file id, which turns 0x02000400 into
  // 0x02000455.
  bytes[8] = 0x55;
  bytes.insert(bytes.end(), 10, 0x11);
  EMemoryFile file;
  Load(file, bytes);
  KMRFile container;
  ASSERT_EQ(container.Open(&file, nullptr), resultSuccess);
  EXPECT_EQ(container.GetLength64(), 10u);
  EXPECT_EQ(container.GetPosition64(), 0u);
  EXPECT_EQ(container.GetHeader().fileId, 0x02000455u);
}

TEST(KMRFileTest, EnterRecordByIdSkipsOthersAndFailsAtTheEnd) {
  EMemoryFile file;
  Load(file, TwoRecords());
  KMRFile container;
  ASSERT_EQ(container.Open(&file, nullptr), resultSuccess);
  // The search has to step over the "DirEntry" record, head and content, to reach this one.
  ASSERT_EQ(container.EnterRecord(fileData), resultSuccess);
  EXPECT_EQ(std::memcmp(container.GetRecordId(), fileData, 8), 0);
  EXPECT_EQ(container.GetLength64(), 20u);
  EXPECT_EQ(container.LeaveRecord(), resultSuccess);
  // Behind the last record: no head to read, with or without an id.
  EXPECT_EQ(container.GetPosition64(), container.GetLength64());
  EXPECT_EQ(container.EnterRecord(fileData), resultFailure);
  EXPECT_EQ(container.EnterRecord(nullptr), resultFailure);
  // A searched id that is never found fails after every sibling has been skipped.
  container.Seek64(0, FromBegin);
  const std::uint8_t other[8] = {'n', 'o', 'n', 'e', 'h', 'e', 'r', 'e'};
  EXPECT_EQ(container.EnterRecord(other), resultFailure);
}

TEST(KMRFileTest, ReadsStopAtTheEndOfTheCurrentRecord) {
  EMemoryFile file;
  Load(file, TwoRecords());
  KMRFile container;
  ASSERT_EQ(container.Open(&file, nullptr), resultSuccess);
  ASSERT_EQ(container.EnterRecord(fileData), resultSuccess);
  std::uint8_t buffer[100];
  // Ten bytes before the end of a 20-byte record is position 10, so a request for 100 bytes gets
  // the 10 that are left, and the next request gets 0.
  EXPECT_EQ(container.Seek64(-10, FromEnd), 10u);
  EXPECT_EQ(container.Read(buffer, 100), 10u);
  EXPECT_EQ(container.Read(buffer, 100), 0u);
  // Seeking past the end of a record being read stops at its end; before its start, at 0.
  EXPECT_EQ(container.Seek64(1000, FromBegin), 20u);
  EXPECT_EQ(container.Seek64(-1000, FromCurrent), 0u);
  EXPECT_EQ(container.Seek(5, FromBegin), 5u);
  EXPECT_EQ(container.GetPosition(), 5u);
  // Leaving moves the parent's position behind the whole record, although reading inside it stood
  // at 5. Without that, the next EnterRecord would take content for a head.
  container.LeaveRecord();
  EXPECT_EQ(container.GetPosition64(), container.GetLength64());
}

TEST(KMRFileTest, LengthWithAllBitsSetReachesTheEndOfTheFile) {
  ByteBuilder b;
  // The stored length is the largest 64-bit value; it stands for "up to the end", here the 7 bytes
  // of content, and is not refused like other lengths that are too large.
  b.Raw(ContainerHeader()).Record("filedata", Bytes(7, 1), ~0ull);
  EMemoryFile file;
  Load(file, b.Get());
  KMRFile container;
  ASSERT_EQ(container.Open(&file, nullptr), resultSuccess);
  ASSERT_EQ(container.EnterRecord(nullptr), resultSuccess);
  EXPECT_EQ(container.GetLength64(), 7u);
}

TEST(KMRFileTest, RecordsReachingPastTheirParentAreRefused) {
  // A record inside a record: the inner length points 1 byte past the outer record.
  ByteBuilder inner;
  // The outer record is 16 + 4 = 20 bytes long, while the inner one claims 16 + 5 = 21. The 8 zero
  // bytes behind the outer record keep that extra byte inside the file, so only a check against
  // the parent can refuse it.
  inner.Record("filedata", Bytes(4, 2), 5);
  ByteBuilder b;
  b.Raw(ContainerHeader()).Record("filedata", inner.Get()).Raw(Bytes(8, 0));
  EMemoryFile file;
  Load(file, b.Get());
  KMRFile container;
  ASSERT_EQ(container.Open(&file, nullptr), resultSuccess);
  ASSERT_EQ(container.EnterRecord(nullptr), resultSuccess);
  EXPECT_EQ(container.EnterRecord(nullptr), resultFailure);

  // A record that claims more than the file holds, a head cut short, and a skip that would
  // run past the end while searching.
  const Bytes heads[] = {ByteBuilder().Record("filedata", Bytes(3, 0), 4).Get(), ByteBuilder().Text("filedat").Get(),
                         ByteBuilder().Record("DirEntry", Bytes(3, 0), ~0ull - 5).Get()};
  for (const Bytes& head : heads) {
    EMemoryFile damaged;
    Load(damaged, ByteBuilder().Raw(ContainerHeader()).Raw(head).Get());
    KMRFile reader;
    ASSERT_EQ(reader.Open(&damaged, nullptr), resultSuccess);
    EXPECT_EQ(reader.EnterRecord(fileData), resultFailure);
  }
}

TEST(KMRFileTest, WritingAnEmptyRecordGivesItsHeadAndTheRootLength) {
  EMemoryFile file;
  file.Create(0);
  CONTAINER_HEADER header;
  KMRFile::FillHeader(&header, nullptr, kmrArchiveFileId);
  KMRFile container;
  ASSERT_EQ(container.Open(&file, &header), resultSuccess);
  ASSERT_EQ(container.EnterRecord(fileData), resultSuccess);
  container.LeaveRecord();
  EXPECT_EQ(container.Close(), resultSuccess);
  ByteBuilder expected;
  // The description is 18 characters padded to 32 bytes. The root's id stays zero, and its length
  // of 16 is the head of the one empty record.
  expected.Text(std::string("Telvo\x1a\0\0", 8)).U32(0x02000400).U32(0);
  expected.Text(std::string("NAVIK-Archive file") + std::string(14, '\0')).U64(0).U64(16);
  expected.Record("filedata", Bytes());
  EXPECT_EQ(Contents(file), expected.Get());
}

TEST(KMRFileTest, WrittenRecordsGrowWithWritesAndSeeks) {
  EMemoryFile file;
  file.Create(0);
  CONTAINER_HEADER header;
  KMRFile::FillHeader(&header, "a description much longer than the thirty-two bytes", 0x12345678);
  // The root record's head stays zero until the file is closed.
  EXPECT_EQ(header.rootLength, 0u);
  EXPECT_EQ(std::count(header.rootId, header.rootId + 8, 0), 8);
  KMRFile container;
  ASSERT_EQ(container.Open(&file, &header), resultSuccess);
  EXPECT_EQ(container.EnterRecord(nullptr), resultFailure);  // an id is needed when writing
  ASSERT_EQ(container.EnterRecord(dirEntry), resultSuccess);
  container.Write("abc", 3);
  EXPECT_EQ(container.GetLength64(), 3u);
  EXPECT_EQ(container.Seek64(10, FromBegin), 10u);  // grows the record
  EXPECT_EQ(container.GetLength64(), 10u);
  // Going back and overwriting one byte must not shorten the record: its length follows the
  // furthest position reached, 10, and not the last one written.
  container.Seek64(1, FromBegin);
  container.Write("X", 1);
  container.LeaveRecord();
  EXPECT_EQ(container.Close(), resultSuccess);
  Bytes bytes = Contents(file);
  // The low byte of the root's length, at 56, is 16 + 10 = 26. The record's head starts at 64 with
  // the id, so its length is at 72 and its content at 80.
  ASSERT_EQ(bytes.size(), 64u + 16 + 10);
  EXPECT_EQ(std::string(bytes.begin() + 16, bytes.begin() + 48), "a description much longer than t");
  EXPECT_EQ(bytes[56], 26);
  EXPECT_EQ(bytes[72], 10);
  EXPECT_EQ(std::string(bytes.begin() + 80, bytes.begin() + 83), "aXc");
}

TEST(KMRFileTest, FillHeaderNamesEachKnownKind) {
  const std::pair<std::uint32_t, const char*> kinds[] = {
      {0x02000400, "NAVIK-Archive file"},
      {0x03000100, "Telvo Rasterized Image format"},
      {0x03001100, "ZRV-3D surface attribute file"},
      {0x03001200, "ZRV-3D model object file"},
      {0x7, "undefined KMR file"},
  };
  for (const auto& [id, text] : kinds) {
    CONTAINER_HEADER header;
    KMRFile::FillHeader(&header, nullptr, id);
    // A description may fill all 32 bytes without a terminator, so its length is bounded here.
    EXPECT_EQ(std::string(header.description, strnlen(header.description, 32)), text);
    EXPECT_EQ(header.fileId, id);
    EXPECT_EQ(header.reserved, 0u);
  }
}

TEST(KMRFileTest, ShortWritesAreRemembered) {
  // Room for the header, one record head and two bytes of content, so "hello" is cut off after
  // "he". The failure has to be kept until Close, as a caller may ignore what Write returns.
  ShortWriteFile file(64 + 16 + 2);
  CONTAINER_HEADER header;
  KMRFile::FillHeader(&header, nullptr, kmrArchiveFileId);
  KMRFile container;
  ASSERT_EQ(container.Open(&file, &header), resultSuccess);
  ASSERT_EQ(container.EnterRecord(fileData), resultSuccess);
  EXPECT_EQ(container.Write("hello", 5), 2u);
  EXPECT_TRUE(container.HasWriteFailed());
  EXPECT_EQ(container.Close(), resultFailure);

  // Not even the header fits, so Open itself has to fail.
  ShortWriteFile tiny(10);
  EXPECT_EQ(container.Open(&tiny, &header), resultFailure);
}

TEST(KMRFileTest, DuplicateReadsTheSameRecordIndependently) {
  EMemoryFile file;
  Load(file, TwoRecords());
  KMRFile container;
  ASSERT_EQ(container.Open(&file, nullptr), resultSuccess);
  ASSERT_EQ(container.EnterRecord(fileData), resultSuccess);
  container.Seek64(15, FromBegin);
  // The copy starts in the same record at the same position, 15 of 20, so it can read 5 more
  // bytes. After that the two positions are separate, and the caller deletes the copy.
  QARFileObject* copy = container.Duplicate();
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->GetClassName(), "KMRFile");
  EXPECT_EQ(copy->GetPosition64(), 15u);
  EXPECT_EQ(copy->GetLength64(), 20u);
  container.Seek64(0, FromBegin);
  std::uint8_t buffer[10];
  EXPECT_EQ(copy->Read(buffer, 10), 5u);
  EXPECT_EQ(container.GetPosition64(), 0u);
  delete copy;

  // A container being written is not duplicated.
  EMemoryFile target;
  target.Create(0);
  CONTAINER_HEADER header;
  KMRFile::FillHeader(&header, nullptr, kmrArchiveFileId);
  KMRFile writer;
  ASSERT_EQ(writer.Open(&target, &header), resultSuccess);
  EXPECT_EQ(writer.Duplicate(), nullptr);
}

TEST(KMRFileTest, ClassIdentity) {
  KMRFile container;
  EXPECT_STREQ(container.GetClassName(), "KMRFile");
  EXPECT_TRUE(container.IsDerivedFrom(&QARFileObject::classRecord));
  EXPECT_TRUE(container.IsDerivedFrom(&QARObject::classRecord));
}

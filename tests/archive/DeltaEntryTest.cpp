// Delta entries in an archive: stored from a delta's bytes, read back against the installed
// file (whole and while reading), refused without it or against another file, and proved
// without it.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "archive/DeltaEntry.h"
#include "archive/EntryList.h"
#include "archive/NAVIKArchive.h"
#include "codec/delta/DeltaEncoder.h"
#include "codec/stream/CRC32.h"
#include "tests/archive/ArchiveTestSupport.h"

using namespace archivetest;
using DeltaStatus = delta::DeltaDecoder::Status;

namespace {

struct Versions {
  Bytes oldBytes, newBytes, deltaBytes;
};

Versions MakeVersions(std::size_t size) {
  Versions v;
  std::mt19937 random(26);
  v.oldBytes.resize(size);
  for (auto& b : v.oldBytes) b = static_cast<std::uint8_t>(random() % 16);
  v.newBytes = v.oldBytes;
  for (std::size_t i = 0; i < v.newBytes.size(); i += 997) v.newBytes[i] ^= 0x80;
  v.newBytes.insert(v.newBytes.begin() + static_cast<std::ptrdiff_t>(size / 2), 300, 'n');
  delta::MemoryPositionalFile oldFile(v.oldBytes), newFile(v.newBytes);
  delta::MemoryDeltaSink sink;
  EXPECT_EQ(delta::EncodeDelta(oldFile, newFile, sink), delta::EncodeStatus::ok);
  v.deltaBytes = sink.Bytes();
  return v;
}

// An archive whose root holds the delta entry "d" (and a raw entry "r" after it).
Bytes WriteDeltaArchive(const Versions& v) {
  EMemoryFile file;
  file.Create(0);
  NAVIKArchive::EDirectory root;
  for (const char* name : {"d", "r"}) {
    FILE_INFO info;
    info.SetName(name, 1);
    // The list learns the entry's type when it is written: its extra length is fixed by it.
    info.encodeType = name[0] == 'd' ? encDelta : encRaw;
    root.SetEntry(info);
  }
  NAVIKArchive archive;
  EXPECT_EQ(archive.Open(&file, &root), resultSuccess);
  FILE_INFO coded;
  EXPECT_TRUE(DescribeDeltaEntry(coded, v.newBytes.size(),
                                 MorvinCL::CRC32Context::Compute(v.newBytes.data(), v.newBytes.size())));
  EXPECT_EQ(archive.OpenCodedEntry("d", coded), resultSuccess);
  const auto n = static_cast<std::uint32_t>(v.deltaBytes.size());
  EXPECT_EQ(archive.Write(v.deltaBytes.data(), n), n);
  EXPECT_EQ(archive.CloseEntry(), resultSuccess);
  EXPECT_EQ(archive.OpenEntry("r", nullptr, NAVIKArchive::decodeWhileReading), resultSuccess);
  EXPECT_EQ(archive.Write("raw", 3), 3u);
  EXPECT_EQ(archive.CloseEntry(), resultSuccess);
  EXPECT_EQ(archive.Close(), resultSuccess);
  return Contents(file);
}

struct ReadResult {
  QARError opened = resultFailure;
  Bytes content;
  QARError closed = resultFailure;
  DeltaStatus status = DeltaStatus::reading;
};

ReadResult ReadDelta(const Bytes& stored, const Bytes* base, int mode) {
  EMemoryFile file;
  Load(file, stored);
  NAVIKArchive archive;
  ReadResult result;
  if (archive.Open(&file) != resultSuccess) return result;
  std::unique_ptr<delta::MemoryPositionalFile> oldFile;
  if (base != nullptr) oldFile = std::make_unique<delta::MemoryPositionalFile>(*base);
  archive.SetDeltaBase(oldFile.get());
  result.opened = archive.OpenEntry("d", nullptr, mode);
  result.status = archive.GetDeltaStatus();
  if (result.opened != resultSuccess) return result;
  std::vector<std::uint8_t> buffer(10000);
  while (std::uint32_t n = archive.Read(buffer.data(), 10000)) result.content.insert(result.content.end(), buffer.begin(), buffer.begin() + n);
  result.closed = archive.CloseEntry();
  result.status = archive.GetDeltaStatus();
  return result;
}

// Where the delta entry's record starts: it is the first entry's record of the root.
std::size_t DeltaStart(const Bytes& stored, const Bytes& deltaBytes) {
  auto at = std::search(stored.begin(), stored.end(), deltaBytes.begin(), deltaBytes.begin() + 8);
  return static_cast<std::size_t>(at - stored.begin());
}

}  // namespace

TEST(DeltaEntryTest, RebuildsTheContentFromTheInstalledFileInBothModes) {
  const Versions v = MakeVersions(200000);
  const Bytes stored = WriteDeltaArchive(v);
  for (int mode : {NAVIKArchive::decodeWhole, NAVIKArchive::decodeWhileReading}) {
    SCOPED_TRACE(mode);
    ReadResult back = ReadDelta(stored, &v.oldBytes, mode);
    EXPECT_EQ(back.opened, resultSuccess);
    EXPECT_TRUE(back.content == v.newBytes);
    EXPECT_EQ(back.closed, resultSuccess);
  }
  // Listed as a delta of the content's size.
  EMemoryFile file;
  Load(file, stored);
  NAVIKArchive archive;
  ASSERT_EQ(archive.Open(&file), resultSuccess);
  const FILE_INFO* info = archive.GetCurrentDirectory()->Find("d");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(EncodeTypeName(info->encodeType), "delta");
  EXPECT_EQ(info->size, v.newBytes.size());
  EXPECT_EQ(CheckDeltaEntry(archive, "d"), DeltaStatus::ended);
}

TEST(DeltaEntryTest, RefusedWithoutTheInstalledFileOrAgainstAnother) {
  const Versions v = MakeVersions(50000);
  const Bytes stored = WriteDeltaArchive(v);
  ReadResult none = ReadDelta(stored, nullptr, NAVIKArchive::decodeWhileReading);
  EXPECT_NE(none.opened, resultSuccess);
  EXPECT_EQ(none.status, DeltaStatus::wrongOldFile);

  Bytes shorter(v.oldBytes.begin(), v.oldBytes.end() - 1);
  ReadResult wrongSize = ReadDelta(stored, &shorter, NAVIKArchive::decodeWhileReading);
  EXPECT_NE(wrongSize.opened, resultSuccess);
  EXPECT_EQ(wrongSize.status, DeltaStatus::wrongOldFile);

  // Another file of the same size: the content differs, and its check value says so.
  Bytes other = v.oldBytes;
  other[100] ^= 1;
  for (int mode : {NAVIKArchive::decodeWhole, NAVIKArchive::decodeWhileReading}) {
    ReadResult changed = ReadDelta(stored, &other, mode);
    EXPECT_NE(mode == NAVIKArchive::decodeWhole ? changed.opened : changed.closed, resultSuccess) << mode;
  }
}

TEST(DeltaEntryTest, DamagedRecordIsFoundWithAndWithoutTheInstalledFile) {
  const Versions v = MakeVersions(50000);
  const Bytes stored = WriteDeltaArchive(v);
  const std::size_t start = DeltaStart(stored, v.deltaBytes);
  ASSERT_LT(start, stored.size());
  // A byte of the header's new size, a byte of the instructions, the last byte of the delta.
  for (std::size_t offset : {std::size_t{20}, std::size_t{60}, v.deltaBytes.size() - 1}) {
    SCOPED_TRACE(offset);
    Bytes damaged = stored;
    damaged[start + offset] ^= 0x01;
    ReadResult back = ReadDelta(damaged, &v.oldBytes, NAVIKArchive::decodeWhileReading);
    EXPECT_FALSE(back.opened == resultSuccess && back.closed == resultSuccess);
    EMemoryFile file;
    Load(file, damaged);
    NAVIKArchive archive;
    ASSERT_EQ(archive.Open(&file), resultSuccess);
    EXPECT_NE(CheckDeltaEntry(archive, "d"), DeltaStatus::ended);
  }
}

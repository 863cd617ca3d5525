/*
 * Exercises a file object that keeps its content in a growing memory buffer. Create has to come
 * first: until then reads and writes transfer nothing. Position, length and capacity are checked
 * separately, because a seek can extend the content and a write can enlarge the buffer beyond what
 * it needs. Most tests finish by comparing the whole content through ReadAll, which moves the
 * position.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "system/EMemoryFile.h"

namespace {

// Takes the base type, so copies from Duplicate can be read too. The string is cut to the bytes
// really read, and the position ends up behind them.
std::string ReadAll(QARFileObject& file) {
  std::string text(file.GetLength(), '\0');
  file.Seek(0, FromBegin);
  text.resize(file.Read(text.data(), static_cast<std::uint32_t>(text.size())));
  return text;
}

TEST(MemoryFileTest, CreateWriteReadAndSeek) {
  EMemoryFile file;
  EXPECT_EQ(file.GetMode(), 0u);
  char none[4];
  EXPECT_EQ(file.Read(none, 4), 0u);  // nothing before Create

  ASSERT_EQ(file.Create(16), resultSuccess);
  EXPECT_EQ(file.GetMode(), std::uint32_t{openCreate | openRead | openWrite});
  EXPECT_EQ(file.Write("hello world", 11), 11u);
  EXPECT_EQ(file.GetLength(), 11u);
  EXPECT_EQ(file.GetPosition(), 11u);
  char buffer[16] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);  // at the end

  EXPECT_EQ(file.Seek(-5, FromEnd), 6u);
  // The request for 16 bytes is cut to the 5 left after position 6.
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(file.Seek(-5, FromBegin), 0u);  // below 0 becomes 0
  EXPECT_EQ(file.Seek(3, FromCurrent), 3u);
  EXPECT_EQ(file.Seek(100, 7), 3u);  // an unknown origin leaves the position
  // Overwrites positions 3 and 4 without changing the length.
  EXPECT_EQ(file.Write("LO", 2), 2u);
  EXPECT_EQ(ReadAll(file), "helLO world");

  // The 64-bit forms of the interface itself.
  EXPECT_EQ(file.GetLength64(), 11u);
  EXPECT_EQ(file.Seek64(0x100000004LL, FromBegin), 4u);  // the low 32 bits of the distance
  EXPECT_EQ(file.GetPosition64(), 4u);
  // Content in memory has no directory in which another name could be found.
  EXPECT_EQ(file.OpenRelative(u"x", openRead), nullptr);

  // Create again starts a new, empty content.
  ASSERT_EQ(file.Create(0), resultSuccess);
  EXPECT_EQ(file.GetLength(), 0u);
  EXPECT_EQ(file.GetPosition(), 0u);
}

// The new capacity is half the old one, plus the end of the write, plus its length, rounded up to
// 4096. It is computed only when the end of the write exceeds the capacity.
TEST(MemoryFileTest, GrowthKeepsHalfTheCapacityInWholePages) {
  struct Case {
    std::uint32_t capacity, prefix, write, grown;
  } cases[] = {
      {0, 0, 1, 4096},           // 0/2 + 1 + 1 -> one page
      {16, 16, 1, 4096},         // 8 + 17 + 1
      {4096, 0, 4097, 12288},    // 2048 + 4097 + 4097 = 10242 -> 3 pages
      {8192, 8000, 200, 16384},  // 4096 + 8200 + 200 = 12496 -> 4 pages
      {100, 0, 100, 100},        // fits: no growth
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    EMemoryFile file;
    ASSERT_EQ(file.Create(c.capacity), resultSuccess);
    std::string prefix(c.prefix, 'p'), data(c.write, 'd');
    // The prefix fits the initial capacity, so any growth comes from the second write.
    ASSERT_EQ(file.Write(prefix.data(), c.prefix), c.prefix);
    ASSERT_EQ(file.Write(data.data(), c.write), c.write);
    EXPECT_EQ(file.GetCapacity(), c.grown);
    EXPECT_EQ(ReadAll(file), prefix + data);
  }
}

TEST(MemoryFileTest, SeekPastTheEndGrowsAndZeroesTheGap) {
  EMemoryFile file;
  ASSERT_EQ(file.Create(8), resultSuccess);
  ASSERT_EQ(file.Write("abcdefgh", 8), 8u);
  // Cut the content: the old bytes are still in the buffer and must not come back.
  file.Seek(2, FromBegin);
  // Cuts at the current position, 2, but leaves the buffer as large as it was.
  EXPECT_EQ(file.SetEndOfFile(), resultSuccess);
  EXPECT_EQ(file.GetLength(), 2u);
  EXPECT_EQ(file.Seek(6000, FromBegin), 6000u);
  EXPECT_EQ(file.GetLength(), 6000u);
  EXPECT_GE(file.GetCapacity(), 6000u);
  EXPECT_EQ(file.Write("Z", 1), 1u);
  // The gap runs from 2 to 5999, which makes 5998 zeros, and the new byte lands at 6000.
  std::string expected = "ab" + std::string(5998, '\0') + "Z";
  EXPECT_EQ(ReadAll(file), expected);
}

TEST(MemoryFileTest, DuplicateIsAnIndependentCopyAtPositionZero) {
  EMemoryFile file;
  ASSERT_EQ(file.Create(4), resultSuccess);
  ASSERT_EQ(file.Write("content", 7), 7u);
  // The caller owns the copy.
  std::unique_ptr<QARFileObject> copy(file.Duplicate());
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->GetClassName(), "EMemoryFile");
  EXPECT_EQ(copy->GetPosition(), 0u);
  EXPECT_EQ(copy->Write("C", 1), 1u);
  EXPECT_EQ(ReadAll(*copy), "Content");
  EXPECT_EQ(ReadAll(file), "content");

  EMemoryFile empty;
  std::unique_ptr<QARFileObject> emptyCopy(empty.Duplicate());
  ASSERT_NE(emptyCopy, nullptr);
  EXPECT_EQ(emptyCopy->GetLength(), 0u);
}

TEST(MemoryFileTest, AFileWithoutContentNeitherWritesNorGrows) {
  EMemoryFile file;
  EXPECT_EQ(file.Write("x", 1), 0u);
  EXPECT_EQ(file.Seek(50, FromBegin), 50u);  // not writable: the length stays
  EXPECT_EQ(file.GetLength(), 0u);
  // Succeeds although the position is 50, but the length stays 0 because there is nothing to
  // extend.
  EXPECT_EQ(file.SetEndOfFile(), resultSuccess);
  EXPECT_EQ(file.GetLength(), 0u);
  char byte;
  EXPECT_EQ(file.Read(&byte, 1), 0u);
}

// Each file object has its own lock: writes from several threads land whole, none is lost,
// even while the buffer moves as it grows.
TEST(MemoryFileTest, WritesFromSeveralThreadsLandWhole) {
  EMemoryFile file;
  ASSERT_EQ(file.Create(0), resultSuccess);
  constexpr int threads = 4, records = 2000;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&file, t] {
      // Nine bytes as long as the thread number has one digit; the checks below step through the
      // content by that size.
      const std::string record = "thread " + std::to_string(t) + ";";
      for (int i = 0; i < records; ++i) file.Write(record.data(), static_cast<std::uint32_t>(record.size()));
    });
  }
  // All writers must have ended before the content is read.
  for (std::thread& writer : writers) writer.join();
  std::string content = ReadAll(file);
  // 4 threads with 2000 records of 9 bytes make 72000; a lost write would leave fewer.
  ASSERT_EQ(content.size(), std::size_t{threads} * records * 9);
  for (std::size_t at = 0; at < content.size(); at += 9) {
    // The digit at offset 7 is not checked, since the order in which the threads get their turn is
    // open.
    ASSERT_EQ(content.compare(at, 7, "thread "), 0) << at;
    ASSERT_EQ(content[at + 8], ';') << at;
  }
}

}  // namespace

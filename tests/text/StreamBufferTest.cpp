#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "runtime/QARFileObject.h"
#include "text/EStreamBuffer.h"

namespace {

// A file that yields its bytes in reads of at most `limit` bytes and records each request.
class ScriptedFile : public QARFileObject {
 public:
  ScriptedFile(std::vector<std::uint8_t> bytes, std::uint32_t limit) : bytes_(std::move(bytes)), limit_(limit) {}
  QARFileObject* Duplicate() override { return nullptr; }
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override {
    std::uint32_t n = bytes < limit_ ? bytes : limit_;
    if (n > bytes_.size() - position_) n = static_cast<std::uint32_t>(bytes_.size() - position_);
    if (n != 0) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    reads.push_back(n);
    return n;
  }
  std::uint32_t Write(const void*, std::uint32_t) override { return 0; }
  std::uint32_t GetLength() override { return static_cast<std::uint32_t>(bytes_.size()); }
  std::uint32_t Seek(std::int32_t, std::uint32_t) override { return 0xFFFFFFFFu; }
  std::uint32_t GetPosition() override { return static_cast<std::uint32_t>(position_); }

  std::vector<std::uint32_t> reads;

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
  std::uint32_t limit_;
};

std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

void Append(EStreamBuffer& buffer, const std::uint8_t* bytes, std::uint32_t n) {
  std::uint8_t* room = buffer.GetWriteBuffer(n);
  ASSERT_NE(room, nullptr);
  std::memcpy(room, bytes, n);
  buffer.CommitWrite(n);
}

TEST(StreamBufferTest, BlocksComeInWholePagesAndAppendsStayContiguous) {
  EXPECT_STREQ(EStreamBuffer().GetClassName(), "EStreamBuffer");
  // The room after a first request of n bytes tells the block size: the next request that
  // still fits continues the same block, one byte more opens a new one.
  struct Case {
    std::uint32_t first, block;
  } cases[] = {{1, 4096}, {4096, 4096}, {4097, 8192}};
  for (const Case& c : cases) {
    EStreamBuffer buffer;
    std::uint8_t* start = buffer.GetWriteBuffer(c.first);
    ASSERT_NE(start, nullptr);
    buffer.CommitWrite(c.first);
    std::uint32_t left = c.block - c.first;
    if (left != 0) {
      EXPECT_EQ(buffer.GetWriteBuffer(left), start + c.first) << c.first;
    }
    EXPECT_NE(buffer.GetWriteBuffer(left + 1), start + c.first) << c.first;
  }
}

TEST(StreamBufferTest, WholeFileComesBackAsOneBlock) {
  std::vector<std::uint8_t> bytes = Pattern(10000);
  ScriptedFile file(bytes, 0xFFFFFFFFu);
  EStreamBuffer buffer;
  EXPECT_EQ(buffer.ReadFromFile(file), resultSuccess);
  EXPECT_EQ(file.reads, (std::vector<std::uint32_t>{8192, 1808}));
  EXPECT_EQ(buffer.GetLength(), 10000u);

  std::uint32_t size = 0;
  std::uint8_t* all = buffer.GetReadBuffer(0, size);
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(size, 10000u);
  EXPECT_EQ(std::memcmp(all, bytes.data(), 10000), 0);
  EXPECT_EQ(buffer.GetLength(), 10000u);
  // Asking for more than is queued means all of it, without moving anything again.
  EXPECT_EQ(buffer.GetReadBuffer(20000, size), all);
  EXPECT_EQ(size, 10000u);

  buffer.Consume(10000);
  EXPECT_EQ(buffer.GetLength(), 0u);
  buffer.Clear();
  EXPECT_EQ(buffer.GetReadBuffer(0, size), nullptr);
  EXPECT_EQ(size, 0u);
}

TEST(StreamBufferTest, ReadFromFileStopsAtTheFirstShortRead) {
  // A file object that hands out 100 bytes at a time ends the loop after the first read,
  // as does one that fails (0 bytes).
  ScriptedFile trickle(Pattern(1000), 100);
  EStreamBuffer buffer;
  EXPECT_EQ(buffer.ReadFromFile(trickle), resultSuccess);
  EXPECT_EQ(trickle.reads, (std::vector<std::uint32_t>{100}));
  EXPECT_EQ(buffer.GetLength(), 100u);

  ScriptedFile empty({}, 8192);
  EStreamBuffer none;
  EXPECT_EQ(none.ReadFromFile(empty), resultSuccess);
  EXPECT_EQ(none.GetLength(), 0u);
  std::uint32_t size = 1;
  none.GetReadBuffer(0, size);
  EXPECT_EQ(size, 0u);

  // Exactly 16 KiB needs a third, empty read to see the end.
  ScriptedFile whole(Pattern(16384), 0xFFFFFFFFu);
  EStreamBuffer two;
  two.ReadFromFile(whole);
  EXPECT_EQ(whole.reads, (std::vector<std::uint32_t>{8192, 8192, 0}));
  EXPECT_EQ(two.GetLength(), 16384u);
}

TEST(StreamBufferTest, ReadDrainsAndReleases) {
  std::vector<std::uint8_t> bytes = Pattern(9000);
  EStreamBuffer buffer;
  Append(buffer, bytes.data(), 5000);
  Append(buffer, bytes.data() + 5000, 4000);  // does not fit the first block: a second chunk
  std::vector<std::uint8_t> out(12000);
  EXPECT_EQ(buffer.Read(out.data(), 3000), 3000u);
  EXPECT_EQ(buffer.Read(out.data() + 3000, 12000), 6000u);
  EXPECT_EQ(std::memcmp(out.data(), bytes.data(), 9000), 0);
  EXPECT_EQ(buffer.GetLength(), 0u);
  std::uint32_t size = 1;
  EXPECT_EQ(buffer.GetReadBuffer(0, size), nullptr);
  EXPECT_EQ(size, 0u);
  // After draining, appending starts a fresh queue.
  Append(buffer, bytes.data(), 10);
  EXPECT_EQ(buffer.Read(out.data(), 100), 10u);
}

TEST(StreamBufferTest, CommitIsBoundedByTheBlock) {
  EStreamBuffer buffer;
  ASSERT_NE(buffer.GetWriteBuffer(10), nullptr);
  buffer.CommitWrite(0);
  EXPECT_EQ(buffer.GetLength(), 0u);
  buffer.CommitWrite(5000);  // more than the 4096-byte block holds
  EXPECT_EQ(buffer.GetLength(), 4096u);
  std::uint32_t size = 0;
  buffer.GetReadBuffer(0, size);
  EXPECT_EQ(size, 4096u);

  EStreamBuffer fresh;
  fresh.CommitWrite(10);  // nothing asked for: nothing queued
  EXPECT_EQ(fresh.GetLength(), 0u);
}

TEST(StreamBufferTest, ConsumeDropsFromTheFrontChunkOnly) {
  std::vector<std::uint8_t> bytes = Pattern(6000);
  EStreamBuffer buffer;
  Append(buffer, bytes.data(), 4000);
  Append(buffer, bytes.data() + 4000, 2000);
  buffer.Consume(4500);  // the front chunk holds 4000
  EXPECT_EQ(buffer.GetLength(), 2000u);
  std::uint32_t size = 0;
  std::uint8_t* rest = buffer.GetReadBuffer(0, size);
  ASSERT_EQ(size, 2000u);
  EXPECT_EQ(std::memcmp(rest, bytes.data() + 4000, 2000), 0);
}

// Random appends, reads, views and drops against a plain queue of bytes.
TEST(StreamBufferTest, BehavesAsAFirstInFirstOutQueue) {
  std::mt19937 random(12345);
  std::deque<std::uint8_t> model;
  EStreamBuffer buffer;
  std::uint8_t next = 0;
  std::vector<std::uint8_t> scratch(20000);
  for (int step = 0; step < 3000; ++step) {
    std::uint32_t n = random() % 9000;
    switch (random() % 4) {
      case 0: {
        std::uint8_t* room = buffer.GetWriteBuffer(n);
        ASSERT_NE(room, nullptr);
        std::uint32_t written = n == 0 ? 0 : random() % (n + 1);
        for (std::uint32_t i = 0; i < written; ++i) {
          room[i] = next;
          model.push_back(next++);
        }
        buffer.CommitWrite(written);
        break;
      }
      case 1: {
        std::uint32_t got = buffer.Read(scratch.data(), n);
        ASSERT_EQ(got, n < model.size() ? n : model.size());
        for (std::uint32_t i = 0; i < got; ++i) {
          ASSERT_EQ(scratch[i], model.front());
          model.pop_front();
        }
        break;
      }
      case 2: {
        std::uint32_t size = 0;
        std::uint8_t* view = buffer.GetReadBuffer(n, size);
        std::uint32_t expected = n == 0 || n > model.size() ? static_cast<std::uint32_t>(model.size()) : n;
        ASSERT_EQ(size, expected);
        for (std::uint32_t i = 0; i < size; ++i) ASSERT_EQ(view[i], model[i]);
        break;
      }
      default: {
        std::uint32_t size = 0;
        buffer.GetReadBuffer(n, size);
        std::uint32_t drop = size / 2;
        buffer.Consume(drop);
        model.erase(model.begin(), model.begin() + drop);
        break;
      }
    }
    ASSERT_EQ(buffer.GetLength(), model.size());
  }
}

}  // namespace

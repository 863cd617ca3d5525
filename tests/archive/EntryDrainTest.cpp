/*
 * Checks how DrainEntry moves an entry of a stated size through a caller's buffer into a sink, and
 * which DrainEnd it returns. Each case of the table loads the same ten bytes into a memory file,
 * drains them into a KeepingSink with its own byte limit, and compares both the result and what
 * the sink kept. FileSink is then checked directly, without a drain, with no file and with a file
 * that runs full.
 */
#include "archive/EntryDrain.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/archive/ArchiveTestSupport.h"

using namespace archivetest;

namespace {

// Keeps what it is given, up to `limit` bytes in all.
class KeepingSink : public EntrySink {
 public:
  explicit KeepingSink(std::size_t limit) : limit_(limit) {}
  std::uint32_t Take(const std::uint8_t* bytes, std::uint32_t count) override {
    // A chunk that does not fit is taken only as far as there is room, and the short count tells
    // the caller that the sink is full. With a limit of 5 and chunks of 3, the second call takes 5
    // - 3 = 2 bytes.
    std::uint32_t taken = kept.size() + count <= limit_ ? count : static_cast<std::uint32_t>(limit_ - kept.size());
    kept.append(reinterpret_cast<const char*>(bytes), taken);
    return taken;
  }
  std::string kept;

 private:
  std::size_t limit_;
};

}  // namespace

TEST(EntryDrainTest, PassesTheContentInChunksAndTellsHowItEnded) {
  const std::string content = "0123456789";
  struct Case {
    const char* what;
    std::uint64_t size;
    std::uint32_t capacity;
    std::size_t sinkLimit;
    DrainEnd end;
    std::string kept;
  };
  const Case cases[] = {
      {"chunks that do not divide the size", 10, 3, 100, DrainEnd::complete, content},
      {"one chunk larger than the size", 10, 64, 100, DrainEnd::complete, content},
      {"a size below the content stops at the size", 4, 3, 100, DrainEnd::complete, "0123"},
      {"nothing to read", 0, 3, 100, DrainEnd::complete, ""},
      // The short chunk is not passed on: the content is damaged either way.
      {"content that ends before its size", 12, 3, 100, DrainEnd::cutShort, "012345678"},
      {"a sink that stops taking", 10, 3, 5, DrainEnd::sinkFailed, "01234"},
      {"no room for a byte", 10, 0, 100, DrainEnd::sinkFailed, ""},
  };
  for (const Case& c : cases) {
    EMemoryFile entry;
    Load(entry, Bytes(content.begin(), content.end()));
    KeepingSink sink(c.sinkLimit);
    // Must be at least as large as the largest capacity in the table, 64.
    std::uint8_t buffer[64];
    EXPECT_EQ(DrainEntry(entry, c.size, buffer, c.capacity, sink), c.end) << c.what;
    EXPECT_EQ(sink.kept, c.kept) << c.what;
  }
}

TEST(EntryDrainTest, AFileSinkWritesOrTakesEverythingNowhere) {
  std::uint8_t bytes[] = {1, 2, 3};
  FileSink nowhere(nullptr);
  EXPECT_EQ(nowhere.Take(bytes, 3), 3u);
  ShortWriteFile file(2);
  FileSink limited(&file);
  EXPECT_EQ(limited.Take(bytes, 3), 2u);
  EXPECT_EQ(Contents(file), (Bytes{1, 2}));
}

// The read and write window in front of another file: the same operations through a window and
// straight on a memory file give the same results and, once flushed, the same content.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "system/EBufferedFile.h"
#include "system/EMemoryFile.h"

namespace {

struct Operation {
  enum Kind { write, read, seek } kind;
  std::int64_t amount;  // bytes to write or read, or the distance to move
  std::uint32_t origin;
};

// Record heads written, patched and read back across window edges, as the archive does.
const Operation operations[] = {
    {Operation::write, 10, 0},
    {Operation::write, 7, 0},
    {Operation::seek, 3, FromBegin},
    {Operation::write, 4, 0},
    {Operation::seek, 0, FromEnd},
    {Operation::write, 40, 0},
    {Operation::seek, -45, FromCurrent},
    {Operation::read, 20, 0},
    {Operation::write, 3, 0},
    {Operation::seek, 5, FromBegin},
    {Operation::read, 100, 0},
    {Operation::seek, -8, FromEnd},
    {Operation::write, 30, 0},
    {Operation::seek, 0, FromBegin},
    {Operation::read, 16, 0},
    {Operation::read, 33, 0},
    {Operation::seek, 2, FromCurrent},
    {Operation::write, 1, 0},
};

std::vector<std::uint8_t> Content(EMemoryFile& file) {
  return std::vector<std::uint8_t>(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

TEST(BufferedFileTest, WindowsOfAnySizeActLikeTheFileBehindThem) {
  for (std::uint32_t capacity : {0u, 1u, 16u, 64u, 4096u}) {
    SCOPED_TRACE(capacity);
    EMemoryFile straight, behind;
    ASSERT_EQ(straight.Create(0), resultSuccess);
    ASSERT_EQ(behind.Create(0), resultSuccess);
    {
      EBufferedFile window(behind, capacity);
      std::uint8_t next = 1;
      for (const Operation& op : operations) {
        if (op.kind == Operation::write) {
          std::vector<std::uint8_t> bytes(static_cast<std::size_t>(op.amount));
          for (std::uint8_t& b : bytes) b = next++;
          auto n = static_cast<std::uint32_t>(bytes.size());
          EXPECT_EQ(window.Write(bytes.data(), n), straight.Write(bytes.data(), n));
        } else if (op.kind == Operation::read) {
          std::vector<std::uint8_t> a(static_cast<std::size_t>(op.amount)), b(a.size());
          auto n = static_cast<std::uint32_t>(a.size());
          ASSERT_EQ(window.Read(a.data(), n), straight.Read(b.data(), n));
          EXPECT_EQ(a, b);
        } else {
          EXPECT_EQ(window.Seek64(op.amount, op.origin), straight.Seek64(op.amount, op.origin));
        }
        EXPECT_EQ(window.GetPosition64(), straight.GetPosition64());
        EXPECT_EQ(window.GetLength64(), straight.GetLength64());
      }
      EXPECT_TRUE(window.Flush());
    }
    EXPECT_EQ(Content(behind), Content(straight));
  }
}

}  // namespace

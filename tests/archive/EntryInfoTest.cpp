#include "archive/EntryInfo.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The example archive's entry time: 2015-01-01 12:00:00, a Thursday.
constexpr std::uint8_t exampleBytes[8] = {0, 0, 12, 4, 1, 1, 0xDF, 0x07};

TEST(EntryInfoTest, TheExampleTimeConvertsBothWays) {
  platform::FileTime time;
  ASSERT_TRUE(FromArchiveTime(exampleBytes, time));
  EXPECT_EQ(time.year, 2015);
  EXPECT_EQ(time.month, 1);
  EXPECT_EQ(time.day, 1);
  EXPECT_EQ(time.weekday, 4);
  EXPECT_EQ(time.hour, 12);
  std::uint8_t back[8];
  ToArchiveTime(time, back);
  EXPECT_EQ(std::memcmp(back, exampleBytes, 8), 0);
  EXPECT_EQ(FormatFileTime(exampleBytes), "2015-01-01 12:00:00");
}

// Bytes that are no calendar time are refused for setting a file's time, but still shown as
// they are.
TEST(EntryInfoTest, BytesThatAreNoCalendarTimeAreRefusedAndShownAsTheyAre) {
  struct Case {
    int at;  // one byte of the example changed: second, minute, hour, day, month, year (1503)
    std::uint8_t value;
  } cases[] = {{0, 60}, {1, 60}, {2, 24}, {4, 0}, {4, 32}, {5, 0}, {5, 13}, {7, 0x05}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    std::uint8_t bytes[8];
    std::memcpy(bytes, exampleBytes, 8);
    bytes[c.at] = c.value;
    platform::FileTime time;
    EXPECT_FALSE(FromArchiveTime(bytes, time));
  }
  constexpr std::uint8_t garbage[8] = {99, 99, 99, 9, 99, 99, 0xFF, 0xFF};
  EXPECT_EQ(FormatFileTime(garbage), "65535-99-99 99:99:99");
}

}  // namespace

/*
 * Checks when a progress report is due and how its counts read as text. Times are passed in, so
 * nothing waits on a real clock.
 */
#include <gtest/gtest.h>

#include "app/ProgressPacer.h"

namespace {

TEST(ProgressPacerTest, LetsAReportThroughOncePerIntervalAtMost) {
  using std::chrono::milliseconds;
  ProgressPacer pacer(milliseconds(1000));
  const ProgressPacer::Clock::time_point start;
  // The rows share one pacer and must stay in order: the interval runs from the last report let
  // through, so after 2200 the next is due at 3200, not 3000.
  const struct {
    int at;  // milliseconds after the first report
    bool due;
  } reports[] = {{0, true}, {1, false}, {999, false}, {1000, true}, {1500, false}, {2200, true}, {3100, false},
                 {3200, true}};
  for (const auto& r : reports) EXPECT_EQ(pacer.Due(start + milliseconds(r.at)), r.due) << r.at;
}

TEST(ProgressPacerTest, TheTextCountsFilesAndBytesInTheUnitOfTheTotal) {
  // 1048575 is one byte short of a megabyte, so both counts stay in KB.
  const struct {
    PatchProgress progress;
    const char* text;
  } cases[] = {
      {{0, 3, 0, 700, EString()}, "0 / 3 ファイル、0 / 700 B"},
      {{1, 2, 1536, 4096, EString()}, "1 / 2 ファイル、1.5 / 4.0 KB"},
      {{12, 345, 47395635, 838860800, EString()}, "12 / 345 ファイル、45.2 / 800.0 MB"},
      {{1, 1, 0, 3ull << 30, EString()}, "1 / 1 ファイル、0.0 / 3.0 GB"},
      // Ties go to the even tenth, and a tenth that rounds up to 10 carries.
      {{1, 1, 1280, 1792, EString()}, "1 / 1 ファイル、1.2 / 1.8 KB"},
      {{1, 1, 1048535, 1048575, EString()}, "1 / 1 ファイル、1024.0 / 1024.0 KB"},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeProgress(c.progress), c.text);
}

}  // namespace

#pragma once
// Telling a run's progress to the player: the texts that the dialog and the /LOG file show, and
// the pace that keeps a front end from being flooded by a run that tells every 64 KiB.
#include <chrono>
#include <optional>
#include <string>

#include "app/PatchEvents.h"
#include "platform/Sync.h"

// "3 / 12 ファイル、45.2 / 120.0 MB": files and bytes done of the whole run, the bytes in the
// unit that suits the total.
std::string DescribeProgress(const PatchProgress& progress);
// What the check before any write is doing, for the player: "パッチデータを確認しています…".
std::string CheckHeading(CheckPhase phase);
// How far it has come: the files and bytes of the patch data read, or the game's files checked
// ("3 / 12 ファイル"), which the check does not read.
std::string DescribeCheck(CheckPhase phase, const PatchProgress& progress);

// Lets a report through at most once per interval: the first one at once, then the first one
// after the interval since the last one let through.
class ProgressPacer {
 public:
  using Clock = platform::SteadyClock;

  explicit ProgressPacer(Clock::duration interval) : interval_(interval) {}

  bool Due(Clock::time_point now = Clock::now());

 private:
  Clock::duration interval_;
  std::optional<Clock::time_point> last_;
};

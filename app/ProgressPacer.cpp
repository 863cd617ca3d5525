#include "app/ProgressPacer.h"

namespace {

// `bytes` in `unit` (a power of 1024) with one decimal, as the file dialogs of the system show
// sizes: the tenth rounded to nearest, a tie to the even tenth. Worked out in integers so that
// it reads the same whichever C library the program formats with.
std::string InUnit(std::uint64_t bytes, std::uint64_t unit) {
  if (unit == 1) return std::to_string(bytes);
  std::uint64_t whole = bytes / unit;
  const std::uint64_t scaled = bytes % unit * 10;
  std::uint64_t tenth = scaled / unit;
  const std::uint64_t rest = scaled % unit;
  if (rest > unit / 2 || (rest == unit / 2 && tenth % 2 == 1)) ++tenth;
  if (tenth == 10) {
    ++whole;
    tenth = 0;
  }
  return std::to_string(whole) + '.' + static_cast<char>('0' + tenth);
}

}  // namespace

std::string DescribeProgress(const PatchProgress& progress) {
  struct Unit {
    std::uint64_t size;
    const char* name;
  };
  static constexpr Unit units[] = {{1ull << 30, "GB"}, {1ull << 20, "MB"}, {1ull << 10, "KB"}, {1, "B"}};
  const Unit* unit = &units[0];
  while (unit->size > 1 && progress.bytesTotal < unit->size) ++unit;
  return std::to_string(progress.filesDone) + " / " + std::to_string(progress.filesTotal) + " ファイル、" +
         InUnit(progress.bytesDone, unit->size) + " / " + InUnit(progress.bytesTotal, unit->size) + " " + unit->name;
}

std::string CheckHeading(CheckPhase phase) {
  return phase == CheckPhase::patchData ? "パッチデータを確認しています…" : "ゲームのファイルを確認しています…";
}

std::string DescribeCheck(CheckPhase phase, const PatchProgress& progress) {
  if (phase == CheckPhase::patchData) return DescribeProgress(progress);
  return std::to_string(progress.filesDone) + " / " + std::to_string(progress.filesTotal) + " ファイル";
}

bool ProgressPacer::Due(Clock::time_point now) {
  if (last_ && now - *last_ < interval_) return false;
  last_ = now;
  return true;
}

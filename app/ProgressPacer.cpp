#include "app/ProgressPacer.h"

#include <cstdio>

namespace {

// `bytes` in `unit` (a power of 1024) with one decimal, as the file dialogs of the system show
// sizes.
std::string InUnit(std::uint64_t bytes, std::uint64_t unit) {
  char text[32];
  if (unit == 1) std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(bytes));
  else std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / static_cast<double>(unit));
  return text;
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

bool ProgressPacer::Due(Clock::time_point now) {
  if (last_ && now - *last_ < interval_) return false;
  last_ = now;
  return true;
}

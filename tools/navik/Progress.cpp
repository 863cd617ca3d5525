/*
 * Adds up the bytes that several threads report and redraws one line on standard error, spacing
 * the draws by time. Only the destructor ends that line, so a bar should be gone before other
 * output follows.
 */
#include "tools/navik/Progress.h"

#include <cstdio>

#include "platform/Console.h"

namespace navik {

namespace {

constexpr auto quietStart = std::chrono::milliseconds(500);
constexpr auto redrawEvery = std::chrono::milliseconds(100);
constexpr int barWidth = 30;

}  // namespace

Progress::Progress(const char* label, std::uint64_t total)
    : enabled_(platform::ErrorIsTerminal()), label_(label), total_(total) {}

Progress::~Progress() {
  // A run too short for a first draw has no line to finish. No lock is taken here, so all
  // advancing threads must be done.
  if (!drawn_) return;
  done_ = total_;
  Draw();
  std::fputc('\n', stderr);
}

void Progress::Advance(std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  done_ += bytes;
  if (!enabled_) return;
  Clock::time_point now = Clock::now();
  if (now - start_ < quietStart || (drawn_ && now - lastDraw_ < redrawEvery)) return;
  lastDraw_ = now;
  Draw();
}

void Progress::Draw() {
  drawn_ = true;
  double fraction = total_ != 0 ? static_cast<double>(done_) / static_cast<double>(total_) : 1.0;
  if (fraction > 1.0) fraction = 1.0;
  // Rounds down: 0.99 fills 29 of 30 places.
  int filled = static_cast<int>(fraction * barWidth);
  char bar[barWidth + 1];
  for (int i = 0; i < barWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[barWidth] = '\0';
  std::fprintf(stderr, "\r%s [%s] %3d%% %8.1f / %.1f MB", label_.c_str(), bar, static_cast<int>(fraction * 100),
               static_cast<double>(done_) / 1e6, static_cast<double>(total_) / 1e6);
  std::fflush(stderr);
}

}  // namespace navik

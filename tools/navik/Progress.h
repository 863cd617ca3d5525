#pragma once
// A progress bar on standard error, shown only on a terminal and only once a run has taken
// long enough for it to matter. Several threads may advance one bar.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace navik {

class Progress {
 public:
  Progress(const char* label, std::uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Advance(std::uint64_t bytes);

 private:
  void Draw();

  using Clock = std::chrono::steady_clock;
  const bool enabled_;
  const std::string label_;
  const std::uint64_t total_;
  std::mutex mutex_;  // guards what follows
  std::uint64_t done_ = 0;
  bool drawn_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastDraw_;
};

}  // namespace navik

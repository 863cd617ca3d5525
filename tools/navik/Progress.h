#pragma once
// A progress bar on standard error, shown only on a terminal and only once a run has taken
// long enough for it to matter. Several threads may advance one bar.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "archive/EntryDrain.h"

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

// Drains an entry into a file (or nowhere) and advances a bar by the bytes taken.
class ProgressSink : public FileSink {
 public:
  ProgressSink(QARFileObject* file, Progress& progress) : FileSink(file), progress_(progress) {}
  std::uint32_t Take(const std::uint8_t* bytes, std::uint32_t count) override {
    std::uint32_t taken = FileSink::Take(bytes, count);
    progress_.Advance(taken);
    return taken;
  }

 private:
  Progress& progress_;
};

}  // namespace navik

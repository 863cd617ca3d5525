#pragma once
// Reading an open entry to its end: its content passes in chunks through a caller's buffer
// into a sink (a file, a check, nothing at all).
#include <cstdint>

class QARFileObject;

// Where an entry's content comes from: an open entry, or the archive's own decoding stages.
class EntrySource {
 public:
  virtual ~EntrySource() = default;
  // Reads up to `count` bytes; the bytes it read (fewer: the content ended or failed).
  virtual std::uint32_t Give(std::uint8_t* bytes, std::uint32_t count) = 0;
};

class EntrySink {
 public:
  virtual ~EntrySink() = default;
  // Takes the next `count` bytes of the content; the bytes it took (fewer: it failed).
  virtual std::uint32_t Take(const std::uint8_t* bytes, std::uint32_t count) = 0;
};

// A sink that writes into a file, or takes the bytes nowhere when it has none (an entry that
// is only checked).
class FileSink : public EntrySink {
 public:
  explicit FileSink(QARFileObject* file) : file_(file) {}
  std::uint32_t Take(const std::uint8_t* bytes, std::uint32_t count) override;

 private:
  QARFileObject* file_;
};

// A source or a sink made of one callable, for ends that exist for one drain only.
template <typename Function>
class SourceOf : public EntrySource {
 public:
  explicit SourceOf(Function function) : function_(function) {}
  std::uint32_t Give(std::uint8_t* bytes, std::uint32_t count) override { return function_(bytes, count); }

 private:
  Function function_;
};

template <typename Function>
class SinkOf : public EntrySink {
 public:
  explicit SinkOf(Function function) : function_(function) {}
  std::uint32_t Take(const std::uint8_t* bytes, std::uint32_t count) override { return function_(bytes, count); }

 private:
  Function function_;
};

// How draining an entry ended.
enum class DrainEnd {
  complete,    // every byte reached the sink
  cutShort,    // the content ended before its size
  sinkFailed,  // the sink took less than it was given
};

// Reads `size` bytes from `entry` in chunks of at most `capacity` bytes through `buffer` into
// `sink`. A read that delivers less than it was asked for is the end of the content. The entry
// stays open: closing it (and so testing its check value) is the caller's.
DrainEnd DrainEntry(QARFileObject& entry, std::uint64_t size, std::uint8_t* buffer, std::uint32_t capacity,
                    EntrySink& sink);
DrainEnd DrainEntry(EntrySource& source, std::uint64_t size, std::uint8_t* buffer, std::uint32_t capacity,
                    EntrySink& sink);

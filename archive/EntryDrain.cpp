/*
 * Moves content from a source to a sink through the caller's buffer until the stated size is
 * reached or one side falls short; an open file object is wrapped as a source and takes the same
 * loop.
 */
#include "archive/EntryDrain.h"

#include "runtime/QARFileObject.h"

std::uint32_t FileSink::Take(const std::uint8_t* bytes, std::uint32_t count) {
  return file_ != nullptr ? file_->Write(bytes, count) : count;
}

DrainEnd DrainEntry(QARFileObject& entry, std::uint64_t size, std::uint8_t* buffer, std::uint32_t capacity,
                    EntrySink& sink) {
  SourceOf source([&entry](std::uint8_t* bytes, std::uint32_t count) { return entry.Read(bytes, count); });
  return DrainEntry(source, size, buffer, capacity, sink);
}

DrainEnd DrainEntry(EntrySource& source, std::uint64_t size, std::uint8_t* buffer, std::uint32_t capacity,
                    EntrySink& sink) {
  // Without room for a single byte nothing can be passed on.
  if (size != 0 && (buffer == nullptr || capacity == 0)) return DrainEnd::sinkFailed;
  for (std::uint64_t done = 0; done < size;) {
    // Comparing in 64 bits before narrowing keeps large sizes right; size 10 with capacity 4 gives
    // chunks of 4, 4 and 2.
    std::uint32_t chunk = size - done < capacity ? static_cast<std::uint32_t>(size - done) : capacity;
    std::uint32_t got = source.Give(buffer, chunk);
    // The bytes of a short read never reach the sink.
    if (got < chunk) return DrainEnd::cutShort;
    if (sink.Take(buffer, got) < got) return DrainEnd::sinkFailed;
    done += got;
  }
  return DrainEnd::complete;
}

#include "codec/delta/DeltaEncoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/delta/DeltaFormat.h"
#include "codec/stream/CRC32.h"

namespace delta {

namespace {

// Bytes a fingerprint covers, and the shortest matches worth an instruction: found through
// the index, and at the displacement of the last match (whose offset costs a byte).
constexpr std::uint32_t fingerprintBytes = 24;
constexpr std::uint32_t shortestRepeat = 6;
constexpr std::uint32_t windowBytes = 4u << 20;
// How far the approximate extension looks past its best point before it gives up.
constexpr std::uint32_t approximateLookahead = 48;
// Agreeing bytes that end an approximate extension: a copy codes them for less.
constexpr std::uint32_t exactRun = 16;
constexpr std::uint32_t pageShift = 16;
constexpr std::uint32_t pageBytes = 1u << pageShift;
constexpr std::uint64_t hashFactor = 0x100000001B3ull;

// The old file through a direct-mapped cache of pages, which holds the whole file when the
// budget allows.
class OldPages {
 public:
  bool Setup(PositionalFile& file, std::uint64_t budget) {
    file_ = &file;
    size_ = file.Size();
    const std::uint64_t pages = (size_ + pageBytes - 1) / pageBytes;
    slots_ = static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min(pages, budget / pageBytes)));
    data_.assign(slots_ * pageBytes, 0);
    tags_.assign(slots_, UINT64_MAX);
    return true;
  }
  std::uint64_t Size() const { return size_; }
  // The byte at `position` (< Size()); false from Good() once a read failed.
  std::uint8_t At(std::uint64_t position) {
    const std::uint64_t page = position >> pageShift;
    const std::size_t slot = static_cast<std::size_t>(page % slots_);
    if (tags_[slot] != page) Load(page, slot);
    return data_[slot * pageBytes + (position & (pageBytes - 1))];
  }
  bool Good() const { return good_; }

 private:
  void Load(std::uint64_t page, std::size_t slot) {
    const std::uint64_t start = page << pageShift;
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(pageBytes, size_ - start));
    if (!file_->ReadAt(start, data_.data() + slot * pageBytes, count)) good_ = false;
    tags_[slot] = page;
  }

  PositionalFile* file_ = nullptr;
  std::uint64_t size_ = 0;
  std::size_t slots_ = 1;
  std::vector<std::uint8_t> data_;
  std::vector<std::uint64_t> tags_;
  bool good_ = true;
};

// Fingerprints of the old file: one slot per hash, holding the sample number + 1 of the last
// sampled position with that hash.
class OldIndex {
 public:
  void Setup(std::uint64_t oldSize, std::uint64_t budget) {
    std::uint64_t slots = 1u << 16;
    while (slots * 2 * sizeof(std::uint32_t) <= budget && slots < 2 * oldSize) slots *= 2;
    bits_ = 0;
    while ((1ull << bits_) < slots) ++bits_;
    step_ = std::max<std::uint64_t>(1, (2 * oldSize + slots - 1) / slots);
    while (oldSize / step_ >= UINT32_MAX) ++step_;
    slots_.assign(static_cast<std::size_t>(slots), 0);
  }
  std::uint64_t Step() const { return step_; }
  void Add(std::uint64_t hash, std::uint64_t position) {
    slots_[Slot(hash)] = static_cast<std::uint32_t>(position / step_ + 1);
  }
  // The old position sampled with `hash`, or UINT64_MAX.
  std::uint64_t Find(std::uint64_t hash) const {
    const std::uint32_t sample = slots_[Slot(hash)];
    return sample == 0 ? UINT64_MAX : (sample - 1) * step_;
  }

 private:
  std::size_t Slot(std::uint64_t hash) const {
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
  }
  std::vector<std::uint32_t> slots_;
  std::uint32_t bits_ = 16;
  std::uint64_t step_ = 1;
};

// The polynomial fingerprint of `fingerprintBytes` bytes, rolled one byte at a time.
struct Rolling {
  std::uint64_t outFactor = 1;  // hashFactor^(fingerprintBytes - 1)
  Rolling() {
    for (std::uint32_t i = 1; i < fingerprintBytes; ++i) outFactor *= hashFactor;
  }
  static std::uint64_t Of(const std::uint8_t* bytes) {
    std::uint64_t h = 0;
    for (std::uint32_t i = 0; i < fingerprintBytes; ++i) h = h * hashFactor + bytes[i] + 1;
    return h;
  }
  std::uint64_t Roll(std::uint64_t h, std::uint8_t out, std::uint8_t in) const {
    return (h - (out + 1ull) * outFactor) * hashFactor + in + 1;
  }
};

// The four sub-streams of the block being made, and the writing of finished blocks.
class BlockWriter {
 public:
  BlockWriter(DeltaSink& sink, std::uint32_t& crc) : sink_(sink), crc_(crc) {}

  bool Copy(Kind kind, std::uint64_t length, std::uint64_t source, const std::uint8_t* added) {
    while (length > 0) {
      if (!Room(2 * maximumVarintBytes + (kind == Kind::add ? 1 : 0))) return false;
      std::uint64_t n = length;
      if (kind == Kind::add) n = std::min<std::uint64_t>(n, maximumStreamBytes - streams_[addedStream].size());
      Command(kind, n);
      PutVarint(offsetStream, ZigZag(static_cast<std::int64_t>(source - lastSource_)));
      if (kind == Kind::add) {
        streams_[addedStream].insert(streams_[addedStream].end(), added, added + n);
        added += n;
      }
      source += n;
      lastSource_ = source;
      length -= n;
    }
    return true;
  }

  bool Fresh(const std::uint8_t* bytes, std::uint64_t length) {
    while (length > 0) {
      if (!Room(maximumVarintBytes + 1)) return false;
      const std::uint64_t n = std::min<std::uint64_t>(length, maximumStreamBytes - streams_[newStream].size());
      Command(Kind::fresh, n);
      streams_[newStream].insert(streams_[newStream].end(), bytes, bytes + n);
      bytes += n;
      length -= n;
    }
    return true;
  }

  // Writes the block being made, if it holds anything.
  bool Flush() {
    if (streams_[commandStream].empty()) return true;
    StreamInfo info[streamCount];
    for (std::uint32_t s = 0; s < streamCount; ++s) {
      info[s].method = methodStored;
      info[s].plainSize = info[s].codedSize = static_cast<std::uint32_t>(streams_[s].size());
    }
    std::uint8_t header[blockHeaderBytes];
    StoreBlockHeader(info, header);
    if (!Put(header, blockHeaderBytes)) return false;
    for (std::uint32_t s = 0; s < streamCount; ++s) {
      if (!Put(streams_[s].data(), static_cast<std::uint32_t>(streams_[s].size()))) return false;
      streams_[s].clear();
    }
    return true;
  }

  std::uint64_t Written() const { return written_; }

 private:
  // Flushes first when `bytes` more might not fit a sub-stream.
  bool Room(std::size_t bytes) {
    for (const auto& stream : streams_)
      if (stream.size() + bytes > maximumStreamBytes) return Flush();
    return true;
  }
  void Command(Kind kind, std::uint64_t length) {
    PutVarint(commandStream, length << 2 | static_cast<std::uint64_t>(kind));
  }
  void PutVarint(std::uint32_t stream, std::uint64_t value) {
    std::uint8_t bytes[maximumVarintBytes];
    const std::uint32_t n = delta::PutVarint(value, bytes);
    streams_[stream].insert(streams_[stream].end(), bytes, bytes + n);
  }
  bool Put(const void* data, std::uint32_t bytes) {
    if (bytes == 0) return true;
    crc_ = MorvinCL::CRC32Context::Advance(crc_, data, bytes);
    written_ += bytes;
    return sink_.Write(data, bytes);
  }

  DeltaSink& sink_;
  std::uint32_t& crc_;
  std::vector<std::uint8_t> streams_[streamCount];
  std::uint64_t lastSource_ = 0;
  std::uint64_t written_ = 0;
};

class Encoder {
 public:
  Encoder(PositionalFile& oldFile, PositionalFile& newFile, DeltaSink& sink, const EncodeSettings& settings)
      : oldFile_(oldFile), newFile_(newFile), sink_(sink), settings_(settings), blocks_(sink, crc_) {}

  EncodeStatus Run(std::uint64_t* deltaSize) {
    const std::uint64_t budget = std::max<std::uint64_t>(settings_.memoryBudget, 64u << 20);
    index_.Setup(oldFile_.Size(), budget / 2);
    pages_.Setup(oldFile_, budget / 2 - 2 * windowBytes);
    Header header;
    header.oldSize = oldFile_.Size();
    header.newSize = newFile_.Size();
    if (!IndexOld(header.oldCrc)) return EncodeStatus::oldUnreadable;

    std::uint8_t bytes[headerBytes];
    StoreHeader(header, bytes);
    if (!sink_.Write(bytes, headerBytes)) return EncodeStatus::writeFailed;

    window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(windowBytes, header.newSize)));
    for (std::uint64_t at = 0; at < header.newSize;) {
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(windowBytes, header.newSize - at));
      if (!newFile_.ReadAt(at, window_.data(), n)) return EncodeStatus::newUnreadable;
      if (!CodeWindow(at, n)) return pages_.Good() ? EncodeStatus::writeFailed : EncodeStatus::oldUnreadable;
      at += n;
      if (settings_.progress && !settings_.progress(at, header.newSize)) return EncodeStatus::stopped;
    }
    if (!blocks_.Flush()) return EncodeStatus::writeFailed;
    if (!pages_.Good()) return EncodeStatus::oldUnreadable;

    header.streamSize = blocks_.Written();
    StoreHeader(header, bytes);
    header.checkValue = ~MorvinCL::CRC32Context::Advance(crc_, bytes, headerBytes - 4);
    StoreHeader(header, bytes);
    if (!sink_.WriteAt(0, bytes, headerBytes)) return EncodeStatus::writeFailed;
    if (deltaSize != nullptr) *deltaSize = headerBytes + header.streamSize;
    return EncodeStatus::ok;
  }

 private:
  // Reads the old file once: its CRC-32, and the fingerprints at every step.
  bool IndexOld(std::uint32_t& oldCrc) {
    const std::uint64_t size = oldFile_.Size();
    const std::uint64_t step = index_.Step();
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 20)) +
                                    fingerprintBytes);
    std::uint32_t crc = 0xFFFFFFFFu;
    std::uint64_t hash = 0;
    std::uint32_t carried = 0;  // bytes at the chunk's start carried over from the last one
    for (std::uint64_t at = 0; at < size;) {
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(1u << 20, size - at));
      if (!oldFile_.ReadAt(at, chunk.data() + carried, n)) return false;
      crc = MorvinCL::CRC32Context::Advance(crc, chunk.data() + carried, n);
      const std::uint64_t first = at - carried;  // old position of chunk[0]
      const std::uint32_t held = carried + n;
      for (std::uint32_t i = 0; i + fingerprintBytes <= held; ++i) {
        const std::uint64_t position = first + i;
        hash = position == 0 || i == 0 ? Rolling::Of(chunk.data() + i)
                                       : rolling_.Roll(hash, chunk[i - 1], chunk[i + fingerprintBytes - 1]);
        if (position % step == 0) index_.Add(hash, position);
      }
      // Keep the last fingerprintBytes - 1 bytes (they start fingerprints still to come).
      const std::uint32_t keep = std::min(held, fingerprintBytes - 1);
      std::memmove(chunk.data(), chunk.data() + held - keep, keep);
      carried = keep;
      at += n;
    }
    oldCrc = size == 0 ? 0 : ~crc;
    return true;
  }

  // Codes new[base, base + count) (held in window_).
  bool CodeWindow(std::uint64_t base, std::uint32_t count) {
    const std::uint8_t* data = window_.data();
    const std::uint64_t oldSize = pages_.Size();
    std::uint32_t pos = 0;
    std::uint32_t pending = 0;  // start of the bytes not yet coded
    std::uint64_t hash = 0;
    bool hashValid = false;
    while (pos < count) {
      std::uint64_t bestSource = 0;
      std::uint32_t bestStart = 0, bestEnd = 0;  // new positions of the best match
      // The displacement of the last match: edits rarely move what follows them.
      if (haveDisplacement_) {
        const std::int64_t source = static_cast<std::int64_t>(base + pos) + displacement_;
        if (source >= 0 && static_cast<std::uint64_t>(source) < oldSize)
          Consider(static_cast<std::uint64_t>(source), pos, pending, count, bestSource, bestStart, bestEnd);
      }
      if (pos + fingerprintBytes <= count) {
        hash = hashValid ? rolling_.Roll(hash, data[pos - 1], data[pos + fingerprintBytes - 1])
                         : Rolling::Of(data + pos);
        hashValid = true;
        const std::uint64_t candidate = index_.Find(hash);
        if (candidate != UINT64_MAX && candidate + fingerprintBytes <= oldSize)
          Consider(candidate, pos, pending, count, bestSource, bestStart, bestEnd);
      }
      const std::uint32_t length = bestEnd - bestStart;
      const bool viaRepeat = haveDisplacement_ && static_cast<std::int64_t>(bestSource) ==
                                                      static_cast<std::int64_t>(base + bestStart) + displacement_;
      if (length == 0 || length < (viaRepeat ? shortestRepeat : fingerprintBytes)) {
        ++pos;
        continue;
      }
      if (!blocks_.Fresh(data + pending, bestStart - pending)) return false;
      if (!blocks_.Copy(Kind::copy, length, bestSource, nullptr)) return false;
      displacement_ = static_cast<std::int64_t>(bestSource) - static_cast<std::int64_t>(base + bestStart);
      haveDisplacement_ = true;
      pos = bestEnd;
      // Past the exact match, bytes that mostly agree with the old ones go as differences.
      const std::uint32_t approximate = Approximate(pos, count, bestSource + length);
      if (approximate > 0) {
        added_.resize(approximate);
        for (std::uint32_t i = 0; i < approximate; ++i)
          added_[i] = static_cast<std::uint8_t>(data[pos + i] - pages_.At(bestSource + length + i));
        if (!blocks_.Copy(Kind::add, approximate, bestSource + length, added_.data())) return false;
        pos += approximate;
      }
      pending = pos;
      hashValid = false;
    }
    return blocks_.Fresh(data + pending, count - pending) && pages_.Good();
  }

  // Extends a match of new position `pos` with old position `source` both ways (backward no
  // further than `pending`), keeping it if it saves more than the best so far.
  void Consider(std::uint64_t source, std::uint32_t pos, std::uint32_t pending, std::uint32_t count,
                std::uint64_t& bestSource, std::uint32_t& bestStart, std::uint32_t& bestEnd) {
    const std::uint8_t* data = window_.data();
    const std::uint64_t oldSize = pages_.Size();
    std::uint32_t end = pos;
    while (end < count && source + (end - pos) < oldSize && data[end] == pages_.At(source + (end - pos))) ++end;
    if (end == pos) return;
    std::uint32_t start = pos;
    while (start > pending && source - (pos - start) > 0 && data[start - 1] == pages_.At(source - (pos - start) - 1))
      --start;
    if (end - start > bestEnd - bestStart) {
      bestSource = source - (pos - start);
      bestStart = start;
      bestEnd = end;
    }
  }

  // How many bytes from new position `pos` (old `source`) are best coded as differences: the
  // length where matching bytes most outnumber mismatching ones, ending on a match, or where
  // a run of exact matches starts that is better copied.
  std::uint32_t Approximate(std::uint32_t pos, std::uint32_t count, std::uint64_t source) {
    const std::uint8_t* data = window_.data();
    const std::uint64_t oldSize = pages_.Size();
    std::int64_t score = 0, bestScore = 0;
    std::uint32_t best = 0, run = 0;
    for (std::uint32_t i = 0; pos + i < count && source + i < oldSize && i < best + approximateLookahead; ++i) {
      const bool same = data[pos + i] == pages_.At(source + i);
      run = same ? run + 1 : 0;
      if (run == exactRun) return i + 1 - run;
      score += same ? 1 : -1;
      if (score > bestScore) {
        bestScore = score;
        best = i + 1;
      }
    }
    return best;
  }

  PositionalFile& oldFile_;
  PositionalFile& newFile_;
  DeltaSink& sink_;
  const EncodeSettings& settings_;
  std::uint32_t crc_ = 0xFFFFFFFFu;
  BlockWriter blocks_;
  OldPages pages_;
  OldIndex index_;
  Rolling rolling_;
  std::vector<std::uint8_t> window_;
  std::vector<std::uint8_t> added_;
  std::int64_t displacement_ = 0;
  bool haveDisplacement_ = false;
};

}  // namespace

EncodeStatus EncodeDelta(PositionalFile& oldFile, PositionalFile& newFile, DeltaSink& sink,
                         const EncodeSettings& settings, std::uint64_t* deltaSize) {
  Encoder encoder(oldFile, newFile, sink, settings);
  return encoder.Run(deltaSize);
}

}  // namespace delta

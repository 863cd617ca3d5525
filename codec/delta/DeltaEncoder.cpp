#include "codec/delta/DeltaEncoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "codec/delta/DeltaFormat.h"
#include "codec/navikn/NAVIKEncodeContext.h"
#include "codec/stream/CRC32.h"

namespace delta {

namespace {

// Bytes a fingerprint covers, and the shortest matches worth an instruction: found through
// the index, and at the displacement of the last match (whose offset costs a byte).
constexpr std::uint32_t fingerprintBytes = 24;
constexpr std::uint32_t shortestRepeat = 6;
constexpr std::uint32_t windowBytes = 4u << 20;
// Matches shorter than this look a few positions on for a longer one.
constexpr std::uint32_t lazyLimit = 512;
constexpr std::uint32_t lazyProbes = 16;
// How far the approximate extension looks past its best point before it gives up.
constexpr std::uint32_t approximateLookahead = 48;
// Agreeing bytes that end an approximate extension: a copy codes them for less.
constexpr std::uint32_t exactRun = 16;
constexpr std::uint32_t pageShift = 16;
constexpr std::uint32_t pageBytes = 1u << pageShift;
constexpr std::uint64_t hashFactor = 0x100000001B3ull;

// The old file through a direct-mapped cache of pages, which holds the whole file when the
// budget allows. Each thread has its own.
class OldPages {
 public:
  bool Setup(PositionalFile& file, std::mutex& reading, std::uint64_t budget) {
    file_ = &file;
    reading_ = &reading;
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
    std::lock_guard<std::mutex> lock(*reading_);
    if (!file_->ReadAt(start, data_.data() + slot * pageBytes, count)) good_ = false;
    tags_[slot] = page;
  }

  PositionalFile* file_ = nullptr;
  std::mutex* reading_ = nullptr;  // the file is read by one thread at a time
  std::uint64_t size_ = 0;
  std::size_t slots_ = 1;
  std::vector<std::uint8_t> data_;
  std::vector<std::uint64_t> tags_;
  bool good_ = true;
};

// Fingerprints of the old file: a bucket of `ways` slots per hash, each holding the sample
// number + 1 of a sampled position with that hash. Several ways keep the copies of repeated
// content apart, so that the one that goes on matching longest can be chosen.
class OldIndex {
 public:
  static constexpr std::uint32_t ways = 16;

  void Setup(std::uint64_t oldSize, std::uint64_t budget) {
    std::uint64_t slots = 1u << 16;
    while (slots * 2 * sizeof(std::uint32_t) <= budget && slots < oldSize / 2) slots *= 2;
    bits_ = 0;
    while ((std::uint64_t{ways} << bits_) < slots) ++bits_;
    step_ = std::max<std::uint64_t>(1, (oldSize + slots - 1) / slots);
    while (oldSize / step_ >= UINT32_MAX) ++step_;
    slots_.assign(static_cast<std::size_t>(slots), 0);
  }
  std::uint64_t Step() const { return step_; }
  void Add(std::uint64_t hash, std::uint64_t position) {
    std::uint32_t* bucket = &slots_[Bucket(hash)];
    const auto sample = static_cast<std::uint32_t>(position / step_ + 1);
    // The first free way, else one chosen by the sample: later copies do not push all
    // earlier ones out.
    std::uint32_t way = sample % ways;
    for (std::uint32_t w = 0; w < ways; ++w)
      if (bucket[w] == 0) {
        way = w;
        break;
      }
    bucket[way] = sample;
  }
  // The old positions sampled with `hash` (UINT64_MAX for an empty way).
  void Find(std::uint64_t hash, std::uint64_t (&positions)[ways]) const {
    const std::uint32_t* bucket = &slots_[Bucket(hash)];
    for (std::uint32_t w = 0; w < ways; ++w) positions[w] = bucket[w] == 0 ? UINT64_MAX : (bucket[w] - 1) * step_;
  }

 private:
  std::size_t Bucket(std::uint64_t hash) const {
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ull) >> (64 - bits_)) * ways;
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

// A NAVIK-N encode context whose output collects in memory.
class NavikNCollector : public NAVIKEncodeContext {
 public:
  // `plain` coded; false when the coder could not be set up.
  bool Code(const std::vector<std::uint8_t>& plain, std::vector<std::uint8_t>& coded) {
    out_ = &coded;
    coded.clear();
    SetSink(static_cast<QARFileObject*>(nullptr));
    if (SetupNAVIKNEncode() != resultSuccess) return false;
    SetOptions(searchCopies | searchRuns);
    for (std::size_t at = 0; at < plain.size();) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(plain.size() - at, 1u << 20));
      Encode(plain.data() + at, n);
      at += n;
    }
    return Finish() == resultSuccess;
  }
  std::uint32_t WriteToSink(const void* buffer, std::uint32_t bytes) override {
    const auto* b = static_cast<const std::uint8_t*>(buffer);
    out_->insert(out_->end(), b, b + bytes);
    return bytes;
  }

 private:
  std::vector<std::uint8_t>* out_ = nullptr;
};

// The four sub-streams of the block being made, and the writing of finished blocks.
class BlockWriter {
 public:
  BlockWriter(DeltaSink& sink, std::uint32_t& crc) : sink_(sink), crc_(crc) {}

  bool Copy(Kind kind, std::uint64_t length, std::uint64_t source, const std::uint8_t* added) {
    while (length > 0) {
      if (!Room(2 * maximumVarintBytes + (kind == Kind::add ? 1 : 0))) return false;
      std::uint64_t n = length;
      if (kind == Kind::add) n = std::min<std::uint64_t>(n, StreamLimit(addedStream) - streams_[addedStream].size());
      // The offset from the nearest base.
      std::uint64_t bases[slots] = {recent_[0] + freshSince_};
      for (std::uint32_t r = 0; r < recentEnds; ++r) bases[r + 1] = recent_[r];
      std::uint32_t slot = 0;
      for (std::uint32_t b = 1; b < slots; ++b)
        if (Distance(source, bases[b]) < Distance(source, bases[slot])) slot = b;
      Command(kind, n, slot);
      PutVarint(offsetStream, ZigZag(static_cast<std::int64_t>(source - bases[slot])));
      if (kind == Kind::add) {
        streams_[addedStream].insert(streams_[addedStream].end(), added, added + n);
        added += n;
      }
      source += n;
      for (std::uint32_t r = recentEnds - 1; r > 0; --r) recent_[r] = recent_[r - 1];
      recent_[0] = source;
      freshSince_ = 0;
      length -= n;
    }
    return true;
  }

  bool Fresh(const std::uint8_t* bytes, std::uint64_t length) {
    while (length > 0) {
      if (!Room(maximumVarintBytes + 1)) return false;
      const std::uint64_t n = std::min<std::uint64_t>(length, StreamLimit(newStream) - streams_[newStream].size());
      Command(Kind::fresh, n, 0);
      freshSince_ += n;
      streams_[newStream].insert(streams_[newStream].end(), bytes, bytes + n);
      bytes += n;
      length -= n;
    }
    return true;
  }

  // Writes the block being made, if it holds anything.
  bool Flush() {
    if (streams_[kindStream].empty()) return true;
    StreamInfo info[streamCount];
    const std::vector<std::uint8_t>* stored[streamCount];
    for (std::uint32_t s = 0; s < streamCount; ++s) {
      // Through the coder when that is smaller, as it is unless the bytes are already dense.
      info[s].plainSize = static_cast<std::uint32_t>(streams_[s].size());
      info[s].method = methodStored;
      stored[s] = &streams_[s];
      if (Compresses(streams_[s]) && navikN_.Code(streams_[s], coded_[s]) && coded_[s].size() < streams_[s].size()) {
        info[s].method = methodNavikN;
        stored[s] = &coded_[s];
      }
      info[s].codedSize = static_cast<std::uint32_t>(stored[s]->size());
    }
    std::uint8_t header[blockHeaderBytes];
    StoreBlockHeader(info, header);
    if (!Put(header, blockHeaderBytes)) return false;
    for (std::uint32_t s = 0; s < streamCount; ++s) {
      if (!Put(stored[s]->data(), info[s].codedSize)) return false;
      streams_[s].clear();
    }
    return true;
  }

  std::uint64_t Written() const { return written_; }

 private:
  // Whether a sub-stream is worth the coder: dense bytes (new bytes that were compressed
  // already) are not, and a sample of their start says so for little time.
  bool Compresses(const std::vector<std::uint8_t>& plain) {
    constexpr std::size_t sampleBytes = 65536;
    if (plain.size() <= sampleBytes) return !plain.empty();
    sample_.assign(plain.begin(), plain.begin() + sampleBytes);
    return navikN_.Code(sample_, sampleCoded_) && sampleCoded_.size() < sampleBytes - sampleBytes / 32;
  }

  // Flushes first when `bytes` more might not fit a sub-stream.
  bool Room(std::size_t bytes) {
    for (std::uint32_t s = 0; s < streamCount; ++s)
      if (streams_[s].size() + bytes > StreamLimit(s)) return Flush();
    return true;
  }
  void Command(Kind kind, std::uint64_t length, std::uint32_t slot) {
    streams_[kindStream].push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(kind) | slot << 2));
    PutVarint(lengthStream, length);
  }
  static std::uint64_t Distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }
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
  std::vector<std::uint8_t> coded_[streamCount];
  std::vector<std::uint8_t> sample_, sampleCoded_;
  NavikNCollector navikN_;
  std::uint64_t recent_[recentEnds] = {};
  std::uint64_t freshSince_ = 0;
  std::uint64_t written_ = 0;
};

// An instruction found in a window: its new bytes [start, start + length) of the window
// (fresh), or from old position `source` (copy, add: its differences next in the added bytes).
struct Operation {
  Kind kind;
  std::uint32_t start, length;
  std::uint64_t source;
};

// Finds the instructions of one window of the new file at a time, through its own view of
// the old file and the shared index.
class WindowMatcher {
 public:
  WindowMatcher(const OldIndex& index, const Rolling& rolling) : index_(index), rolling_(rolling) {}
  void Setup(PositionalFile& oldFile, std::mutex& reading, std::uint64_t budget) {
    pages_.Setup(oldFile, reading, budget);
  }
  std::vector<std::uint8_t>& Window() { return window_; }
  const std::vector<std::uint8_t>& Window() const { return window_; }
  const std::vector<Operation>& Operations() const { return operations_; }
  const std::vector<std::uint8_t>& Added() const { return added_; }
  bool Good() const { return pages_.Good(); }

  // A match of new bytes [start, end) of the window with the old file from `source`.
  struct Match {
    std::uint64_t source = 0;
    std::uint32_t start = 0, end = 0;
    std::uint32_t Length() const { return end - start; }
  };

  // Finds the instructions for new[base, base + count) (held in window_). Nothing is carried
  // from the window before, so that windows are matched on any thread with the same result.
  void CodeWindow(std::uint64_t base, std::uint32_t count) {
    const std::uint8_t* data = window_.data();
    operations_.clear();
    added_.clear();
    displacement_ = 0;
    lastEnd_ = 0;
    haveDisplacement_ = false;
    std::uint32_t pos = 0;
    std::uint32_t pending = 0;  // start of the bytes not yet coded
    std::uint64_t hash = 0;
    bool hashValid = false;
    while (pos < count) {
      Match best;
      ConsiderCheap(base, pos, pending, count, best);
      if (pos + fingerprintBytes <= count) {
        hash = hashValid ? rolling_.Roll(hash, data[pos - 1], data[pos + fingerprintBytes - 1]) : Rolling::Of(data + pos);
        hashValid = true;
        ConsiderIndexed(hash, pos, pending, count, best);
      }
      if (best.Length() < (IsCheap(base, best) ? shortestRepeat : fingerprintBytes)) {
        ++pos;
        continue;
      }
      // A short match may hide the start of a long one a few bytes on: it would cost an
      // instruction and cut the long one short.
      if (best.Length() < lazyLimit) {
        for (std::uint32_t q = pos + 1; q <= pos + lazyProbes && q + fingerprintBytes <= count; ++q) {
          ConsiderCheap(base, q, pending, count, best);
          ConsiderIndexed(Rolling::Of(data + q), q, pending, count, best);
        }
      }
      Emit(Kind::fresh, pending, best.start - pending, 0);
      Emit(Kind::copy, best.start, best.Length(), best.source);
      displacement_ = static_cast<std::int64_t>(best.source) - static_cast<std::int64_t>(base + best.start);
      haveDisplacement_ = true;
      pos = best.end;
      lastEnd_ = best.source + best.Length();
      // Past the exact match, bytes that mostly agree with the old ones go as differences.
      std::uint32_t approximate = Approximate(pos, count, lastEnd_);
      if (approximate > 0) {
        // Not where an exact match starts that reaches as far: content copied from elsewhere
        // agrees with the old bytes here in some places by chance only.
        Match exact;
        ConsiderCheap(base, pos, pos, count, exact);
        if (pos + fingerprintBytes <= count) ConsiderIndexed(Rolling::Of(data + pos), pos, pos, count, exact);
        if (exact.Length() >= std::min(approximate, fingerprintBytes)) approximate = 0;
      }
      if (approximate > 0) {
        for (std::uint32_t i = 0; i < approximate; ++i)
          added_.push_back(static_cast<std::uint8_t>(data[pos + i] - pages_.At(lastEnd_ + i)));
        Emit(Kind::add, pos, approximate, lastEnd_);
        pos += approximate;
        lastEnd_ += approximate;
      }
      pending = pos;
      hashValid = false;
    }
    Emit(Kind::fresh, pending, count - pending, 0);
  }

  // Whether `match` continues the last one at its displacement, or its old bytes follow the last
  // one's (bytes were inserted): such a match costs no offset worth counting.
  bool IsCheap(std::uint64_t base, const Match& match) const {
    return match.source == lastEnd_ ||
           (haveDisplacement_ && static_cast<std::int64_t>(match.source) ==
                                     static_cast<std::int64_t>(base + match.start) + displacement_);
  }

  // The two cheap candidates at new position `pos`.
  void ConsiderCheap(std::uint64_t base, std::uint32_t pos, std::uint32_t pending, std::uint32_t count, Match& best) {
    if (haveDisplacement_) {
      const std::int64_t source = static_cast<std::int64_t>(base + pos) + displacement_;
      if (source >= 0) Consider(static_cast<std::uint64_t>(source), pos, pending, count, best);
    }
    Consider(lastEnd_, pos, pending, count, best);
  }

  void ConsiderIndexed(std::uint64_t hash, std::uint32_t pos, std::uint32_t pending, std::uint32_t count, Match& best) {
    std::uint64_t positions[OldIndex::ways];
    index_.Find(hash, positions);
    for (std::uint64_t source : positions) Consider(source, pos, pending, count, best);
  }

  // Extends a match of new position `pos` with old position `source` both ways (backward no
  // further than `pending`), keeping it if it is longer than the best so far, or as long and
  // nearer to where the last one ended (its offset is shorter).
  void Consider(std::uint64_t source, std::uint32_t pos, std::uint32_t pending, std::uint32_t count, Match& best) {
    const std::uint8_t* data = window_.data();
    const std::uint64_t oldSize = pages_.Size();
    if (source >= oldSize) return;
    std::uint32_t end = pos;
    while (end < count && source + (end - pos) < oldSize && data[end] == pages_.At(source + (end - pos))) ++end;
    if (end == pos) return;
    std::uint32_t start = pos;
    while (start > pending && source - (pos - start) > 0 && data[start - 1] == pages_.At(source - (pos - start) - 1))
      --start;
    const Match match{source - (pos - start), start, end};
    if (match.Length() > best.Length() || (match.Length() == best.Length() && Distance(match) < Distance(best)))
      best = match;
  }

  std::uint64_t Distance(const Match& match) const {
    return match.source > lastEnd_ ? match.source - lastEnd_ : lastEnd_ - match.source;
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
      score += same ? 1 : -2;
      if (score > bestScore) {
        bestScore = score;
        best = i + 1;
      }
    }
    return best;
  }

  void Emit(Kind kind, std::uint32_t start, std::uint32_t length, std::uint64_t source) {
    if (length > 0) operations_.push_back({kind, start, length, source});
  }

  const OldIndex& index_;
  const Rolling& rolling_;
  OldPages pages_;
  std::vector<std::uint8_t> window_;
  std::vector<Operation> operations_;
  std::vector<std::uint8_t> added_;
  std::int64_t displacement_ = 0;
  std::uint64_t lastEnd_ = 0;  // old position after the last copy or add
  bool haveDisplacement_ = false;
};

class Encoder {
 public:
  Encoder(PositionalFile& oldFile, PositionalFile& newFile, DeltaSink& sink, const EncodeSettings& settings)
      : oldFile_(oldFile), newFile_(newFile), sink_(sink), settings_(settings), blocks_(sink, crc_) {}

  EncodeStatus Run(std::uint64_t* deltaSize) {
    const std::uint64_t budget = std::max<std::uint64_t>(settings_.memoryBudget, 64u << 20);
    Header header;
    header.oldSize = oldFile_.Size();
    header.newSize = newFile_.Size();
    // Windows are matched side by side, each thread with its window and its view of the old
    // file in the half of the budget that the index leaves; at least 16 MiB of view each.
    const std::uint64_t windows = (header.newSize + windowBytes - 1) / windowBytes;
    std::uint64_t threads = std::max(1u, std::min(settings_.threads, 64u));
    threads = std::min(threads, std::max<std::uint64_t>(1, windows));
    while (threads > 1 && (budget / 2) / threads < 3 * windowBytes + (16u << 20)) --threads;
    index_.Setup(header.oldSize, budget / 2);
    const std::uint64_t view = (budget / 2) / threads - 2 * windowBytes;
    for (std::uint64_t t = 0; t < threads; ++t) {
      matchers_.push_back(std::make_unique<WindowMatcher>(index_, rolling_));
      matchers_.back()->Setup(oldFile_, reading_, view);
    }
    if (!IndexOld(header.oldCrc)) return EncodeStatus::oldUnreadable;

    std::uint8_t bytes[headerBytes];
    StoreHeader(header, bytes);
    if (!sink_.Write(bytes, headerBytes)) return EncodeStatus::writeFailed;

    // Rounds of one window per thread; the instructions are written in the windows' order.
    for (std::uint64_t at = 0; at < header.newSize;) {
      std::uint64_t starts[64];
      std::uint32_t counts[64];
      std::size_t round = 0;
      for (; round < matchers_.size() && at < header.newSize; ++round) {
        counts[round] = static_cast<std::uint32_t>(std::min<std::uint64_t>(windowBytes, header.newSize - at));
        starts[round] = at;
        std::vector<std::uint8_t>& window = matchers_[round]->Window();
        window.resize(counts[round]);
        if (!newFile_.ReadAt(at, window.data(), counts[round])) return EncodeStatus::newUnreadable;
        at += counts[round];
      }
      std::vector<std::thread> helpers;
      for (std::size_t w = 1; w < round; ++w) {
#if defined(__cpp_exceptions)
        try {
          helpers.emplace_back(&WindowMatcher::CodeWindow, matchers_[w].get(), starts[w], counts[w]);
        } catch (const std::system_error&) {
          matchers_[w]->CodeWindow(starts[w], counts[w]);  // no thread to be had: here, the same result
        }
#else
        // Built without exceptions (the installer's copy, which makes no deltas): one thread.
        matchers_[w]->CodeWindow(starts[w], counts[w]);
#endif
      }
      matchers_[0]->CodeWindow(starts[0], counts[0]);
      for (std::thread& helper : helpers) helper.join();
      for (std::size_t w = 0; w < round; ++w) {
        if (!matchers_[w]->Good()) return EncodeStatus::oldUnreadable;
        if (!Write(*matchers_[w])) return EncodeStatus::writeFailed;
        if (settings_.progress && !settings_.progress(starts[w] + counts[w], header.newSize)) return EncodeStatus::stopped;
      }
    }
    if (!blocks_.Flush()) return EncodeStatus::writeFailed;

    header.streamSize = blocks_.Written();
    StoreHeader(header, bytes);
    header.checkValue = ~MorvinCL::CRC32Context::Advance(crc_, bytes, headerBytes - 4);
    StoreHeader(header, bytes);
    if (!sink_.WriteAt(0, bytes, headerBytes)) return EncodeStatus::writeFailed;
    if (deltaSize != nullptr) *deltaSize = headerBytes + header.streamSize;
    return EncodeStatus::ok;
  }

 private:
  // Writes the instructions that `matcher` found for its window.
  bool Write(const WindowMatcher& matcher) {
    const std::uint8_t* window = matcher.Window().data();
    const std::uint8_t* added = matcher.Added().data();
    for (const Operation& op : matcher.Operations()) {
      bool written = true;
      if (op.kind == Kind::fresh) {
        written = blocks_.Fresh(window + op.start, op.length);
      } else {
        written = blocks_.Copy(op.kind, op.length, op.source, op.kind == Kind::add ? added : nullptr);
        if (op.kind == Kind::add) added += op.length;
      }
      if (!written) return false;
    }
    return true;
  }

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

  PositionalFile& oldFile_;
  PositionalFile& newFile_;
  DeltaSink& sink_;
  const EncodeSettings& settings_;
  std::uint32_t crc_ = 0xFFFFFFFFu;
  BlockWriter blocks_;
  OldIndex index_;
  Rolling rolling_;
  std::mutex reading_;
  std::vector<std::unique_ptr<WindowMatcher>> matchers_;
};

}  // namespace

EncodeStatus EncodeDelta(PositionalFile& oldFile, PositionalFile& newFile, DeltaSink& sink,
                         const EncodeSettings& settings, std::uint64_t* deltaSize) {
  Encoder encoder(oldFile, newFile, sink, settings);
  return encoder.Run(deltaSize);
}

}  // namespace delta

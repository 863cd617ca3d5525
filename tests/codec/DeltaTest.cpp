// Deltas made and applied: round trips over pairs of the kinds that patches meet, damaged
// deltas refused cleanly, and the decoder's bounded buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec/delta/DeltaDecoder.h"
#include "codec/delta/DeltaEncoder.h"
#include "codec/delta/DeltaFormat.h"
#include "codec/stream/CRC32.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using delta::DeltaDecoder;

// The standard fixes the output of mt19937, so a seed names the same bytes on every platform and a
// failing case can be repeated.
Bytes Random(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

// Code-like bytes: instructions with 32-bit addresses, so that a shift of the code moves every
// address by the same amount.
Bytes CodeLike(std::size_t size, std::uint32_t shift, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes;
  while (bytes.size() < size) {
    // Addresses run from 0x401000 to 0x410FF0 before the shift. The shift takes no part in the
    // random draws, so two calls with one seed give the same instructions and differ in the
    // address bytes alone: 0x401000 becomes 0x401040 with a shift of 0x40.
    const std::uint32_t address = 0x401000 + (random() % 4096) * 16 + shift;
    const std::uint8_t opcode = static_cast<std::uint8_t>(0xE8 + random() % 3);
    bytes.push_back(opcode);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    for (std::uint32_t i = random() % 6; i > 0; --i) bytes.push_back(static_cast<std::uint8_t>(random() % 8));
  }
  // An instruction adds 5 to 10 bytes, so the loop can overshoot by up to 9. Cutting back to the
  // size may leave the last instruction incomplete.
  bytes.resize(size);
  return bytes;
}

Bytes Encode(const Bytes& oldBytes, const Bytes& newBytes, const delta::EncodeSettings& settings = {}) {
  delta::MemoryPositionalFile oldFile(oldBytes), newFile(newBytes);
  delta::MemoryDeltaSink sink;
  std::uint64_t size = 0;
  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns bytes. A failed encode is reported here and the sink's content is still
  // returned.
  EXPECT_EQ(delta::EncodeDelta(oldFile, newFile, sink, settings, &size), delta::EncodeStatus::ok);
  EXPECT_EQ(size, sink.Bytes().size());
  return sink.Bytes();
}

// Applies `deltaBytes` to `oldBytes`, reading in pieces of `piece` bytes.
DeltaDecoder::Status Apply(const Bytes& deltaBytes, const Bytes& oldBytes, Bytes& out, std::uint32_t piece = 65536) {
  delta::MemoryDeltaSource source(deltaBytes);
  delta::MemoryPositionalFile oldFile(oldBytes);
  DeltaDecoder decoder;
  // Cleared before opening, so a delta refused at Open leaves no bytes of an earlier run in the
  // caller's buffer.
  out.clear();
  // A fault found while opening ends here, and the status tells the caller which one. Read returns
  // 0 both at the end and on a fault, so the status is also what separates the two after the loop.
  if (!decoder.Open(&source, &oldFile)) return decoder.GetStatus();
  Bytes buffer(piece);
  while (std::uint32_t n = decoder.Read(buffer.data(), piece)) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  // Holds for damaged deltas as well: whatever goes wrong, no more bytes may come out than the
  // header announced.
  EXPECT_LE(out.size(), decoder.GetHeader().newSize);
  return decoder.GetStatus();
}

struct Pair {
  std::string name;
  Bytes oldBytes, newBytes;
};

std::vector<Pair> Pairs() {
  const Bytes text = Random(300000, 1);
  std::vector<Pair> pairs;
  pairs.push_back({"bothEmpty", {}, {}});
  pairs.push_back({"emptyOld", {}, Random(5000, 2)});
  pairs.push_back({"emptyNew", Random(5000, 3), {}});
  pairs.push_back({"identical", text, text});
  Bytes inserted = text;
  inserted.insert(inserted.begin() + 1000, 700, 'x');
  // This position counts in the already lengthened text. The 3000 bytes repeat the very start of
  // the old file, so the best source for them lies far behind the current place, unlike the run of
  // 'x', which the old file does not offer. The result is 303700 bytes.
  inserted.insert(inserted.begin() + 200000, text.begin(), text.begin() + 3000);
  pairs.push_back({"insertions", text, inserted});
  Bytes deleted = text;
  deleted.erase(deleted.begin() + 5000, deleted.begin() + 9000);
  // Position 150000 of the shortened text is 154000 of the old file, since 4000 bytes before it
  // are gone. 295900 bytes remain.
  deleted.erase(deleted.begin() + 150000, deleted.begin() + 150100);
  pairs.push_back({"deletions", text, deleted});
  // The same seed on both sides keeps the instructions aligned. Only the addresses move, by 0x40,
  // which suits instructions that add a difference to old bytes better than plain copies.
  pairs.push_back({"shiftedCode", CodeLike(400000, 0, 4), CodeLike(400000, 0x40, 4)});
  pairs.push_back({"reversed", text, Bytes(text.rbegin(), text.rend())});
  pairs.push_back({"unrelated", Random(20000, 5), Random(30000, 6)});
  pairs.push_back({"oneByte", {7}, {8}});
  // Larger than a window and a block's sub-stream, with edits scattered across them.
  Bytes big = Random((9u << 20) + 123, 7);
  Bytes edited = big;
  std::mt19937 random(8);
  // XOR with a nonzero value always changes the byte, where a random replacement could repeat it.
  // A position drawn twice returns to its old value.
  for (int i = 0; i < 400; ++i) edited[random() % edited.size()] ^= 0x5A;
  // Inserted after the scattered edits, so everything from 4 MiB on is shifted by 5000 bytes
  // against the old file.
  edited.insert(edited.begin() + (4u << 20), 5000, 0);
  pairs.push_back({"acrossBlocks", big, edited});
  // With no old file to copy from, over 8 MiB has to travel as new bytes, which fills one
  // sub-stream beyond a single block.
  pairs.push_back({"freshAcrossBlocks", {}, Random((8u << 20) + 77, 9)});
  return pairs;
}

TEST(DeltaTest, RoundTripsOverPairsOfEveryKind) {
  for (const Pair& pair : Pairs()) {
    SCOPED_TRACE(pair.name);
    const Bytes deltaBytes = Encode(pair.oldBytes, pair.newBytes);
    Bytes out;
    ASSERT_EQ(Apply(deltaBytes, pair.oldBytes, out, 1000), DeltaDecoder::Status::ended);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of both vectors.
    EXPECT_TRUE(out == pair.newBytes);
    // Proved intact without the old file.
    delta::MemoryDeltaSource source(deltaBytes);
    DeltaDecoder checker;
    ASSERT_TRUE(checker.Open(&source, nullptr));
    EXPECT_TRUE(checker.Check());
  }
}

}  // namespace

TEST(DeltaTest, TheDeltaIsTheSameWhateverTheThreads) {
  // Several windows, edits in each and content moved between them.
  const Bytes oldBytes = Random((9u << 20) + 999, 16);
  Bytes newBytes = oldBytes;
  std::mt19937 random(17);
  for (int i = 0; i < 200; ++i) newBytes[random() % newBytes.size()] = static_cast<std::uint8_t>(random());
  // Puts 69900 bytes from near the old start at 6 MiB, content that moved a long way. The erase
  // that follows lies before it, so this part ends up 5000 bytes earlier and all later positions
  // shift with it.
  newBytes.insert(newBytes.begin() + (6u << 20), oldBytes.begin() + 100, oldBytes.begin() + 70000);
  newBytes.erase(newBytes.begin() + (2u << 20), newBytes.begin() + (2u << 20) + 5000);
  delta::EncodeSettings settings;
  // Set once for the baseline and the threaded runs alike, so that the thread count is the one
  // encoder setting that varies.
  settings.memoryBudget = 256u << 20;
  const Bytes one = Encode(oldBytes, newBytes, settings);
  for (unsigned threads : {2u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    settings.threads = threads;
    std::uint64_t reported = 0;
    // The callback refers to this round's counter, and the next round replaces it before encoding
    // again. Counting without a lock is sound because the calls come from the calling thread.
    settings.progress = [&](std::uint64_t done, std::uint64_t total) {
      EXPECT_GT(done, reported);  // in order, from the calling thread
      EXPECT_EQ(total, newBytes.size());
      reported = done;
      return true;
    };
    EXPECT_TRUE(Encode(oldBytes, newBytes, settings) == one);
    // The last report must reach the full size, so a caller's progress display ends complete.
    EXPECT_EQ(reported, newBytes.size());
  }
  Bytes out;
  // Applying the baseline is enough, since the other deltas were found equal to it byte for byte.
  ASSERT_EQ(Apply(one, oldBytes, out), DeltaDecoder::Status::ended);
  EXPECT_TRUE(out == newBytes);
}

namespace {

// A delta made by hand from its sub-streams (stored), with a matching check value, so that
// only the instructions themselves are wrong.
struct Instructions {
  Bytes streams[delta::streamCount];
  void Command(delta::Kind kind, std::uint64_t length, std::uint8_t slot = 0) {
    // The kind takes the low two bits and the slot starts at bit 2, so slot 2 adds 8 to the byte.
    // Slots above 3 still fit the byte, which lets a case write one that the decoder must refuse.
    streams[delta::kindStream].push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) | slot << 2));
    // Only the kind and the length are written. A case adds offsets and data bytes itself, and by
    // leaving them out or adding too many it makes the damage it wants to test.
    Varint(delta::lengthStream, length);
  }
  void Varint(std::uint32_t stream, std::uint64_t value) {
    std::uint8_t bytes[delta::maximumVarintBytes];
    const std::uint32_t n = delta::PutVarint(value, bytes);
    streams[stream].insert(streams[stream].end(), bytes, bytes + n);
  }
};

Bytes Build(std::uint64_t oldSize, std::uint64_t newSize, const Instructions& instructions) {
  // Room for the block header comes first and is filled in at the end, when the sizes of the
  // sub-streams are known. The sub-streams follow it in index order.
  Bytes stream(delta::blockHeaderBytes);
  delta::StreamInfo info[delta::streamCount];
  for (std::uint32_t s = 0; s < delta::streamCount; ++s) {
    // Equal plain and coded sizes go with bytes that are placed in the block as they are, without
    // an encoder.
    info[s].plainSize = info[s].codedSize = static_cast<std::uint32_t>(instructions.streams[s].size());
    stream.insert(stream.end(), instructions.streams[s].begin(), instructions.streams[s].end());
  }
  // The pointer is taken after the last insertion, because growing the vector may move its
  // storage.
  delta::StoreBlockHeader(info, stream.data());
  delta::Header header;
  header.oldSize = oldSize;
  header.newSize = newSize;
  header.streamSize = stream.size();
  Bytes bytes(delta::headerBytes);
  // The header is stored twice. This first pass lays out the fields that the check value covers,
  // and the second writes the check value itself into the last four bytes.
  delta::StoreHeader(header, bytes.data());
  // The check runs over the stream first and then over the header without its last four bytes.
  // Feeding one result into the next call treats both ranges as one, and the complement at the end
  // completes the CRC-32.
  header.checkValue = ~MorvinCL::CRC32Context::Advance(MorvinCL::CRC32Context::Advance(0xFFFFFFFFu, stream.data(), stream.size()),
                                                     bytes.data(), delta::headerBytes - 4);
  delta::StoreHeader(header, bytes.data());
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  return bytes;
}

// An old file that refuses, and counts, every read outside its size.
class GuardedFile : public delta::MemoryPositionalFile {
 public:
  using MemoryPositionalFile::MemoryPositionalFile;
  bool ReadAt(std::uint64_t position, void* buffer, std::uint32_t count) override {
    // Testing the position first keeps the subtraction from wrapping, and avoids a sum that could
    // overflow. With 1000 bytes, a read of 30 at 980 counts as outside, since only 20 remain.
    if (position > Size() || count > Size() - position) ++outside;
    ++reads;
    return MemoryPositionalFile::ReadAt(position, buffer, count);
  }
  int outside = 0;
  int reads = 0;
};

}  // namespace

TEST(DeltaTest, HandBuiltInstructionsOutsideEitherFileAreRefusedBeforeAnyRead) {
  const Bytes oldBytes = Random(1000, 11);
  // The new size goes into the header as given, independent of what the instructions produce, so
  // that a case can make the two disagree.
  struct Case {
    const char* name;
    std::uint64_t newSize;
    std::function<void(Instructions&)> make;
    DeltaDecoder::Status expected;
  };
  using K = delta::Kind;
  // The old file has 1000 bytes. In "valid" the copy of 20 at 980 ends exactly there. In
  // "inStepPastOldEnd" a copy ends at 995, five new bytes move the base to 1000, and the next copy
  // runs over. In "copiesBackToAnEarlierEnd" the ends are 110 and then 620, so slot 2 leads back
  // to 110. In "slotBasePastOldEnd" slot 2 holds 995, and 10 bytes from 996 would end at 1006.
  const Case cases[] = {
      {"valid", 30, [](Instructions& i) { i.Command(K::copy, 20); i.Varint(2, delta::ZigZag(980)); i.Command(K::fresh, 10); i.streams[4].assign(10, 'n'); }, DeltaDecoder::Status::ended},
      {"copyPastOldEnd", 30, [](Instructions& i) { i.Command(K::copy, 30); i.Varint(2, delta::ZigZag(980)); }, DeltaDecoder::Status::damaged},
      {"copyBeforeOldStart", 10, [](Instructions& i) { i.Command(K::copy, 10); i.Varint(2, delta::ZigZag(-1)); }, DeltaDecoder::Status::damaged},
      {"addPastOldEnd", 30, [](Instructions& i) { i.Command(K::add, 30); i.Varint(2, delta::ZigZag(990)); i.streams[3].assign(30, 0); }, DeltaDecoder::Status::damaged},
      {"lengthPastNewSize", 10, [](Instructions& i) { i.Command(K::fresh, 11); i.streams[4].assign(11, 'n'); }, DeltaDecoder::Status::damaged},
      {"fewerThanNewSize", 10, [](Instructions& i) { i.Command(K::fresh, 9); i.streams[4].assign(9, 'n'); }, DeltaDecoder::Status::damaged},
      {"freshBeyondItsStream", 10, [](Instructions& i) { i.Command(K::fresh, 10); i.streams[4].assign(9, 'n'); }, DeltaDecoder::Status::damaged},
      {"addedBeyondItsStream", 10, [](Instructions& i) { i.Command(K::add, 10); i.Varint(2, 0); i.streams[3].assign(9, 0); }, DeltaDecoder::Status::damaged},
      {"unknownKind", 10, [](Instructions& i) { i.streams[0].push_back(3); i.Varint(1, 10); }, DeltaDecoder::Status::damaged},
      {"slotBeyondRecentEnds", 10, [](Instructions& i) { i.Command(K::copy, 10, 4); i.Varint(2, 0); }, DeltaDecoder::Status::damaged},
      {"freshWithASlot", 10, [](Instructions& i) { i.Command(K::fresh, 10, 1); i.streams[4].assign(10, 'n'); }, DeltaDecoder::Status::damaged},
      // The bases: slot 0 goes on in step past new bytes, slots 1 to 3 are the last copies' ends.
      {"inStepPastNewBytes", 25, [](Instructions& i) { i.Command(K::copy, 10); i.Command(K::fresh, 5); i.streams[4].assign(5, 'n'); i.Command(K::copy, 10); i.Varint(2, 0); i.Varint(2, 0); }, DeltaDecoder::Status::ended},
      {"inStepPastOldEnd", 25, [](Instructions& i) { i.Command(K::copy, 10); i.Varint(2, delta::ZigZag(985)); i.Command(K::fresh, 5); i.streams[4].assign(5, 'n'); i.Command(K::copy, 10); i.Varint(2, 0); }, DeltaDecoder::Status::damaged},
      {"copiesBackToAnEarlierEnd", 30, [](Instructions& i) { i.Command(K::copy, 10); i.Varint(2, delta::ZigZag(100)); i.Command(K::copy, 10); i.Varint(2, delta::ZigZag(500)); i.Command(K::copy, 10, 2); i.Varint(2, 0); }, DeltaDecoder::Status::ended},
      {"slotBaseBeforeOldStart", 20, [](Instructions& i) { i.Command(K::copy, 10); i.Varint(2, delta::ZigZag(500)); i.Command(K::copy, 10, 2); i.Varint(2, delta::ZigZag(-1)); }, DeltaDecoder::Status::damaged},
      {"slotBasePastOldEnd", 30, [](Instructions& i) { i.Command(K::copy, 10); i.Varint(2, delta::ZigZag(985)); i.Command(K::copy, 10); i.Varint(2, delta::ZigZag(-995)); i.Command(K::copy, 10, 2); i.Varint(2, delta::ZigZag(1)); }, DeltaDecoder::Status::damaged},
      {"forwardBeyondAnyOldSize", 10, [](Instructions& i) { i.Command(K::copy, 10); i.Varint(2, delta::ZigZag(INT64_MAX)); }, DeltaDecoder::Status::damaged},
      {"zeroLength", 10, [](Instructions& i) { i.Command(K::fresh, 0); i.Command(K::fresh, 10); i.streams[4].assign(10, 'n'); }, DeltaDecoder::Status::damaged},
      {"offsetMissing", 10, [](Instructions& i) { i.Command(K::copy, 10); }, DeltaDecoder::Status::damaged},
      {"lengthMissing", 10, [](Instructions& i) { i.streams[0].push_back(2); i.streams[4].assign(10, 'n'); }, DeltaDecoder::Status::damaged},
      {"bytesLeftInAStream", 10, [](Instructions& i) { i.Command(K::fresh, 10); i.streams[4].assign(11, 'n'); }, DeltaDecoder::Status::damaged},
      {"varintTooLong", 10, [](Instructions& i) { i.streams[0].push_back(2); i.streams[1].assign(11, 0x80); }, DeltaDecoder::Status::damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Instructions instructions;
    c.make(instructions);
    const Bytes deltaBytes = Build(oldBytes.size(), c.newSize, instructions);
    delta::MemoryDeltaSource source(deltaBytes);
    GuardedFile oldFile(oldBytes);
    DeltaDecoder decoder;
    // Opening must succeed in each case, because Build writes a consistent header and check value.
    // The instructions are judged while reading.
    ASSERT_TRUE(decoder.Open(&source, &oldFile));
    Bytes out(64);
    // The loop below reads 7 bytes at a time, so instructions of 10 or more are split between
    // calls and the decoder has to carry its place from one to the next.
    std::size_t delivered = 0;
    while (std::uint32_t n = decoder.Read(out.data(), 7)) delivered += n;
    EXPECT_EQ(decoder.GetStatus(), c.expected);
    EXPECT_LE(delivered, c.newSize);
    // The point of the test: a wrong range must be found from the instruction itself, before the
    // old file is asked for it.
    EXPECT_EQ(oldFile.outside, 0);
    // The first run has consumed its source, so the check gets a fresh one. It must agree with
    // applying, as the old size in the header is enough to judge the ranges without the old file.
    delta::MemoryDeltaSource again(deltaBytes);
    DeltaDecoder checker;
    ASSERT_TRUE(checker.Open(&again, nullptr));
    EXPECT_EQ(checker.Check(), c.expected == DeltaDecoder::Status::ended);
  }
}

TEST(DeltaTest, EveryDamagedHeaderFieldAndEveryCutIsRefused) {
  const Bytes oldBytes = CodeLike(100000, 0, 12);
  // The same seed with a shift of 8 gives a pair with real differences, so the delta being damaged
  // holds more than one plain copy.
  const Bytes newBytes = CodeLike(100000, 8, 12);
  const Bytes deltaBytes = Encode(oldBytes, newBytes);
  struct Field {
    const char* name;
    std::size_t offset;
    DeltaDecoder::Status applied;  // against the old file
  };
  // The statuses differ by what notices the change first. A changed old size no longer fits the
  // given file, while a changed old CRC is caught by the check over the header.
  const Field fields[] = {
      {"magic", 0, DeltaDecoder::Status::notDelta},
      {"version", 4, DeltaDecoder::Status::unknownVersion},
      {"flags", 5, DeltaDecoder::Status::unknownVersion},
      {"reserved", 6, DeltaDecoder::Status::damaged},
      {"oldSize", 8, DeltaDecoder::Status::wrongOldFile},
      {"oldCrc", 16, DeltaDecoder::Status::checkFailed},
      {"newSize", 21, DeltaDecoder::Status::damaged},
      {"streamSize", 28, DeltaDecoder::Status::damaged},
      {"checkValue", 36, DeltaDecoder::Status::checkFailed},
  };
  for (const Field& field : fields) {
    SCOPED_TRACE(field.name);
    Bytes damaged = deltaBytes;
    damaged[field.offset] ^= 0x01;
    Bytes out;
    EXPECT_EQ(Apply(damaged, oldBytes, out), field.applied);
    delta::MemoryDeltaSource source(damaged);
    DeltaDecoder checker;
    // Without the old file it is enough that one of the two steps refuses. Check is not called
    // when Open has already failed.
    EXPECT_FALSE(checker.Open(&source, nullptr) && checker.Check());
  }
  // The header is 40 bytes, its check value being the last four at offset 36. The cuts leave
  // nothing, a header one byte short, the header alone, a little of the stream, half, and all but
  // the last byte.
  for (std::size_t cut : {std::size_t{0}, std::size_t{39}, std::size_t{40}, std::size_t{75}, deltaBytes.size() / 2,
                          deltaBytes.size() - 1}) {
    SCOPED_TRACE(cut);
    Bytes out;
    const DeltaDecoder::Status status = Apply(Bytes(deltaBytes.begin(), deltaBytes.begin() + cut), oldBytes, out);
    EXPECT_TRUE(status == DeltaDecoder::Status::truncated || status == DeltaDecoder::Status::damaged) << int(status);
  }
}

TEST(DeltaTest, ScatteredCopiesReadTheOldFileInFewLargeReads) {
  // Thousands of short copies: served from cached blocks of the old file, not a read each.
  const Bytes oldBytes = Random(3u << 20, 14);
  Bytes newBytes = oldBytes;
  std::mt19937 random(15);
  // Changed bytes about 1 KiB apart on average break the file into thousands of short pieces,
  // which would cost a read each if nothing were cached.
  for (int i = 0; i < 3000; ++i) newBytes[random() % newBytes.size()] = static_cast<std::uint8_t>(random());
  const Bytes deltaBytes = Encode(oldBytes, newBytes);
  delta::MemoryDeltaSource source(deltaBytes);
  GuardedFile oldFile(oldBytes);
  DeltaDecoder decoder;
  ASSERT_TRUE(decoder.Open(&source, &oldFile));
  Bytes out, buffer(1000);
  while (std::uint32_t n = decoder.Read(buffer.data(), 1000)) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  EXPECT_EQ(decoder.GetStatus(), DeltaDecoder::Status::ended);
  EXPECT_TRUE(out == newBytes);
  EXPECT_EQ(oldFile.outside, 0);
  // 3 MiB divided by 256 KiB is 12 blocks, so the limit leaves four reads to spare.
  EXPECT_LE(oldFile.reads, 16);  // each 256 KiB block of the 3 MiB file once
}

namespace {

// A gigabyte that exists only as a formula of its positions.
class Formula : public delta::PositionalFile {
 public:
  explicit Formula(std::uint64_t size) : size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t position, void* buffer, std::uint32_t count) override {
    // Fills the buffer with the number of the mebibyte where the read starts, so nothing of the
    // gigabyte is held in memory. The test using it counts bytes and does not compare them.
    std::memset(buffer, static_cast<int>(position >> 20), count);
    return position <= size_ && count <= size_ - position;
  }

 private:
  std::uint64_t size_;
};

}  // namespace

TEST(DeltaTest, DecoderBuffersStayBoundedWhateverTheFileSizes) {
  // A gigabyte copied whole, then new bytes: the buffers hold the instructions only.
  constexpr std::uint64_t gigabyte = 1ull << 30;
  Instructions instructions;
  // One command covers the whole gigabyte, so the delta stays tiny while the output is huge. Any
  // buffer sized by the file or by the length of an instruction would break the limit below.
  instructions.Command(delta::Kind::copy, gigabyte);
  instructions.Varint(delta::offsetStream, 0);
  instructions.Command(delta::Kind::fresh, 3);
  instructions.streams[delta::newStream] = {'e', 'n', 'd'};
  const Bytes deltaBytes = Build(gigabyte, gigabyte + 3, instructions);
  delta::MemoryDeltaSource source(deltaBytes);
  Formula oldFile(gigabyte);
  DeltaDecoder decoder;
  ASSERT_TRUE(decoder.Open(&source, &oldFile));
  Bytes buffer(1 << 20);
  std::uint64_t delivered = 0;
  while (std::uint32_t n = decoder.Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()))) delivered += n;
  EXPECT_EQ(decoder.GetStatus(), DeltaDecoder::Status::ended);
  EXPECT_EQ(delivered, gigabyte + 3);
  EXPECT_LT(decoder.BufferBytes(), 1024u);

  // Blocks of the largest sub-streams: the buffers reach the format's bound and no further.
  const Bytes fresh = Random((17u << 20) + 5, 13);
  const Bytes big = Encode({}, fresh);
  Bytes out;
  delta::MemoryDeltaSource bigSource(big);
  delta::MemoryPositionalFile none(Bytes{});
  DeltaDecoder bigDecoder;
  ASSERT_TRUE(bigDecoder.Open(&bigSource, &none));
  while (std::uint32_t n = bigDecoder.Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()))) delivered += n;
  EXPECT_EQ(bigDecoder.GetStatus(), DeltaDecoder::Status::ended);
  // The lower bound shows that a sub-stream of the largest size was really held, so the upper
  // bound is tested where it matters. The fixed 48 MiB then keeps the promised maximum itself from
  // growing unnoticed.
  EXPECT_GE(bigDecoder.BufferBytes(), delta::maximumStreamBytes);
  EXPECT_LE(bigDecoder.BufferBytes(), DeltaDecoder::MostBufferBytes());
  EXPECT_LE(DeltaDecoder::MostBufferBytes(), 48u << 20);
}

// Real pairs (QAR_DELTA_PAIRS names a folder of NAME.old and NAME.new files, as fuzz/make-corpus
// builds them from executables, archives and tars): each rebuilds its new file exactly. With
// QAR_DELTA_SEEDS the deltas become the fuzz target's seeds (old length, old file, delta).
TEST(DeltaSeeds, RealPairsRoundTrip) {
  const char* pairs = std::getenv("QAR_DELTA_PAIRS");
  // Skipping shows in the report that no real pair was tried, where a plain return would count as
  // a pass.
  if (pairs == nullptr) GTEST_SKIP() << "QAR_DELTA_PAIRS names no folder of pairs";
  const char* seeds = std::getenv("QAR_DELTA_SEEDS");
  int tried = 0;
  for (const auto& entry : std::filesystem::directory_iterator(pairs)) {
    if (entry.path().extension() != ".old") continue;
    auto newPath = entry.path();
    newPath.replace_extension(".new");
    SCOPED_TRACE(entry.path().string());
    auto load = [](const std::filesystem::path& path) {
      std::ifstream file(path, std::ios::binary);
      return Bytes(std::istreambuf_iterator<char>(file), {});
    };
    const Bytes oldBytes = load(entry.path()), newBytes = load(newPath);
    const Bytes deltaBytes = Encode(oldBytes, newBytes);
    Bytes out;
    // Stops the test at the first pair that does not decode to its end, before a seed is written
    // from that delta.
    ASSERT_EQ(Apply(deltaBytes, oldBytes, out), DeltaDecoder::Status::ended);
    EXPECT_TRUE(out == newBytes);
    ++tried;
    if (seeds == nullptr) continue;
    std::ofstream seed(std::filesystem::path(seeds) / entry.path().stem(), std::ios::binary);
    const auto n = static_cast<std::uint32_t>(oldBytes.size());
    // The length is written low byte first on any machine: 300000, or 0x493E0, becomes E0 93 04
    // 00. It tells where the old file ends and the delta begins.
    const char length[4] = {char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
    seed.write(length, 4);
    seed.write(reinterpret_cast<const char*>(oldBytes.data()), static_cast<std::streamsize>(oldBytes.size()));
    seed.write(reinterpret_cast<const char*>(deltaBytes.data()), static_cast<std::streamsize>(deltaBytes.size()));
  }
  // A folder without a single pair fails, so a wrong path cannot pass for a successful run.
  EXPECT_GT(tried, 0);
}

/*
 * Rebuilds new content by replaying copy, add and fresh instructions from a delta. Open must come
 * first: it resets the state and takes the header. Read and Check then both run through Produce,
 * which asks NextInstruction for work whenever left_ is 0; that in turn calls LoadBlock when the
 * current block is used up, and Finish at the end of the stream. The cursors at_, the recent old
 * positions and the running check value are shared by these steps. Failures inside the decoder go
 * through Fail, and the status it sets stops the loops.
 */
#include "codec/delta/DeltaDecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "codec/navikn/NAVIKDecodeContext.h"
#include "codec/stream/CRC32.h"

namespace delta {

// A NAVIK-N decode context over one coded sub-stream held in memory.
class DeltaDecoder::NavikNStream : public NAVIKDecodeContext {
 public:
  void Start(const std::uint8_t* data, std::uint32_t bytes) {
    SetSource(static_cast<QARFileObject*>(nullptr));  // forgets the input of the last stream
    data_ = data;
    left_ = bytes;
  }
  // Gives out what is left of the sub-stream, then 0, so the coder cannot read past the coded
  // bytes held in memory.
  std::uint32_t ReadSource(void* buffer, std::uint32_t bytes) override {
    const std::uint32_t n = std::min(bytes, left_);
    if (n > 0) std::memcpy(buffer, data_, n);
    data_ += n;
    left_ -= n;
    return n;
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::uint32_t left_ = 0;
};

namespace {

// Decodes exactly `plain` bytes into `out`. The coder marks no end: damage shows as bytes that
// the instructions refuse or, at the latest, as the check value.
bool DecodeNavikN(NAVIKDecodeContext& decoder, std::uint8_t* out, std::uint32_t plain) {
  // Set up anew for each sub-stream, since one context object serves them all.
  if (decoder.SetupNAVIKN() != resultSuccess) return false;
  std::uint32_t done = 0;
  while (done < plain) {
    const std::uint32_t got = decoder.Decode(out + done, plain - done);
    // No progress before `plain` bytes are out means the coded data is too short or refused;
    // without this exit the loop would not end.
    if (got == 0) return false;
    done += got;
  }
  return !decoder.HasFailed();
}

}  // namespace

// Grows only, and does not keep the old contents. A refused allocation sets the capacity to 0, so
// the next call tries again. For 0 bytes the result may be null without a failure, which is why
// LoadBlock tests the size as well.
std::uint8_t* DeltaDecoder::Buffer::Reserve(std::uint32_t bytes) {
  if (bytes > capacity) {
    memory = HeapBuffer(bytes);
    capacity = memory.get() != nullptr ? bytes : 0;
  }
  return Data();
}

// Defaulted here and not in the header, because the unique_ptr can destroy a NavikNStream only
// where that class is complete.
DeltaDecoder::DeltaDecoder() = default;
DeltaDecoder::~DeltaDecoder() = default;

// Resets all that decoding depends on, so one decoder can serve several deltas in turn; the
// buffers and the NAVIK-N context are kept for reuse.
bool DeltaDecoder::Open(DeltaSource* delta, PositionalFile* oldFile) {
  delta_ = delta;
  old_ = oldFile;
  header_ = Header{};
  status_ = Status::reading;
  streamRead_ = 0;
  produced_ = 0;
  left_ = 0;
  for (std::uint64_t& end : recent_) end = 0;
  freshSince_ = 0;
  for (std::uint32_t s = 0; s < streamCount; ++s) {
    info_[s] = StreamInfo{};
    at_[s] = 0;
  }
  for (std::uint32_t b = 0; b < oldBlockCount; ++b) {
    // Block 0 is a real block, so an empty slot needs a number that no position can give.
    oldBlockOf_[b] = UINT64_MAX;
    oldBlockUsed_[b] = 0;
  }
  std::uint8_t bytes[headerBytes];
  std::uint32_t got = 0;
  while (got < headerBytes) {
    const std::uint32_t n = delta_->Read(bytes + got, headerBytes - got);
    if (n == 0) return Fail(Status::truncated);
    got += n;
  }
  switch (LoadHeader(bytes, header_)) {
    case HeaderStatus::ok: break;
    case HeaderStatus::notDelta: return Fail(Status::notDelta);
    case HeaderStatus::unknownVersion: return Fail(Status::unknownVersion);
    case HeaderStatus::damaged: return Fail(Status::damaged);
  }
  // Kept raw because Finish runs the check value over these bytes after the stream.
  std::memcpy(headerBytes_, bytes, headerBytes);
  crc_ = 0xFFFFFFFFu;
  if (old_ != nullptr && old_->Size() != header_.oldSize) return Fail(Status::wrongOldFile);
  return true;
}

std::uint32_t DeltaDecoder::Read(void* buffer, std::uint32_t bytes) {
  if (old_ == nullptr && status_ == Status::reading) {
    Fail(Status::oldUnreadable);
    return 0;
  }
  return Produce(static_cast<std::uint8_t*>(buffer), bytes);
}

// Produce with a null buffer walks every instruction but neither writes output nor touches the old
// file. Its count is capped at 32 bits, so larger content takes several rounds.
bool DeltaDecoder::Check() {
  while (status_ == Status::reading) Produce(nullptr, UINT32_MAX);
  return status_ == Status::ended;
}

std::uint32_t DeltaDecoder::Produce(std::uint8_t* out, std::uint32_t bytes) {
  std::uint32_t done = 0;
  while (done < bytes && status_ == Status::reading) {
    // False stands for the regular end as well as for a failure; status_ tells them apart.
    if (left_ == 0 && !NextInstruction()) break;
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left_, bytes - done));
    if (kind_ == Kind::fresh) {
      if (out != nullptr) std::memcpy(out + done, streams_[newStream].Data() + at_[newStream], n);
      at_[newStream] += n;
    } else {
      if (out != nullptr && !ReadOld(source_, out + done, n)) break;
      if (kind_ == Kind::add) {
        // The old bytes are already in `out`, and the differences are added modulo 256: old 0xFE
        // plus 0x07 gives 0x05.
        const std::uint8_t* added = streams_[addedStream].Data() + at_[addedStream];
        if (out != nullptr)
          for (std::uint32_t i = 0; i < n; ++i) out[done + i] = static_cast<std::uint8_t>(out[done + i] + added[i]);
        at_[addedStream] += n;
      }
      source_ += n;
    }
    left_ -= n;
    produced_ += n;
    done += n;
  }
  // Runs the closing checks in the same call that delivers the last byte, so the caller sees
  // `ended` without another Read. An instruction beyond the new size is refused here too, as no
  // length is left for it.
  if (status_ == Status::reading && left_ == 0 && produced_ == header_.newSize) NextInstruction();
  return out != nullptr ? done : 0;
}

// Takes the next instruction of the block (loading blocks as they are needed) and proves it
// stays within both files and the streams it draws from; at the end of the stream, finishes.
bool DeltaDecoder::NextInstruction() {
  while (at_[kindStream] == info_[kindStream].plainSize) {
    // A block must be used up evenly: bytes left in another sub-stream when the instructions run
    // out are damage.
    for (std::uint32_t s = 0; s < streamCount; ++s)
      if (at_[s] != info_[s].plainSize) return Fail(Status::damaged);
    if (streamRead_ == header_.streamSize) return Finish();
    if (!LoadBlock()) return false;
  }
  const std::uint8_t code = streams_[kindStream].Data()[at_[kindStream]++];
  // The low two bits are the kind, the rest the base slot: code 6 is kind 2 with slot 1.
  const std::uint32_t slot = code >> 2;
  if ((code & 3) == 3 || slot >= slots) return Fail(Status::damaged);
  kind_ = static_cast<Kind>(code & 3);
  std::uint64_t length;
  const std::uint32_t used =
      GetVarint(streams_[lengthStream].Data() + at_[lengthStream], info_[lengthStream].plainSize - at_[lengthStream], length);
  if (used == 0) return Fail(Status::damaged);
  at_[lengthStream] += used;
  // Compared by subtraction, which cannot wrap as produced_ never passes the new size. A zero
  // length would deliver nothing.
  if (length == 0 || length > header_.newSize - produced_) return Fail(Status::damaged);
  if (kind_ == Kind::fresh) {
    if (slot != 0 || length > info_[newStream].plainSize - at_[newStream]) return Fail(Status::damaged);
    freshSince_ += length;  // stays below the new size, 2^62
  } else {
    std::uint64_t offset;
    const std::uint32_t taken =
        GetVarint(streams_[offsetStream].Data() + at_[offsetStream], info_[offsetStream].plainSize - at_[offsetStream],
                  offset);
    if (taken == 0) return Fail(Status::damaged);
    at_[offsetStream] += taken;
    const std::int64_t difference = UnZigZag(offset);
    // Slot 0 assumes the fresh bytes replaced as many old ones, the others that nothing was
    // replaced. After a copy ending at 1000 and 20 fresh bytes, slot 0 gives 1020 and slot 1 gives
    // 1000.
    const std::uint64_t base = slot == 0 ? recent_[0] + freshSince_ : recent_[slot - 1];
    // base < 2^63 and a forward difference no more than the old size (< 2^62): neither
    // direction wraps once the backward one is bounded.
    if (difference < 0 && static_cast<std::uint64_t>(-(difference + 1)) >= base) return Fail(Status::damaged);
    if (difference > 0 && static_cast<std::uint64_t>(difference) > header_.oldSize) return Fail(Status::damaged);
    // A negative difference is added modulo 2^64, which subtracts: base 1020 with -20 gives 1000.
    source_ = base + static_cast<std::uint64_t>(difference);
    if (source_ > header_.oldSize || length > header_.oldSize - source_) return Fail(Status::damaged);
    if (kind_ == Kind::add && length > info_[addedStream].plainSize - at_[addedStream])
      return Fail(Status::damaged);
    // Must mirror BlockWriter::Copy in the encoder, or later offsets would count from other bases.
    // The history carries on across blocks.
    for (std::uint32_t r = recentEnds - 1; r > 0; --r) recent_[r] = recent_[r - 1];
    recent_[0] = source_ + length;
    freshSince_ = 0;
  }
  left_ = length;
  return true;
}

bool DeltaDecoder::LoadBlock() {
  if (header_.streamSize - streamRead_ < blockHeaderBytes) return Fail(Status::damaged);
  std::uint8_t bytes[blockHeaderBytes];
  if (!ReadDelta(bytes, blockHeaderBytes)) return false;
  // A block without instructions is refused, so after a successful load NextInstruction has a code
  // to read.
  if (!LoadBlockHeader(bytes, info_) || info_[kindStream].plainSize == 0) return Fail(Status::damaged);
  std::uint64_t coded = 0;
  for (const StreamInfo& info : info_) coded += info.codedSize;
  // Checked before any sub-stream is read; the sum is 64 bits wide so that it cannot wrap.
  if (coded > header_.streamSize - streamRead_) return Fail(Status::damaged);
  for (std::uint32_t s = 0; s < streamCount; ++s) {
    at_[s] = 0;
    std::uint8_t* plain = streams_[s].Reserve(info_[s].plainSize);
    if (plain == nullptr && info_[s].plainSize > 0) return Fail(Status::noMemory);
    if (info_[s].method == methodStored) {
      if (!ReadDelta(plain, info_[s].plainSize)) return false;
      continue;
    }
    // One buffer serves all coded sub-streams, as each is decoded fully before the next is read.
    std::uint8_t* codedBytes = coded_.Reserve(info_[s].codedSize);
    if (codedBytes == nullptr && info_[s].codedSize > 0) return Fail(Status::noMemory);
    if (!ReadDelta(codedBytes, info_[s].codedSize)) return false;
    if (!navikN_) navikN_.reset(new NavikNStream);
    navikN_->Start(codedBytes, info_[s].codedSize);
    if (!DecodeNavikN(*navikN_, plain, info_[s].plainSize)) return Fail(Status::damaged);
  }
  return true;
}

bool DeltaDecoder::ReadDelta(void* buffer, std::uint32_t bytes) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  for (std::uint32_t got = 0; got < bytes;) {
    const std::uint32_t n = delta_->Read(out + got, bytes - got);
    if (n == 0) return Fail(Status::truncated);
    got += n;
  }
  // Check value and stream count advance together here, over the bytes as coded, so block data
  // must be read through this method.
  crc_ = MorvinCL::CRC32Context::Advance(crc_, buffer, bytes);
  streamRead_ += bytes;
  return true;
}

// `bytes` of the old file from `position` (within its size, as NextInstruction proved).
bool DeltaDecoder::ReadOld(std::uint64_t position, std::uint8_t* out, std::uint32_t bytes) {
  while (bytes > 0) {
    // Also ends the loop: a request this large needs no cache slot.
    if (bytes >= oldBlockBytes) return old_->ReadAt(position, out, bytes) || Fail(Status::oldUnreadable);
    const std::uint64_t block = position / oldBlockBytes;
    std::uint32_t slot = 0;
    for (std::uint32_t b = 0; b < oldBlockCount; ++b) {
      if (oldBlockOf_[b] == block) {
        slot = b;
        break;
      }
      // Picks the least recently used slot; unused ones count 0 and so go first.
      if (oldBlockUsed_[b] < oldBlockUsed_[slot]) slot = b;
    }
    const std::uint64_t start = block * oldBlockBytes;
    // The last block may be short: with an old size of 300000, block 1 starts at 262144 and holds
    // 37856 bytes.
    const auto held = static_cast<std::uint32_t>(std::min<std::uint64_t>(oldBlockBytes, header_.oldSize - start));
    if (oldBlockOf_[slot] != block) {
      std::uint8_t* memory = oldBlocks_[slot].Reserve(held);
      if (memory == nullptr) return Fail(Status::noMemory);
      // Untagged while it is overwritten, so a failed read leaves no slot claiming a block it does
      // not hold.
      oldBlockOf_[slot] = UINT64_MAX;
      if (!old_->ReadAt(start, memory, held)) return Fail(Status::oldUnreadable);
      oldBlockOf_[slot] = block;
    }
    oldBlockUsed_[slot] = ++oldUses_;
    const auto offset = static_cast<std::uint32_t>(position - start);
    // A request may cross a block border: 1000 bytes from 262000 take 144 from block 0 and 856
    // from block 1.
    const std::uint32_t n = std::min(bytes, held - offset);
    std::memcpy(out, oldBlocks_[slot].Data() + offset, n);
    out += n;
    position += n;
    bytes -= n;
  }
  return true;
}

// Returns false even on success, since there is no further instruction to deliver.
bool DeltaDecoder::Finish() {
  if (produced_ != header_.newSize) return Fail(Status::damaged);
  // The header goes last: the encoder knows its sizes only at the end.
  if (~MorvinCL::CRC32Context::Advance(crc_, headerBytes_, headerBytes - 4) != header_.checkValue)
    return Fail(Status::checkFailed);
  status_ = Status::ended;
  return false;
}

// Returns false so that callers can fail in one statement; clearing left_ drops the rest of the
// current instruction.
bool DeltaDecoder::Fail(Status status) {
  status_ = status;
  left_ = 0;
  return false;
}

const char* DeltaDecoder::Describe(Status status) {
  switch (status) {
    case Status::reading: return "the delta is not read to its end";
    case Status::ended: return "the delta is intact";
    case Status::notDelta: return "the entry holds no delta";
    case Status::unknownVersion: return "the delta has a version this program does not know";
    case Status::damaged: return "the delta is damaged";
    case Status::truncated: return "the delta is cut short";
    case Status::checkFailed: return "the delta's check value does not match";
    case Status::wrongOldFile: return "the installed file is not the one the delta applies to";
    case Status::oldUnreadable: return "the installed file cannot be read";
    case Status::noMemory: return "not enough memory for the delta";
  }
  return "the delta is damaged";
}

// Counts capacities, not the bytes in use, since buffers do not shrink between blocks.
std::size_t DeltaDecoder::BufferBytes() const {
  std::size_t bytes = coded_.capacity;
  for (const Buffer& buffer : streams_) bytes += buffer.capacity;
  for (const Buffer& buffer : oldBlocks_) bytes += buffer.capacity;
  return bytes;
}

std::size_t DeltaDecoder::MostBufferBytes() {
  std::size_t bytes = maximumStreamBytes + std::size_t{oldBlockCount} * oldBlockBytes;  // a coded sub-stream, the cache
  for (std::uint32_t s = 0; s < streamCount; ++s) bytes += StreamLimit(s);
  return bytes;
}

}  // namespace delta

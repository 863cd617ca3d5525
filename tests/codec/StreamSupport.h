#pragma once
// Helpers of the stream-layer tests: streams over byte vectors and whole runs of the stream
// codecs.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/navikn/MGLNAVIKDecodeContext.h"
#include "codec/navikn/MGLNAVIKEncodeContext.h"
#include "codec/stream/SSystem.h"

namespace streamtest {

using Bytes = std::vector<std::uint8_t>;

// Serves `bytes`, at most `piece` bytes per Read when given.
class BytesInput : public SSystem::SInputStream {
 public:
  explicit BytesInput(Bytes bytes, std::uint32_t piece = 0) : bytes_(std::move(bytes)), piece_(piece) {}
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override {
    ++reads;
    std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(bytes, bytes_.size() - at_));
    if (piece_ != 0) n = std::min(n, piece_);
    if (n > 0) std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  std::uint32_t reads = 0;

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
  std::uint32_t piece_;
};

// Collects what is written; accepts at most `limit` bytes in all when given.
class BytesOutput : public SSystem::SOutputStream {
 public:
  explicit BytesOutput(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override {
    ++writes;
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(bytes, limit_ - bytes_.size()));
    const auto* b = static_cast<const std::uint8_t*>(buffer);
    bytes_.insert(bytes_.end(), b, b + n);
    return n;
  }
  const Bytes& Content() const { return bytes_; }
  std::uint32_t writes = 0;

 private:
  Bytes bytes_;
  std::size_t limit_;
};

// Reads `length` bytes from `stream` in requests of `piece` bytes; shorter when it ends first.
inline Bytes ReadAll(SSystem::SInputStream& stream, std::size_t length, std::size_t piece) {
  Bytes out(length);
  std::size_t done = 0;
  while (done < length) {
    const std::size_t ask = std::min(piece, length - done);
    const std::uint32_t got = stream.Read(out.data() + done, static_cast<std::uint32_t>(ask));
    done += got;
    if (got < ask) break;
  }
  out.resize(done);
  return out;
}

// NAVIK-N encoding of `input` through the stream encoder, written in pieces of `piece` bytes.
inline Bytes StreamEncode(const Bytes& input, std::size_t piece = 0,
                          std::uint32_t options = NAVIK::MGLNAVIKNEncodeContext::searchCopies) {
  BytesOutput out;
  NAVIK::MGLEncodeBitStream bits;
  bits.SetSink(&out);
  NAVIK::MGLNAVIKNEncodeContext coder(&bits);
  if (coder.SetupNAVIKNEncode() != resultSuccess) return {};
  coder.SetOptions(options);
  if (piece == 0) piece = std::max<std::size_t>(input.size(), 1);
  for (std::size_t at = 0; at < input.size(); at += piece)
    coder.Write(input.data() + at, static_cast<std::uint32_t>(std::min(piece, input.size() - at)));
  if (coder.Flush() != resultSuccess) return {};
  return out.Content();
}

// Decodes up to `length` bytes of `stream` through the stream decoder in reads of `piece`.
inline Bytes StreamDecode(const Bytes& stream, std::size_t length, std::size_t piece = 16384) {
  BytesInput in(stream);
  NAVIK::MGLDecodeBitStream bits;
  bits.SetSource(&in);
  NAVIK::MGLNAVIKNDecodeContext decoder(&bits);
  if (decoder.SetupNAVIKN() != resultSuccess) return {};
  return ReadAll(decoder, length, piece);
}

}  // namespace streamtest

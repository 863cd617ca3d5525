#pragma once
// The bit writer of the stream codecs: collects bits most significant first into big-endian
// 32-bit words in a 16 KiB buffer and hands full buffers to an output stream.
#include <cstdint>

#include "codec/stream/BitPacker.h"
#include "codec/stream/SSystem.h"
#include "runtime/QARError.h"
#include "runtime/QARObject.h"

namespace NAVIK {

class MGLEncodeBitStream : public QARObject {
  QAR_DECLARE_CLASS()

 public:
  static constexpr std::uint32_t bufferSize = 16384;

  MGLEncodeBitStream();
  ~MGLEncodeBitStream() override;
  MGLEncodeBitStream(const MGLEncodeBitStream&) = delete;
  MGLEncodeBitStream& operator=(const MGLEncodeBitStream&) = delete;

  // The stream that receives the bytes; not owned. A reused writer starts afresh: it forgets
  // the bits it still held and an earlier sink's failure.
  void SetSink(SSystem::SOutputStream* sink) {
    sink_ = sink;
    bits_ = {};
    writePosition_ = 0;
    failed_ = false;
  }

  // Writes the top n bits (1..32) of `value`, bit 31 first. 1 when the sink refused a full
  // buffer (its bytes are lost and the writer remembers the failure).
  QARError PutBits(std::uint32_t n, std::uint32_t value);
  // Writes the bits still held (zero-padded to a word) and hands the buffer to the sink. 1 when
  // the sink accepted fewer bytes, now or at any earlier hand-off.
  QARError FlushBits();

  bool HasFailed() const { return failed_; }

 private:
  // Hands the collected bytes to the sink and empties the buffer; false when the sink took fewer.
  bool HandOff();

  BitPacker bits_;
  std::uint32_t writePosition_ = 0;
  std::uint8_t* buffer_;
  SSystem::SOutputStream* sink_ = nullptr;
  bool failed_ = false;
};

}  // namespace NAVIK

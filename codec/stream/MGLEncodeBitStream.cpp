/*
 * Moves packed bits to the sink: PutBits and FlushBits lend HandOff to the packer for emptying the
 * shared buffer, and failed_ keeps a failure until SetSink clears it.
 */
#include "codec/stream/MGLEncodeBitStream.h"

#include "runtime/QARHeap.h"

namespace NAVIK {

QAR_IMPLEMENT_CLASS(MGLEncodeBitStream, "NAVIK::MGLEncodeBitStream", QARObject)

MGLEncodeBitStream::MGLEncodeBitStream() : buffer_(static_cast<std::uint8_t*>(qar_stub_malloc(bufferSize))) {}

MGLEncodeBitStream::~MGLEncodeBitStream() {
  if (buffer_ != nullptr) qar_stub_free(buffer_);
}

bool MGLEncodeBitStream::HandOff() {
  const std::uint32_t offered = writePosition_;
  // Reset before the write, so packing restarts at the front of the buffer even if the sink
  // refuses these bytes.
  writePosition_ = 0;
  // With nothing collected the hand-off succeeds, even without a sink.
  if (offered == 0) return true;
  if (sink_ != nullptr && sink_->Write(buffer_, offered) >= offered) return true;
  failed_ = true;
  return false;
}

QARError MGLEncodeBitStream::PutBits(std::uint32_t n, std::uint32_t value) {
  if (buffer_ == nullptr) {
    failed_ = true;
    return resultFailure;
  }
  return bits_.PutInto(buffer_, bufferSize, writePosition_, n, value, [this] { return HandOff(); }) ? resultSuccess
                                                                                                  : resultFailure;
}

QARError MGLEncodeBitStream::FlushBits() {
  if (buffer_ == nullptr) return resultFailure;
  // A hand-off that fails sets failed_, which also remembers the earlier ones.
  bits_.FlushInto(buffer_, bufferSize, writePosition_, [this] { return HandOff(); });
  return failed_ ? resultFailure : resultSuccess;
}

}  // namespace NAVIK

/*
 * Passes written bytes to the shared NAVIK-N encoder, whose bits reach the bit writer through the
 * sink; setup comes first and one flush ends the stream.
 */
#include "codec/navikn/MGLNAVIKEncodeContext.h"

namespace NAVIK {

QAR_IMPLEMENT_CLASS(MGLAbstractEncodeContext, "NAVIK::MGLAbstractEncodeContext", SSystem::SOutputStream)
QAR_IMPLEMENT_CLASS(MGLNAVIKEncodeContext, "NAVIK::MGLNAVIKEncodeContext", MGLAbstractEncodeContext)
QAR_IMPLEMENT_CLASS(MGLNAVIKNEncodeContext, "NAVIK::MGLNAVIKNEncodeContext", MGLNAVIKEncodeContext)

QARError MGLNAVIKNEncodeContext::SetupNAVIKNEncode() { return navikn_.Setup() ? resultSuccess : resultFailure; }

std::uint32_t MGLNAVIKNEncodeContext::Write(const void* buffer, std::uint32_t bytes) {
  navikn_.Encode(static_cast<const std::uint8_t*>(buffer), bytes, sink_);
  return bytes;
}

QARError MGLNAVIKNEncodeContext::Flush() {
  // This still puts bits, so it has to precede the flush of the writer's partial word.
  navikn_.Finish(sink_);
  return bits_->FlushBits();
}

}  // namespace NAVIK

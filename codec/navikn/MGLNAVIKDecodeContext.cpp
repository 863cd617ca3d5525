/*
 * Connects the shared NAVIK-N decoder to the bit reader: setup takes the stream's first 32 bits as
 * the code value, and reads then decode through the bit source.
 */
#include "codec/navikn/MGLNAVIKDecodeContext.h"

namespace NAVIK {

QAR_IMPLEMENT_CLASS(MGLAbstractDecodeContext, "NAVIK::MGLAbstractDecodeContext", SSystem::SInputStream)
QAR_IMPLEMENT_CLASS(MGLNAVIKDecodeContext, "NAVIK::MGLNAVIKDecodeContext", MGLAbstractDecodeContext)
QAR_IMPLEMENT_CLASS(MGLNAVIKNDecodeContext, "MGLNAVIKNDecodeContext", MGLNAVIKDecodeContext)

QARError MGLNAVIKNDecodeContext::SetupNAVIKN() {
  // Without this, a repeated setup would inherit the earlier stream's count towards the limit.
  missingBits_ = 0;
  return navikn_.Setup(bits_->GetBits(32)) ? resultSuccess : resultFailure;
}

std::uint32_t MGLNAVIKNDecodeContext::Read(void* buffer, std::uint32_t bytes) {
  return navikn_.Decode(static_cast<std::uint8_t*>(buffer), bytes, source_);
}

}  // namespace NAVIK

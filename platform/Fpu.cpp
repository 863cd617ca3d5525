#include "platform/Fpu.h"

#include <xmmintrin.h>

#include <cfenv>

namespace platform {

void ResetX87() {
  unsigned int sse = _mm_getcsr();
#if defined(FE_PC64_ENV)
  // MinGW's default environment is the C runtime's 53-bit one; this is the processor's own.
  std::fesetenv(FE_PC64_ENV);
#else
  std::fesetenv(FE_DFL_ENV);
#endif
  _mm_setcsr(sse);
}

void SetSseRoundToNearest() { _mm_setcsr(_mm_getcsr() & ~static_cast<unsigned int>(_MM_ROUND_MASK)); }

std::uint16_t X87ControlWord() {
  std::fenv_t environment;
  std::fegetenv(&environment);
  return environment.__control_word;
}

std::uint32_t SseControlWord() { return _mm_getcsr(); }

}  // namespace platform

#include "platform/Fpu.h"

#include <cfenv>

#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)
#define QAR_FPU_X86 1
#include <xmmintrin.h>
#else
#define QAR_FPU_X86 0
#endif

namespace platform {

#if QAR_FPU_X86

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

#else

// Another processor family has one floating-point unit: its defaults stand for both, and
// there are no x86 control words to read.
void ResetX87() { std::fesetenv(FE_DFL_ENV); }

void SetSseRoundToNearest() { std::fesetround(FE_TONEAREST); }

std::uint16_t X87ControlWord() { return 0; }

std::uint32_t SseControlWord() { return 0; }

#endif

}  // namespace platform

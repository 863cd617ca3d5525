/*
 * Finds out what the processor can do, by reading its identification leaves and by running short
 * vector instructions whose results are known in advance. On x86 the preprocessor picks the real
 * versions; other families get stubs that answer false or zero. The probes check nothing first, so
 * a caller has to confirm the unit through Cpuid before running one.
 */
#include "platform/Cpu.h"

#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)
#define QAR_CPU_X86 1
#include <cpuid.h>
#include <mmintrin.h>
#include <xmmintrin.h>

#include <cstring>
#else
#define QAR_CPU_X86 0
#endif

namespace platform {

#if QAR_CPU_X86

bool HasCpuid() {
#if defined(__x86_64__)
  return true;
#else
  return __get_cpuid_max(0, nullptr) != 0;
#endif
}

void Cpuid(std::uint32_t leaf, std::uint32_t registers[4]) {
  unsigned int a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(leaf, 0, a, b, c, d);
  registers[0] = a;
  registers[1] = b;
  registers[2] = c;
  registers[3] = d;
}

std::uint64_t ProbeMmx() {
  __m64 value = _mm_cvtsi32_si64(0x5A5A5A5A);
  std::uint64_t result = static_cast<std::uint64_t>(_mm_cvtm64_si64(_mm_cmpeq_pi8(value, value)));
  // MMX shares its registers with the x87 unit; without this, later x87 arithmetic on the thread
  // could go wrong.
  _mm_empty();
  return result;
}

std::uint32_t ProbeSse() {
  // {0, 1, 2, 3} < {3, 2, 1, 0} holds in the two low lanes only.
  __m128 ascending = _mm_set_ps(3.0f, 2.0f, 1.0f, 0.0f);
  __m128 descending = _mm_shuffle_ps(ascending, ascending, _MM_SHUFFLE(0, 1, 2, 3));
  float stored[4];
  _mm_storeu_ps(stored, _mm_cmplt_ps(ascending, descending));
  std::uint32_t lanes[4];
  std::memcpy(lanes, stored, sizeof lanes);
  // Lane 1 (1 < 2) is all ones and lane 2 (2 < 1) all zeros, which gives 0xFFFF0000; a compare
  // stuck at true would give 0xFFFFFFFF.
  return (lanes[1] & 0xFFFF0000u) | (lanes[2] & 0x0000FFFFu);
}

bool HasCarrylessMultiply() {
#if defined(__x86_64__) || defined(_M_X64)
  // Leaf 1, ECX: bit 1 PCLMULQDQ, bit 19 SSE4.1 (the SSE state itself is always saved on x86-64).
  constexpr std::uint32_t ecxPclmul = 1u << 1, ecxSse41 = 1u << 19;
  std::uint32_t registers[4];
  Cpuid(0, registers);
  // Leaf 0 returns the highest basic leaf in EAX, so leaf 1 is read only where it exists.
  if (registers[0] < 1) return false;
  Cpuid(1, registers);
  return (registers[2] & ecxPclmul) && (registers[2] & ecxSse41);
#else
  return false;
#endif
}

#else

// Another processor family: no identification instruction and none of its vector units.
bool HasCpuid() { return false; }

void Cpuid(std::uint32_t, std::uint32_t registers[4]) { registers[0] = registers[1] = registers[2] = registers[3] = 0; }

std::uint64_t ProbeMmx() { return 0; }

std::uint32_t ProbeSse() { return 0; }

bool HasCarrylessMultiply() { return false; }

#endif

}  // namespace platform

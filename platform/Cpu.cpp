#include "platform/Cpu.h"

#include <cpuid.h>

namespace platform {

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

}  // namespace platform

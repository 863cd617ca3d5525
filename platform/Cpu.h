#pragma once
#include <cstdint>

namespace platform {

// Whether the processor has the identification instruction (the alignment-check bit of the
// flags register can be toggled; always so on x86-64).
bool HasCpuid();

// Runs the processor identification instruction for `leaf`; registers[0..3] = EAX, EBX, ECX, EDX.
void Cpuid(std::uint32_t leaf, std::uint32_t registers[4]);

// Execution probes of the vector units, run once their identification bits are seen: the MMX
// probe compares a register with itself (all ones when MMX works), the SSE probe compares,
// shuffles and stores packed singles (0xFFFF0000 when SSE works).
std::uint64_t ProbeMmx();
std::uint32_t ProbeSse();

// Whether an x86-64 processor has carry-less multiplication (PCLMULQDQ) and SSE4.1, which the
// folding CRC needs together; false on every other processor.
bool HasCarrylessMultiply();

}  // namespace platform

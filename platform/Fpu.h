#pragma once
#include <cstdint>

namespace platform {

// Resets the x87 unit to its defaults: all exceptions masked, 64-bit precision, round to
// nearest. The SSE control register is left as it was.
void ResetX87();

// Sets the SSE rounding control to round to nearest, keeping the other SSE control bits.
void SetSseRoundToNearest();

// The x87 control word and the SSE control and status register of the calling thread.
std::uint16_t X87ControlWord();
std::uint32_t SseControlWord();

}  // namespace platform

#pragma once

namespace platform {

// Whether the standard error stream is an interactive terminal (where a progress bar belongs).
bool ErrorIsTerminal();

}  // namespace platform

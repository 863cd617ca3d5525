#pragma once
#include <string>

namespace platform {

// Whether the standard error stream is an interactive terminal (where a progress bar belongs).
bool ErrorIsTerminal();

// Shows `prompt` on the terminal and reads one line from it with echo turned off (a secret
// such as a password), without its line end. False when there is no terminal to ask.
bool ReadSecretLine(const char* prompt, std::string& line);

}  // namespace platform

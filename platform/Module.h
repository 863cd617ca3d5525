#pragma once
#include <string>

namespace platform {

// Full path of the running executable, in the system code page.
std::string ModulePath();

}  // namespace platform

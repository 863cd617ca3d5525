#pragma once
// Where the tool tests find the navik that the build put beside them.
#include <cstdlib>
#include <string>

#include "platform/Module.h"

// The tool lies in tools/ of the same build tree (build/X/tests/test_tools -> build/X/tools/navik);
// NAVIK_TOOL names another.
inline std::string NavikPath() {
  if (const char* path = std::getenv("NAVIK_TOOL")) return path;
  std::string self = platform::ModulePath();
  std::size_t slash = self.find_last_of("/\\");
  std::size_t parent = slash != std::string::npos ? self.find_last_of("/\\", slash - 1) : std::string::npos;
  if (parent == std::string::npos) return {};
  bool windows = self.size() > 4 && self.compare(self.size() - 4, 4, ".exe") == 0;
  return self.substr(0, parent + 1) + "tools" + self[slash] + (windows ? "navik.exe" : "navik");
}

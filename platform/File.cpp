// The parts of the file layer that both systems share.
#include "platform/File.h"

#include "platform/CodePage.h"

namespace platform {

std::string DirectoryOf(const std::string& path) {
  const char separator = PathSeparator();
  std::size_t end = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto c = static_cast<unsigned char>(path[i]);
    if (c == '/' || c == separator) end = i + 1;
    else if (IsLeadByte(c)) ++i;
  }
  return path.substr(0, end);
}

}  // namespace platform

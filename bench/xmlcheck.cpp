// Reads one XML file into a description tree, as the uninstall log is read (XML whether or not
// it has a declaration), and prints "ok" or "error" (exit 0 or 1); the
// conformance run (tests/xml/conformance.sh) calls it once per document.
// Usage: bench_xmlcheck FILE
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "text/EStreamBuffer.h"
#include "xml/EDescription.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "%s: cannot open\n", argv[1]);
    return 2;
  }
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EStreamBuffer buffer;
  if (!bytes.empty()) {
    std::uint8_t* room = buffer.GetWriteBuffer(static_cast<std::uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), room);
    buffer.CommitWrite(static_cast<std::uint32_t>(bytes.size()));
  }
  EDescription document;
  const bool ok = document.ReadDescription(buffer, EDescription::modeXML, 1) == 0;
  std::puts(ok ? "ok" : "error");
  return ok ? 0 : 1;
}

// Reading and writing a large XML file with the description tree: prints the best time of each.
// Usage: bench_xml FILE [RUNS]   (bench/xml.sh puts the figures beside xmllint's)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "system/EMemoryFile.h"
#include "text/EStreamBuffer.h"
#include "xml/EDescription.h"

namespace {

// Best time of `runs` runs, in seconds.
double Best(int runs, const std::function<void()>& work) {
  // This start value exceeds any real run time, so the first run always replaces it.
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

// Each call copies the bytes into its own buffer, so the timed reads include this copy as well as
// the parsing.
void Parse(EDescription& document, const std::string& bytes) {
  EStreamBuffer buffer;
  std::uint8_t* room = buffer.GetWriteBuffer(static_cast<std::uint32_t>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), room);
  buffer.CommitWrite(static_cast<std::uint32_t>(bytes.size()));
  document.ReadDescription(buffer, EDescription::modeAuto, 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
    return 2;
  }
  // atoi gives 0 for text that is no number, and max lifts it to 1: "abc", "0" and "-3" all mean
  // one run.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::ifstream file(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    std::fprintf(stderr, "%s: empty or unreadable\n", argv[1]);
    return 2;
  }
  // A new tree for each run keeps one run from adding to the last; building and destroying it is
  // part of the time.
  const double read = Best(runs, [&] {
    EDescription document;
    Parse(document, bytes);
  });
  // The trees of the timed reads are gone by now, so this untimed parse builds the one that all
  // write runs share.
  EDescription document;
  Parse(document, bytes);
  std::uint32_t written = 0;
  const double write = Best(runs, [&] {
    EMemoryFile output;
    output.Create(static_cast<std::uint32_t>(bytes.size()));
    document.WriteDescription(output, 0, EDescription::modeAuto, 1);
    written = output.GetLength();
  });
  // Megabytes of 10^6 bytes, taken from the input for both rates: 50,000,000 bytes in 0.25 s print
  // as 200.0 MB/s, whatever length was written.
  const double megabytes = static_cast<double>(bytes.size()) / 1e6;
  std::printf("read  %9.3f s %9.1f MB/s\n", read, megabytes / read);
  std::printf("write %9.3f s %9.1f MB/s (%u bytes)\n", write, megabytes / write, written);
  return 0;
}

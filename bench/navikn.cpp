// NAVIK-N encode and decode throughput and compressed size of one input file, through the
// encode and decode contexts in the archive writer's and reader's piece sizes (16 KiB).
// Usage: bench_navikn FILE [RUNS]. Prints one line that bench/navikn.sh sets beside its peers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "codec/navikn/NAVIKDecodeContext.h"
#include "codec/navikn/NAVIKEncodeContext.h"
#include "system/EMemoryFile.h"

namespace {

constexpr std::uint32_t piece = 16384;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_navikn FILE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (input.empty() || input.size() > UINT32_MAX) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  const auto size = static_cast<std::uint32_t>(input.size());

  double encodeBest = 1e9;
  double decodeBest = 1e9;
  std::uint32_t packed = 0;
  for (int run = 0; run < runs; ++run) {
    EMemoryFile stream;
    stream.Create(size / 2 + 65536);
    const auto start = std::chrono::steady_clock::now();
    {
      NAVIKEncodeContext coder;
      coder.SetSink(&stream);
      if (coder.SetupNAVIKNEncode() != resultSuccess) return 1;
      for (std::uint32_t at = 0; at < size; at += piece) coder.Encode(input.data() + at, std::min(piece, size - at));
      if (coder.Finish() != resultSuccess) return 1;
    }
    encodeBest = std::min(encodeBest, Seconds(std::chrono::steady_clock::now() - start));
    packed = stream.GetLength();

    stream.Seek(0, FromBegin);
    std::vector<std::uint8_t> output(size);
    const auto middle = std::chrono::steady_clock::now();
    {
      NAVIKDecodeContext decoder;
      decoder.SetSource(&stream);
      if (decoder.SetupNAVIKN() != resultSuccess) return 1;
      for (std::uint32_t at = 0; at < size; at += piece) {
        const std::uint32_t n = std::min(piece, size - at);
        if (decoder.Decode(output.data() + at, n) != n) break;
      }
    }
    decodeBest = std::min(decodeBest, Seconds(std::chrono::steady_clock::now() - middle));
    if (output != input) {
      std::fprintf(stderr, "decoded bytes differ from the input\n");
      return 1;
    }
  }
  // name, compressed bytes, ratio, encode s, decode s, encode MB/s, decode MB/s
  std::printf("%-12s %12u %7.3f %9.3f %9.3f %9.1f %9.1f\n", "navik-n", packed, double(packed) / size, encodeBest,
              decodeBest, size / 1e6 / encodeBest, size / 1e6 / decodeBest);
  return 0;
}

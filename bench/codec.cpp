// Throughput of the stream codecs, side by side in one run on the same bytes: CRC-32 against
// zlib's crc32, the 32-bit word cipher in both directions, and the stream NAVIK-N decoder
// against the decode context.
// Usage: bench_codec [FILE...] (default: a few Windows DLLs and documents of this machine).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/stream/CRC32.h"
#include "codec/cipher/MGLCrypt32Streams.h"
#include "codec/navikn/MGLNAVIKDecodeContext.h"
#include "codec/navikn/NAVIKDecodeContext.h"
#include "codec/navikn/NAVIKEncodeContext.h"
#include "codec/stream/SQARFileInterface.h"
#include "system/EMemoryFile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int runs = 5;
constexpr std::uint32_t piece = 16384;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Best time of `runs` calls of `work`.
template <typename Work>
double Best(Work work) {
  // A start value far above the time of a real run, so the first run replaces it.
  double best = 1e9;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    work();
    best = std::min(best, Seconds(Clock::now() - start));
  }
  return best;
}

// A file that cannot be opened gives an empty vector, so a path that does not exist adds nothing
// to the input.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Serves a vector as an input stream. It keeps a reference, so the vector must outlive it. A read
// past the end is cut to what is left, and then gives 0.
class MemoryInput : public SSystem::SInputStream {
 public:
  explicit MemoryInput(const Bytes& bytes) : bytes_(bytes) {}
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(bytes, bytes_.size() - at_));
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  const Bytes& bytes_;
  std::size_t at_ = 0;
};

// Writes over a vector from its start. The vector is never grown and the room is not checked, so
// the caller must size it for everything the stream will write.
class MemoryOutput : public SSystem::SOutputStream {
 public:
  explicit MemoryOutput(Bytes& bytes) : bytes_(bytes) {}
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override {
    std::memcpy(bytes_.data() + at_, buffer, bytes);
    at_ += bytes;
    return bytes;
  }

 private:
  Bytes& bytes_;
  std::size_t at_ = 0;
};

// MB are 10^6 bytes: 50,000,000 bytes in 0.1 s print as 500.0 MB/s.
void Line(const char* what, const char* tool, std::size_t bytes, double seconds) {
  std::printf("%-22s %-24s %10.1f MB/s\n", what, tool, bytes / 1e6 / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths(argv + 1, argv + argc);
  if (paths.empty())
    paths = {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/shell32.dll",
             "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/winscard.dll",
             "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/vcomp100.dll", "/usr/share/common-licenses/GPL-3"};
  Bytes input;
  for (const std::string& path : paths) {
    const Bytes file = ReadFile(path);
    input.insert(input.end(), file.begin(), file.end());
  }
  // The limit of 1 GiB keeps the size within the 32-bit counts that the casts below produce, also
  // after rounding up to whole words. Exit code 2 means unusable input, 1 a failed codec or a
  // wrong result.
  if (input.empty() || input.size() > 0x40000000u) {
    std::fprintf(stderr, "no input\n");
    return 2;
  }
  std::printf("input: %zu bytes from %zu files, best of %d runs\n\n", input.size(), paths.size(), runs);

  // CRC-32, sixteen times over the input per run.
  const int laps = 16;
  // Both results live outside the timed lambdas so that they can be compared once the timing is
  // over.
  std::uint32_t ours = 0;
  uLong theirs = 0;
  const double crcOurs = Best([&] {
    for (int k = 0; k < laps; ++k) ours = MorvinCL::CRC32Context::Compute(input.data(), input.size());
  });
  const double crcZlib = Best([&] {
    for (int k = 0; k < laps; ++k) theirs = crc32(0, input.data(), static_cast<uInt>(input.size()));
  });
  if (ours != theirs) {
    std::fprintf(stderr, "CRC-32 differs from zlib\n");
    return 1;
  }
  // The time covers all the laps, so the byte count is multiplied by them too.
  Line("CRC-32", "MorvinCL::CRC32Context", laps * input.size(), crcOurs);
  Line("CRC-32", "zlib crc32", laps * input.size(), crcZlib);

  // The word cipher through its streams, in the archive writer's and reader's pieces.
  Bytes cipher((input.size() + 3) & ~std::size_t{3});
  std::uint32_t stored = 0;
  const double encipher = Best([&] {
    // A new sink per run starts again at offset 0, so each run overwrites the same buffer.
    MemoryOutput sink(cipher);
    NAVIK::MGLEncrypt32OutputStream stream(&sink);
    stream.SetKey(u"benchmark");
    // The returned value is kept because the deciphering stream below must be given it, along with
    // the same key.
    stored = stream.ChooseMultiplier(12345);
    for (std::size_t at = 0; at < input.size(); at += piece)
      stream.Write(input.data() + at, static_cast<std::uint32_t>(std::min<std::size_t>(piece, input.size() - at)));
    // Flushing inside the timed work counts whatever the stream still holds back, and gets it into
    // `cipher` before the stream goes away.
    stream.Flush();
  });
  // As long as `cipher`, which is the input rounded up to a multiple of 4: 10 input bytes give 12
  // here.
  Bytes plain(cipher.size());
  const double decipher = Best([&] {
    MemoryInput source(cipher);
    NAVIK::MGLDecrypt32InputStream stream(&source);
    stream.SetKey(u"benchmark");
    stream.SetStoredMultiplier(stored);
    for (std::size_t at = 0; at < plain.size(); at += piece)
      stream.Read(plain.data() + at, static_cast<std::uint32_t>(std::min<std::size_t>(piece, plain.size() - at)));
  });
  // Compares only the input's length; up to three padding bytes at the end of `plain` are ignored.
  if (!std::equal(input.begin(), input.end(), plain.begin())) {
    std::fprintf(stderr, "deciphered bytes differ from the input\n");
    return 1;
  }
  Line("32-bit cipher", "encipher stream", input.size(), encipher);
  Line("32-bit cipher", "decipher stream", input.size(), decipher);

  // NAVIK-N: one encoding, decoded by both decoders from a memory file.
  EMemoryFile packed;
  packed.Create(static_cast<std::uint32_t>(input.size() / 2));
  {
    // Encoding is done once and is not timed. The scope ends the coder before the decoders read
    // `packed`.
    NAVIKEncodeContext coder;
    coder.SetSink(&packed);
    if (coder.SetupNAVIKNEncode() != resultSuccess) return 1;
    coder.Encode(input.data(), static_cast<std::uint32_t>(input.size()));
    if (coder.Finish() != resultSuccess) return 1;
  }
  const auto size = static_cast<std::uint32_t>(input.size());
  Bytes decoded(size);
  const double older = Best([&] {
    // The encoder, and later each decoding run, leaves the file position behind the data, so every
    // run must rewind first. Setting up the decoder is part of the time for both decoders.
    packed.Seek(0, FromBegin);
    NAVIKDecodeContext decoder;
    decoder.SetSource(&packed);
    decoder.SetupNAVIKN();
    for (std::uint32_t at = 0; at < size; at += piece) decoder.Decode(decoded.data() + at, std::min(piece, size - at));
  });
  // Taken now because the second decoder writes into the same buffer.
  const bool olderRight = decoded == input;
  // Without clearing, the bytes left by the first decoder could hide a stream decoder that
  // delivers too little.
  std::fill(decoded.begin(), decoded.end(), 0);
  const double stream = Best([&] {
    packed.Seek(0, FromBegin);
    // Data passes from `packed` through the file interface and the bit stream to the decoder. Each
    // object is declared after the one it reads from, so it is destroyed before its source.
    SQARFileInterface file(&packed);
    NAVIK::MGLDecodeBitStream bits;
    bits.SetSource(file.GetInputStream());
    NAVIK::MGLNAVIKNDecodeContext decoder(&bits);
    decoder.SetupNAVIKN();
    for (std::uint32_t at = 0; at < size; at += piece) decoder.Read(decoded.data() + at, std::min(piece, size - at));
  });
  // Both decoders must have reproduced the input before either speed is printed.
  if (!olderRight || decoded != input) {
    std::fprintf(stderr, "NAVIK-N decoding differs from the input\n");
    return 1;
  }
  Line("NAVIK-N decode", "NAVIKDecodeContext", input.size(), older);
  Line("NAVIK-N decode", "MGLNAVIKNDecodeContext", input.size(), stream);
  // Below 1 the stream decoder is the faster one: 0.8 s against 1.0 s prints 0.800.
  std::printf("\nstream decoder / decode context time: %.3f\n", stream / older);
  return 0;
}

// Throughput of the library's code conversion next to glibc iconv, on the same Japanese text in
// the same run: Shift-JIS <-> UTF-16 and UTF-8 <-> UTF-16.
// Usage: bench_codeconv CORPUS [RUNS]   (CORPUS: UTF-8 text, see codeconv-corpus.py)
#include "text/CodeConv.h"

#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "text/EString.h"
#include "text/EWideString.h"

namespace {

// iconv over a whole buffer; returns the number of output bytes, or -1.
long Iconv(iconv_t converter, const char* input, std::size_t size, std::vector<char>& output) {
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(input);
  char* out = output.data();
  std::size_t inLeft = size;
  std::size_t outLeft = output.size();
  if (iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
    return -1;
  }
  return static_cast<long>(output.size() - outLeft);
}

// Best processor time of `runs` runs, in seconds; processor time rather than wall-clock time so
// that other work on a shared machine does not count.
double Best(int runs, const std::function<void()>& work) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const std::clock_t start = std::clock();
    work();
    best = std::min(best, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
  }
  return best;
}

// "yes", or where the two outputs part. Shift-JIS differs where glibc's code page 932 does:
// 0x8160 reads as U+FF5E here, and glibc writes U+2212 as 0x817C where the library writes "?".
template <typename T>
std::string Same(const T* ours, std::size_t ourLength, const T* theirs, std::size_t theirLength) {
  const std::size_t common = std::min(ourLength, theirLength);
  const std::size_t at = static_cast<std::size_t>(std::mismatch(ours, ours + common, theirs).first - ours);
  if (at == common && ourLength == theirLength) {
    return "yes";
  }
  char text[96];
  std::snprintf(text, sizeof text, "no, from %zu: %04X vs %04X", at, at < ourLength ? unsigned(ours[at] & 0xFFFF) : 0U,
                at < theirLength ? unsigned(theirs[at] & 0xFFFF) : 0U);
  return text;
}

void Report(const char* name, double megabytes, double ours, double theirs) {
  std::printf("%-22s %9.1f MB/s %9.1f MB/s %7.2fx\n", name, megabytes / ours, megabytes / theirs, theirs / ours);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  std::ifstream file(argv[1], std::ios::binary);
  const std::string utf8((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (utf8.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }

  iconv_t sjisToWide = iconv_open("UTF-16LE", "CP932");
  iconv_t wideToSjis = iconv_open("CP932", "UTF-16LE");
  iconv_t utf8ToWide = iconv_open("UTF-16LE", "UTF-8");
  iconv_t wideToUtf8 = iconv_open("UTF-8", "UTF-16LE");
  if (sjisToWide == reinterpret_cast<iconv_t>(-1) || wideToSjis == reinterpret_cast<iconv_t>(-1) ||
      utf8ToWide == reinterpret_cast<iconv_t>(-1) || wideToUtf8 == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "iconv lacks CP932 or UTF-16LE\n");
    return 2;
  }

  // The same text in each form, made by iconv so that both sides read identical input.
  std::vector<char> buffer(utf8.size() * 4 + 16);
  const long wideBytes = Iconv(utf8ToWide, utf8.data(), utf8.size(), buffer);
  const EWideString wide(reinterpret_cast<const char16_t*>(buffer.data()), static_cast<std::int32_t>(wideBytes / 2));
  std::vector<char> sjisBuffer(utf8.size() * 2 + 16);
  const long sjisBytes = Iconv(wideToSjis, buffer.data(), static_cast<std::size_t>(wideBytes), sjisBuffer);
  if (wideBytes < 0 || sjisBytes < 0) {
    std::fprintf(stderr, "iconv could not convert the corpus\n");
    return 2;
  }
  const EString sjis(sjisBuffer.data(), static_cast<std::int32_t>(sjisBytes));
  const EString utf8Text(utf8.data(), static_cast<std::int32_t>(utf8.size()));

  std::printf("corpus: %s, %.2f MB UTF-8, %.2f MB Shift-JIS, %u UTF-16 units; best processor time of %d runs\n",
              argv[1], static_cast<double>(utf8.size()) / 1e6, static_cast<double>(sjisBytes) / 1e6, wide.GetLength(),
              runs);
  std::printf("MB/s are of the multi-byte side.\n\n%-22s %14s %14s %8s\n", "", "navik", "iconv", "ratio");

  EWideString decoded;
  EString encoded;
  const double sjisMB = static_cast<double>(sjisBytes) / 1e6;
  const double utf8MB = static_cast<double>(utf8.size()) / 1e6;

  double ours = Best(runs, [&] { DecodeText(encodingShiftJIS, decoded, sjis); });
  double theirs = Best(runs, [&] { Iconv(sjisToWide, sjis.GetText(), sjis.GetLength(), buffer); });
  Report("Shift-JIS -> UTF-16", sjisMB, ours, theirs);
  const std::string sjisDecodeSame = Same(decoded.GetText(), decoded.GetLength(), wide.GetText(), wide.GetLength());

  ours = Best(runs, [&] { EncodeText(encodingShiftJIS, encoded, wide); });
  theirs = Best(runs, [&] {
    Iconv(wideToSjis, reinterpret_cast<const char*>(wide.GetText()), 2 * wide.GetLength(), sjisBuffer);
  });
  Report("UTF-16 -> Shift-JIS", sjisMB, ours, theirs);
  const std::string sjisEncodeSame = Same(encoded.GetText(), encoded.GetLength(), sjis.GetText(), sjis.GetLength());

  ours = Best(runs, [&] {
    if (decoded.GetString() != nullptr) {
      decoded.ReleaseBuffer(0);  // UTF-8 decoding appends; keep the buffer as the other runs do
    }
    DecodeText(encodingUTF8, decoded, utf8Text);
  });
  theirs = Best(runs, [&] { Iconv(utf8ToWide, utf8.data(), utf8.size(), buffer); });
  Report("UTF-8 -> UTF-16", utf8MB, ours, theirs);
  const std::string utf8DecodeSame = Same(decoded.GetText(), decoded.GetLength(), wide.GetText(), wide.GetLength());

  ours = Best(runs, [&] { EncodeText(encodingUTF8, encoded, wide); });
  theirs = Best(
      runs, [&] { Iconv(wideToUtf8, reinterpret_cast<const char*>(wide.GetText()), 2 * wide.GetLength(), buffer); });
  Report("UTF-16 -> UTF-8", utf8MB, ours, theirs);
  const std::string utf8EncodeSame = Same(encoded.GetText(), encoded.GetLength(), utf8.data(), utf8.size());

  std::printf(
      "\nsame output as iconv: Shift-JIS -> UTF-16 %s; UTF-16 -> Shift-JIS %s; UTF-8 -> UTF-16 %s; UTF-16 -> "
      "UTF-8 %s\n",
      sjisDecodeSame.c_str(), sjisEncodeSame.c_str(), utf8DecodeSame.c_str(), utf8EncodeSame.c_str());
  iconv_close(sjisToWide);
  iconv_close(wideToSjis);
  iconv_close(utf8ToWide);
  iconv_close(wideToUtf8);
  return 0;
}

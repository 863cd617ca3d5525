#pragma once
// Helpers of the codec tests: real input data, memory files, whole encode and decode runs.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec/navikn/NAVIKDecodeContext.h"
#include "codec/navikn/NAVIKEncodeContext.h"
#include "system/EMemoryFile.h"

namespace codectest {

using Bytes = std::vector<std::uint8_t>;

// The bytes of a file of this machine; empty when it cannot be read.
inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Real files of different kinds: text, a Windows DLL, a compressed one, an image.
inline const std::vector<std::string>& CorpusPaths() {
  static const std::vector<std::string> paths = {
      "/usr/share/common-licenses/GPL-3",
      "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/winscard.dll",
      "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/vcomp100.dll",
      "/usr/share/pixmaps/debian-logo.png",
      "/usr/share/pixmaps/openjdk-17.xpm",
  };
  return paths;
}

inline Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

// A memory file holding `bytes`, positioned at its start.
inline void Fill(EMemoryFile& file, const Bytes& bytes) {
  file.Create(static_cast<std::uint32_t>(bytes.size()));
  if (!bytes.empty()) file.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  file.Seek(0, FromBegin);
}

inline Bytes Content(EMemoryFile& file) {
  const std::uint8_t* data = file.GetBuffer();
  return data == nullptr ? Bytes() : Bytes(data, data + file.GetLength());
}

// NAVIK-N encoding of `input`, fed in pieces of `piece` bytes (0: one call), optionally
// enciphered with BSHF behind it.
inline Bytes Encode(const Bytes& input, std::size_t piece = 0, std::uint32_t options = NAVIKEncodeContext::searchCopies,
                    bool bshf = false, const char* password = nullptr) {
  EMemoryFile out;
  out.Create(0);
  NAVIKEncodeContext cipher;
  NAVIKEncodeContext coder;
  if (bshf) {
    cipher.SetSink(&out);
    cipher.SetupBSHFEncode(password);
    coder.SetSink(&cipher);
  } else {
    coder.SetSink(&out);
  }
  coder.SetupNAVIKNEncode();
  coder.SetOptions(options);
  if (piece == 0) piece = input.size();
  for (std::size_t at = 0; at < input.size(); at += piece) {
    const std::size_t n = std::min(piece, input.size() - at);
    coder.Encode(input.data() + at, static_cast<std::uint32_t>(n));
  }
  if (coder.Finish() != resultSuccess) return {};
  if (bshf && cipher.Finish() != resultSuccess) return {};
  return Content(out);
}

// Decodes `length` bytes of a NAVIK-N stream in reads of `piece` bytes (deciphering BSHF first
// when asked); the result is shorter when the decoder delivered less.
inline Bytes Decode(const Bytes& stream, std::size_t length, std::size_t piece = 16384, bool bshf = false,
                    const char* password = nullptr) {
  EMemoryFile in;
  Fill(in, stream);
  NAVIKDecodeContext cipher;
  NAVIKDecodeContext decoder;
  if (bshf) {
    cipher.SetSource(&in);
    cipher.SetupBSHF(password);
    decoder.SetSource(&cipher);
  } else {
    decoder.SetSource(&in);
  }
  decoder.SetupNAVIKN();
  Bytes out(length);
  std::size_t done = 0;
  while (done < length) {
    const std::size_t ask = std::min(piece, length - done);
    const std::uint32_t got = decoder.Decode(out.data() + done, static_cast<std::uint32_t>(ask));
    done += got;
    if (got < ask) break;
  }
  out.resize(done);
  return out;
}

}  // namespace codectest

#pragma once
// Whole files as text, for tests that set up and compare trees on disk.
#include <fstream>
#include <iterator>
#include <string>

namespace filetext {

// The bytes of the file `path`; empty when it cannot be read.
inline std::string Text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates or replaces the file `path` with `content`.
inline void Put(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace filetext

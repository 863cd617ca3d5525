/*
 * Checks a crash log against its exact layout and takes it apart, so that tests can compare values
 * instead of raw text. ParseCrashLog cuts the text into lines, then moves one index through
 * header, code, stack and data; ParseDump advances that same index past each dump, so the order of
 * the calls is the order of the sections. The formatting functions build the column texts that
 * tests expect in the parsed lines.
 */
#include "tests/runtime/CrashLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace crashtest {

namespace {

// Lower-case digits fail, and so does a range that runs past the end, so callers need not check
// the length first.
bool IsHex(const std::string& text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return false;
  for (std::size_t i = at; i < at + digits; ++i)
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F'))) return false;
  return true;
}

bool ParseDumpLine(const std::string& line, DumpLine& out) {
  constexpr std::size_t hexStart = columnWidth + 3, charStart = hexStart + 48 + 4;
  // With 16-digit addresses the bytes start at 20, the characters at 72, and a line has 89
  // characters. The length is tested first because the fixed offsets below rely on it.
  if (line.size() != charStart + 16 + 1 || line.compare(columnWidth, 3, " : ") != 0 ||
      line.compare(hexStart + 48, 4, "    ") != 0 || line.back() != ' ')
    return false;
  out.column = line.substr(0, columnWidth);
  for (std::size_t b = 0; b < 16; ++b) {
    if (!IsHex(line, hexStart + 3 * b, 2) || line[hexStart + 3 * b + 2] != ' ') return false;
    out.bytes[b] = static_cast<unsigned char>(std::stoul(line.substr(hexStart + 3 * b, 2), nullptr, 16));
    auto shown = static_cast<unsigned char>(line[charStart + b]);
    // Byte 0x41 must show as A and 0x0A as a dot; the unsigned cast keeps bytes from 0x80 up from
    // comparing as negative.
    if (shown != (out.bytes[b] < 0x20 ? '.' : out.bytes[b])) return false;
  }
  return true;
}

// A dump: its lines up to the empty line, then the two empty lines that end it.
bool ParseDump(const std::vector<std::string>& lines, std::size_t& i, Dump& dump) {
  for (; i < lines.size() && !lines[i].empty(); ++i) {
    DumpLine line;
    if (!ParseDumpLine(lines[i], line)) {
      ADD_FAILURE() << "not a dump line (line " << i + 1 << "): " << lines[i];
      return false;
    }
    dump.push_back(line);
  }
  // Two empty lines alone pass as a dump without lines.
  if (i + 1 >= lines.size() || !lines[i + 1].empty()) {
    ADD_FAILURE() << "a dump does not end with an empty line (line " << i + 1 << ")";
    return false;
  }
  i += 2;
  return true;
}

bool ParseRegisterLine(const std::string& line, CrashLog& log) {
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t equals = line.find(" = ", at);
    // The count is checked before storing, since a 17th register would overrun the arrays.
    if (equals == std::string::npos || log.registerCount == 16) return false;
    std::string name = line.substr(at, equals - at);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::size_t digits = sizeof(std::uintptr_t) * 2, value = equals + 3;
    // Names are padded to three characters, so a two-character name still has its equals sign in
    // place.
    if (equals - at != 3 || !IsHex(line, value, digits)) return false;
    log.registerNames[log.registerCount] = name;
    log.registerValues[log.registerCount++] = std::stoull(line.substr(value, digits), nullptr, 16);
    at = value + digits;
    if (at < line.size()) {
      if (line.compare(at, 2, ", ") != 0) return false;
      at += 2;
    }
  }
  return true;
}

}  // namespace

std::string Hex(std::uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

std::string AddressColumn(std::uintptr_t address) { return Hex(address, sizeof address * 2) + "H"; }

std::string LabelColumn(const std::string& label) {
  // In a column of 17, RIP+0000H gets 8 spaces; the comparison stops the unsigned subtraction from
  // wrapping for a longer label.
  return std::string(columnWidth > label.size() ? columnWidth - label.size() : 0, ' ') + label;
}

// Adds to log without clearing it, so the caller must pass a fresh one.
bool ParseCrashLog(const std::string& text, CrashLog& log) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "the log does not end with CR LF";
      return false;
    }
    lines.push_back(text.substr(at, end - at));
    if (lines.back().find_first_of("\r\n") != std::string::npos) {
      ADD_FAILURE() << "a bare CR or LF in line " << lines.size();
      return false;
    }
    at = end + 2;
  }
  std::size_t i = 0;
  while (i < lines.size() && lines[i] != "コードダンプ；") log.header.push_back(lines[i++]);
  const std::vector<std::string>& h = log.header;
  bool registerLines = h.size() == 15;
  for (std::size_t r = 8; registerLines && r < 12; ++r) registerLines = ParseRegisterLine(h[r], log);
  // A header of the wrong length stops the test here, before any line is indexed.
  if (!registerLines || !h[4].empty() || !h[5].empty() || h[6] != "レジスタダンプ；" ||
      h[7].compare(0, 10, "CS:RIP  = ") != 0 || !IsHex(h[7], 10, 4) || h[7][14] != ':' ||
      !IsHex(h[7], 15, sizeof(std::uintptr_t) * 2) || h[7].size() != 15 + sizeof(std::uintptr_t) * 2 ||
      h[12].size() != 53 || h[12].compare(0, 5, "DS = ") != 0 || !h[13].empty() || !h[14].empty()) {
    ADD_FAILURE() << "the header departs from the format:\n" << text.substr(0, 1200);
    return false;
  }
  if (i == lines.size() || !ParseDump(lines, ++i, log.code)) return false;
  if (i == lines.size() || lines[i] != "スタックダンプ；" || !ParseDump(lines, ++i, log.stack)) {
    ADD_FAILURE() << "no stack dump after the code dump";
    return false;
  }
  if (i == lines.size() || lines[i] != "データダンプ；") {
    ADD_FAILURE() << "no data dump after the stack dump";
    return false;
  }
  // An empty dump keeps its place in log.data, so dumps can be matched to registers by position.
  for (++i; i < lines.size();) {
    log.data.emplace_back();
    if (!ParseDump(lines, i, log.data.back())) return false;
  }
  return true;
}

std::string ReadWholeFile(const std::string& path) {
  // Binary mode preserves the CR LF pairs that ParseCrashLog demands; a file that cannot be opened
  // reads as empty.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace crashtest

#pragma once
// Reading a crash log back, line by line, for the crash report's tests.
#include <cstdint>
#include <string>
#include <vector>

namespace crashtest {

// Width of an address column: the digits of an address of the build and its "H".
constexpr std::size_t columnWidth = sizeof(std::uintptr_t) * 2 + 1;

std::string Hex(std::uint64_t value, int digits);
// An address column: the address in upper-case hexadecimal with "H".
std::string AddressColumn(std::uintptr_t address);
// A label column: the label right-aligned in the width of an address column.
std::string LabelColumn(const std::string& label);

// One dump section: its lines, each split into the address column and the 16 bytes.
struct DumpLine {
  std::string column;
  unsigned char bytes[16];
};
using Dump = std::vector<DumpLine>;

struct CrashLog {
  std::vector<std::string> header;  // the lines before the code dump, without their CR LF
  std::string registerNames[16];    // in the order listed: the general registers with the stack pointer
  std::uint64_t registerValues[16] = {};
  int registerCount = 0;
  Dump code, stack;
  std::vector<Dump> data;
};

// Splits a log into its parts; false (with a gtest failure naming the line) where the text
// departs from the format.
bool ParseCrashLog(const std::string& text, CrashLog& log);

std::string ReadWholeFile(const std::string& path);

}  // namespace crashtest

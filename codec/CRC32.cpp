/*
 * Computes a reflected CRC-32 over memory and over data passing through two stream wrappers.
 * Lookup tables built at compile time let Advance take sixteen bytes per round and finish the rest
 * singly. The input stream hands Update the bytes its source delivered, the output stream those
 * its sink accepted, so the checksum follows what really moved.
 */
#include "codec/CRC32.h"

#include <array>

namespace MorvinCL {

const QARClassRecord CRC32Context::classRecord = {"MorvinCL::CRC32Context", nullptr};
QAR_IMPLEMENT_CLASS(CRC32InputStream, "MorvinCL::CRC32InputStream", SSystem::SInputStream)
QAR_IMPLEMENT_CLASS(CRC32OutputStream, "MorvinCL::CRC32OutputStream", SSystem::SOutputStream)

namespace {

// Sixteen tables: table[0] is the usual byte table, table[k] advances a byte over k further
// zero bytes, so sixteen input bytes are folded in with sixteen independent lookups.
using CRCTables = std::array<std::array<std::uint32_t, 256>, 16>;

constexpr CRCTables MakeTables() {
  CRCTables tables{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // Eight steps push one byte through the register bit by bit. For n = 0x80 seven plain shifts
    // leave 1, and the eighth gives 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  // Table 0 must be complete first, since each further table looks up arbitrary bytes in it.
  for (std::uint32_t n = 0; n < 256; ++n)
    for (std::size_t t = 1; t < tables.size(); ++t)
      tables[t][n] = (tables[t - 1][n] >> 8) ^ tables[0][tables[t - 1][n] & 0xFF];
  return tables;
}

constexpr CRCTables tables = MakeTables();

// Putting the word together from bytes works at any alignment and on any host byte order.
inline std::uint32_t LoadLittle(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace

// Takes and returns the raw register with no inversion at either end, so a caller can pass data in
// pieces and get the same result as in one call.
std::uint32_t CRC32Context::Advance(std::uint32_t crc, const void* data, std::size_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (bytes >= 16) {
    // The register only overlaps the first four bytes, so only this word takes it in. The first
    // byte has fifteen bytes after it and uses table 15; the last has none and uses table 0.
    const std::uint32_t a = LoadLittle(p) ^ crc;
    const std::uint32_t b = LoadLittle(p + 4);
    const std::uint32_t c = LoadLittle(p + 8);
    const std::uint32_t d = LoadLittle(p + 12);
    crc = tables[15][a & 0xFF] ^ tables[14][(a >> 8) & 0xFF] ^ tables[13][(a >> 16) & 0xFF] ^ tables[12][a >> 24] ^
          tables[11][b & 0xFF] ^ tables[10][(b >> 8) & 0xFF] ^ tables[9][(b >> 16) & 0xFF] ^ tables[8][b >> 24] ^
          tables[7][c & 0xFF] ^ tables[6][(c >> 8) & 0xFF] ^ tables[5][(c >> 16) & 0xFF] ^ tables[4][c >> 24] ^
          tables[3][d & 0xFF] ^ tables[2][(d >> 8) & 0xFF] ^ tables[1][(d >> 16) & 0xFF] ^ tables[0][d >> 24];
    p += 16;
    bytes -= 16;
  }
  while (bytes-- > 0) crc = (crc >> 8) ^ tables[0][(crc ^ *p++) & 0xFF];
  return crc;
}

std::uint32_t CRC32InputStream::Read(void* buffer, std::uint32_t bytes) {
  if (source_ == nullptr || bytes == 0) return 0;
  const std::uint32_t n = source_->Read(buffer, bytes);
  Update(buffer, n);
  return n;
}

std::uint32_t CRC32OutputStream::Write(const void* buffer, std::uint32_t bytes) {
  if (sink_ == nullptr || bytes == 0) return 0;
  const std::uint32_t n = sink_->Write(buffer, bytes);
  // Only what the sink took has passed.
  Update(buffer, n < bytes ? n : bytes);
  return n;
}

}  // namespace MorvinCL

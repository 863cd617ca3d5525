#include "codec/stream/CRC32.h"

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
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (std::uint32_t n = 0; n < 256; ++n)
    for (std::size_t t = 1; t < tables.size(); ++t)
      tables[t][n] = (tables[t - 1][n] >> 8) ^ tables[0][tables[t - 1][n] & 0xFF];
  return tables;
}

constexpr CRCTables tables = MakeTables();

// The register is linear in the register and the data, so a buffer AB sums up as
// advance(crc(A), |B| zero bytes) XOR crc_from_zero(B). An advance over zero bytes is a 32x32 bit
// matrix, kept for every power of two of bytes (column i is the image of bit i).
using ZeroOperator = std::array<std::uint32_t, 32>;

constexpr std::uint32_t Apply(const ZeroOperator& matrix, std::uint32_t crc) {
  std::uint32_t result = 0;
  for (int i = 0; crc != 0; ++i, crc >>= 1)
    if (crc & 1) result ^= matrix[i];
  return result;
}

constexpr std::array<ZeroOperator, 64> MakeZeroOperators() {
  std::array<ZeroOperator, 64> operators{};
  for (int i = 0; i < 32; ++i) {
    std::uint32_t c = std::uint32_t{1} << i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    operators[0][i] = c;
  }
  for (std::size_t p = 1; p < operators.size(); ++p)
    for (int i = 0; i < 32; ++i) operators[p][i] = Apply(operators[p - 1], operators[p - 1][i]);
  return operators;
}

constexpr std::array<ZeroOperator, 64> zeroOperators = MakeZeroOperators();

std::uint32_t AdvanceOverZeros(std::uint32_t crc, std::uint64_t bytes) {
  for (std::size_t p = 0; bytes != 0; ++p, bytes >>= 1)
    if (bytes & 1) crc = Apply(zeroOperators[p], crc);
  return crc;
}

inline std::uint32_t LoadLittle(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// Folds the 16 bytes at `p` into the register.
inline std::uint32_t Step16(std::uint32_t crc, const std::uint8_t* p) {
  const std::uint32_t a = LoadLittle(p) ^ crc;
  const std::uint32_t b = LoadLittle(p + 4);
  const std::uint32_t c = LoadLittle(p + 8);
  const std::uint32_t d = LoadLittle(p + 12);
  return tables[15][a & 0xFF] ^ tables[14][(a >> 8) & 0xFF] ^ tables[13][(a >> 16) & 0xFF] ^ tables[12][a >> 24] ^
         tables[11][b & 0xFF] ^ tables[10][(b >> 8) & 0xFF] ^ tables[9][(b >> 16) & 0xFF] ^ tables[8][b >> 24] ^
         tables[7][c & 0xFF] ^ tables[6][(c >> 8) & 0xFF] ^ tables[5][(c >> 16) & 0xFF] ^ tables[4][c >> 24] ^
         tables[3][d & 0xFF] ^ tables[2][(d >> 8) & 0xFF] ^ tables[1][(d >> 16) & 0xFF] ^ tables[0][d >> 24];
}

// Buffers at least this long are summed up as four quarters at once, whose register chains do
// not wait for each other, joined by advances over zero bytes.
constexpr std::size_t splitLength = 4096;
constexpr std::size_t lanes = 4;

}  // namespace

std::uint32_t CRC32Context::Advance(std::uint32_t crc, const void* data, std::size_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (bytes >= splitLength) {
    const std::size_t part = (bytes / lanes) & ~std::size_t{15};
    std::uint32_t lane[lanes] = {crc, 0, 0, 0};
    for (std::size_t at = 0; at < part; at += 16)
      for (std::size_t k = 0; k < lanes; ++k) lane[k] = Step16(lane[k], p + k * part + at);
    crc = lane[0];
    for (std::size_t k = 1; k < lanes; ++k) crc = AdvanceOverZeros(crc, part) ^ lane[k];
    p += lanes * part;
    bytes -= lanes * part;
  }
  while (bytes >= 16) {
    crc = Step16(crc, p);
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

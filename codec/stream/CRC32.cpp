#include "codec/stream/CRC32.h"

#include <array>
#include <atomic>

#include "platform/Cpu.h"

// Folding is for bulk work; a program built for size (the installer) sums up through the tables.
#if (defined(__x86_64__) || defined(_M_X64)) && !defined(QAR_BUILT_FOR_SIZE)
#define QAR_CRC32_FOLDING 1
#include <smmintrin.h>
#include <wmmintrin.h>
#else
#define QAR_CRC32_FOLDING 0
#endif

namespace MorvinCL {

const QARClassRecord CRC32Context::classRecord = {"MorvinCL::CRC32Context", nullptr};
QAR_IMPLEMENT_CLASS(CRC32InputStream, "MorvinCL::CRC32InputStream", SSystem::SInputStream)
QAR_IMPLEMENT_CLASS(CRC32OutputStream, "MorvinCL::CRC32OutputStream", SSystem::SOutputStream)

namespace {

// Sixteen tables: table[0] is the usual byte table, table[k] advances a byte over k further
// zero bytes, so sixteen input bytes are folded in with sixteen independent lookups.
using ByteTables = std::array<std::array<std::uint32_t, 256>, 16>;

// The register is linear in the register and the data, so a buffer AB sums up as
// advance(crc(A), |B| zero bytes) XOR crc_from_zero(B). An advance over zero bytes is a 32x32 bit
// matrix, kept for every power of two of bytes (column i is the image of bit i).
using ZeroOperator = std::array<std::uint32_t, 32>;

std::uint32_t Apply(const ZeroOperator& matrix, std::uint32_t crc) {
  std::uint32_t result = 0;
  for (int i = 0; crc != 0; ++i, crc >>= 1)
    if (crc & 1) result ^= matrix[i];
  return result;
}

// The tables of the table method, computed on the heap at first use: as constants they would
// be 24 KB of every program image.
struct CRCTables {
  ByteTables bytes;
  std::array<ZeroOperator, 64> zeros;

  CRCTables() {
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      bytes[0][n] = c;
    }
    for (std::uint32_t n = 0; n < 256; ++n)
      for (std::size_t t = 1; t < bytes.size(); ++t) bytes[t][n] = (bytes[t - 1][n] >> 8) ^ bytes[0][bytes[t - 1][n] & 0xFF];
    for (int i = 0; i < 32; ++i) {
      std::uint32_t c = std::uint32_t{1} << i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      zeros[0][i] = c;
    }
    for (std::size_t p = 1; p < zeros.size(); ++p)
      for (int i = 0; i < 32; ++i) zeros[p][i] = Apply(zeros[p - 1], zeros[p - 1][i]);
  }
};

const CRCTables& Tables() {
  static const CRCTables* const tables = new CRCTables;
  return *tables;
}

std::uint32_t AdvanceOverZeros(const CRCTables& tables, std::uint32_t crc, std::uint64_t bytes) {
  for (std::size_t p = 0; bytes != 0; ++p, bytes >>= 1)
    if (bytes & 1) crc = Apply(tables.zeros[p], crc);
  return crc;
}

inline std::uint32_t LoadLittle(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// Folds the 16 bytes at `p` into the register.
inline std::uint32_t Step16(const ByteTables& tables, std::uint32_t crc, const std::uint8_t* p) {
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

std::uint32_t AdvanceByTables(std::uint32_t crc, const std::uint8_t* p, std::size_t bytes) {
  const CRCTables& all = Tables();
  const ByteTables& tables = all.bytes;
  if (bytes >= splitLength) {
    const std::size_t part = (bytes / lanes) & ~std::size_t{15};
    std::uint32_t lane[lanes] = {crc, 0, 0, 0};
    for (std::size_t at = 0; at < part; at += 16)
      for (std::size_t k = 0; k < lanes; ++k) lane[k] = Step16(tables, lane[k], p + k * part + at);
    crc = lane[0];
    for (std::size_t k = 1; k < lanes; ++k) crc = AdvanceOverZeros(all, crc, part) ^ lane[k];
    p += lanes * part;
    bytes -= lanes * part;
  }
  while (bytes >= 16) {
    crc = Step16(tables, crc, p);
    p += 16;
    bytes -= 16;
  }
  while (bytes-- > 0) crc = (crc >> 8) ^ tables[0][(crc ^ *p++) & 0xFF];
  return crc;
}

std::atomic<bool> tablesForced{false};

#if QAR_CRC32_FOLDING

// Folding with carry-less multiplication. A 16-byte block loaded little-endian holds the
// message's coefficients in reflected order (bit k is x^(127-k) of the block), and a constant
// holding x^n mod P reflected and moved up one bit turns the carry-less product of a 64-bit half
// into that half times x^(n+32), laid out in the same reflected frame. So a block is carried
// forward by D bits with x^(D+32) for its low half and x^(D-32) for its high half.
constexpr std::uint64_t XPowerModP(unsigned n) {
  std::uint32_t v = 0x80000000u;  // x^0
  for (unsigned k = 0; k < n; ++k) v = (v & 1) ? 0xEDB88320u ^ (v >> 1) : v >> 1;
  return std::uint64_t{v} << 1;
}

constexpr std::uint64_t Reflect33(std::uint64_t v) {
  std::uint64_t r = 0;
  for (int i = 0; i <= 32; ++i)
    if ((v >> i) & 1) r |= std::uint64_t{1} << (32 - i);
  return r;
}

constexpr std::uint64_t polynomial = 0x104C11DB7u;

// floor(x^64 / P), the Barrett reduction's quotient estimate.
constexpr std::uint64_t BarrettQuotient() {
  std::uint64_t window = std::uint64_t{1} << 32, quotient = 0;
  for (int bit = 32; bit >= 0; --bit) {
    if ((window >> 32) & 1) {
      quotient |= std::uint64_t{1} << bit;
      window ^= polynomial;
    }
    window <<= 1;
  }
  return quotient;
}

constexpr std::uint64_t fold512Low = XPowerModP(4 * 128 + 32), fold512High = XPowerModP(4 * 128 - 32);
constexpr std::uint64_t fold128Low = XPowerModP(128 + 32), fold128High = XPowerModP(128 - 32);
constexpr std::uint64_t fold64 = XPowerModP(64);
constexpr std::uint64_t barrettQuotient = Reflect33(BarrettQuotient()), barrettPolynomial = Reflect33(polynomial);

__attribute__((target("pclmul,sse4.1"))) inline __m128i FoldInto(__m128i x, __m128i constants, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, constants, 0x00), _mm_clmulepi64_si128(x, constants, 0x11)), next);
}

// The register after the whole 16-byte blocks of `bytes` (at least 64); the rest is left over.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t AdvanceByFolding(std::uint32_t crc, const std::uint8_t* p,
                                                                        std::size_t bytes) {
  const auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  const __m128i by512 = _mm_set_epi64x(static_cast<long long>(fold512High), static_cast<long long>(fold512Low));
  const __m128i by128 = _mm_set_epi64x(static_cast<long long>(fold128High), static_cast<long long>(fold128Low));

  // Four blocks carried forward 64 bytes at a time, so that the multiplications overlap.
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  bytes -= 64;
  for (; bytes >= 64; p += 64, bytes -= 64) {
    x0 = FoldInto(x0, by512, load(p));
    x1 = FoldInto(x1, by512, load(p + 16));
    x2 = FoldInto(x2, by512, load(p + 32));
    x3 = FoldInto(x3, by512, load(p + 48));
  }
  x0 = FoldInto(FoldInto(FoldInto(x0, by128, x1), by128, x2), by128, x3);
  for (; bytes >= 16; p += 16, bytes -= 16) x0 = FoldInto(x0, by128, load(p));

  // The register is the last block times x^32 mod P: 128 bits to 96 (the low half times x^96
  // joins the high half), 96 to 64 (the low 32 bits times x^64), then Barrett reduction.
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  const __m128i x96 = _mm_xor_si128(_mm_clmulepi64_si128(x0, by128, 0x10), _mm_srli_si128(x0, 8));
  const __m128i x64 = _mm_xor_si128(
      _mm_srli_si128(x96, 4),
      _mm_clmulepi64_si128(_mm_and_si128(x96, low32), _mm_cvtsi64_si128(static_cast<long long>(fold64)), 0x00));
  const __m128i barrett =
      _mm_set_epi64x(static_cast<long long>(barrettQuotient), static_cast<long long>(barrettPolynomial));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x64, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x64, t), 1));
}

// Below this the table method is as quick.
constexpr std::size_t foldLength = 64;

#endif

}  // namespace

bool CRC32Context::CanFold() {
#if QAR_CRC32_FOLDING
  static const bool canFold = platform::HasCarrylessMultiply();
  return canFold;
#else
  return false;
#endif
}

void CRC32Context::ForceTableMethod(bool force) { tablesForced.store(force, std::memory_order_relaxed); }

std::uint32_t CRC32Context::Advance(std::uint32_t crc, const void* data, std::size_t bytes) {
  const auto* p = static_cast<const std::uint8_t*>(data);
#if QAR_CRC32_FOLDING
  if (bytes >= foldLength && CanFold() && !tablesForced.load(std::memory_order_relaxed)) {
    crc = AdvanceByFolding(crc, p, bytes);
    const std::size_t folded = bytes & ~std::size_t{15};
    p += folded;
    bytes -= folded;
  }
#endif
  return AdvanceByTables(crc, p, bytes);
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

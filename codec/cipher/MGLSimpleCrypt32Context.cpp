#include "codec/cipher/MGLSimpleCrypt32Context.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "codec/stream/CRC32.h"
#include "platform/Sync.h"
#include "text/CodeConv.h"

namespace NAVIK {

const QARClassRecord MGLSimpleCrypt32Context::classRecord = {"NAVIK::MGLSimpleCrypt32Context", nullptr};

namespace {

inline std::uint32_t LoadLittle(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

inline void StoreLittle(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
  p[2] = static_cast<std::uint8_t>(w >> 16);
  p[3] = static_cast<std::uint8_t>(w >> 24);
}

}  // namespace

void MGLSimpleCrypt32Context::SetKey(const char16_t* password) {
  std::string bytes;
  for (const char16_t* unit = password; unit != nullptr && *unit != 0; ++unit) {
    char encoded[3];
    bytes.append(encoded, UTF16ToUTF8(encoded, unit, 1, sizeof encoded));
  }
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::uint32_t>(bytes.size());
  keyCheck_ = MorvinCL::CRC32Context::Compute(b, length);
  std::memset(key_, 0, sizeof key_);
  for (std::uint32_t i = 0; i < length; ++i) key_[i % blockSize] ^= static_cast<std::uint8_t>(~b[i]);
  if (length > 0) {
    // The key bytes that the password did not reach (all of them again for a password of a
    // multiple of 32 bytes) take the password once more, scaled by a factor that changes on
    // every further pass over it.
    std::uint8_t factor = Crypt32Constants::keyFactorStart;
    std::uint32_t t = 0;
    for (std::uint32_t j = length % blockSize; j < blockSize; ++j) {
      key_[j] ^= static_cast<std::uint8_t>(factor * static_cast<std::uint8_t>(~b[t]));
      if (++t == length) {
        t = 0;
        factor = static_cast<std::uint8_t>(factor * Crypt32Constants::keyFactorMultiplier +
                                           Crypt32Constants::keyFactorIncrement);
      }
    }
  }
  fill_ = 0;
}

std::uint32_t MGLSimpleCrypt32Context::Inverse(std::uint32_t odd) {
  // Newton's iteration doubles the number of correct low bits: 3, 6, 12, 24, 48.
  std::uint32_t x = odd;
  for (int k = 0; k < 4; ++k) x *= 2 - odd * x;
  return x;
}

std::uint32_t MGLSimpleCrypt32Context::ChooseMultiplier() {
  // The steady clock's milliseconds and the calendar's seconds: the C library's clock, since
  // the C++ library's wall clock would bring its thread layer into a program built for size.
  using namespace std::chrono;
  const auto ticks =
      static_cast<std::uint64_t>(duration_cast<milliseconds>(platform::SteadyClock::now().time_since_epoch()).count());
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  const std::uint32_t seed = static_cast<std::uint32_t>(ticks) + static_cast<std::uint32_t>(ticks >> 32) * 0x9E3779B1u +
                             (static_cast<std::uint32_t>(now) << 7) + static_cast<std::uint32_t>(now >> 25);
  return ChooseMultiplier(seed);
}

std::uint32_t MGLSimpleCrypt32Context::ChooseMultiplier(std::uint32_t seed) {
  const std::uint32_t decipher = (seed * Crypt32Constants::seedMultiplier + Crypt32Constants::seedIncrement) | 1u;
  multiplier_ = Inverse(decipher);
  return decipher ^ keyCheck_;
}

void MGLSimpleCrypt32Context::EncipherWords(std::uint8_t* data, std::uint32_t words) const {
  std::uint32_t key[blockSize / 4];
  for (std::uint32_t i = 0; i < blockSize / 4; ++i) key[i] = LoadLittle(key_ + 4 * i);
  const std::uint32_t m = multiplier_;
  for (std::uint32_t i = 0; i < words; ++i) StoreLittle(data + 4 * i, (LoadLittle(data + 4 * i) ^ key[i & 7]) * m);
}

void MGLSimpleCrypt32Context::DecipherWords(std::uint8_t* data, std::uint32_t words) const {
  std::uint32_t key[blockSize / 4];
  for (std::uint32_t i = 0; i < blockSize / 4; ++i) key[i] = LoadLittle(key_ + 4 * i);
  const std::uint32_t m = multiplier_;
  for (std::uint32_t i = 0; i < words; ++i) StoreLittle(data + 4 * i, (LoadLittle(data + 4 * i) * m) ^ key[i & 7]);
}

std::uint32_t MGLSimpleCrypt32Context::PadBlock() {
  std::memset(block_ + fill_, 0, blockSize - fill_);
  return (fill_ + 3) / 4;
}

}  // namespace NAVIK

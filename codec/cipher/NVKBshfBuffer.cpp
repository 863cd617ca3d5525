/*
 * Enciphers 256-bit blocks by rearranging their bits along a path drawn from the key, and
 * deciphers by walking the same path backwards. PrepareKey must run first; then each block is
 * placed in source_, transformed and taken from result_. The start in the key moves on with every
 * block, so blocks must be deciphered from the first one on, in the order they were enciphered.
 * The default password is one setting for the whole process.
 */
#include "codec/cipher/NVKBshfBuffer.h"

#include <cstring>

QAR_IMPLEMENT_CLASS(NVKBshfBuffer, "NVKBshfBuffer", QARObject)

namespace {

static_assert(sizeof NVKBshfBuffer::builtInDefaultPassword == 2, "the built-in default is one character");

// The default-password setting; a fixed buffer so that it needs no heap at any time.
char defaultPassword[NVKBshfBuffer::maximumDefaultPassword + 1] = {NVKBshfBuffer::builtInDefaultPassword[0]};

}  // namespace

const char* NVKBshfBuffer::GetDefaultPassword() { return defaultPassword; }

QARError NVKBshfBuffer::SetDefaultPassword(const char* password) {
  if (password == nullptr) return resultFailure;
  const std::size_t length = std::strlen(password);
  // A null, empty or overlong password leaves the old default in place.
  if (length == 0 || length > maximumDefaultPassword) return resultFailure;
  std::memcpy(defaultPassword, password, length + 1);
  return resultSuccess;
}

const char* NVKBshfBuffer::ChoosePassword(const char* password) {
  // The result points into the caller's string or the shared setting, so a later change of the
  // default shows through it.
  return password != nullptr && password[0] != '\0' ? password : defaultPassword;
}

QARError NVKBshfBuffer::PrepareKey(const char* password) {
  if (password == nullptr || password[0] == '\0') return resultFailure;
  const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(password));
  const std::uint32_t keyLength = length < blockSize ? blockSize : length;
  char* key = key_.GetBuffer(keyLength);
  if (key == nullptr) return resultFailure;
  std::memcpy(key, password, length);
  if (length < blockSize) {
    key[length] = static_cast<char>(fillerByte);
    const std::uint32_t seed = length + 1;
    // For "ab" the filler is key[2] and seed is 3, so key[3] = key[0] + key[2] and key[4] = key[1]
    // + key[3], each modulo 256. Longer passwords are used in full.
    for (std::uint32_t i = seed; i < blockSize; ++i)
      key[i] = static_cast<char>(static_cast<std::uint8_t>(key[i % seed]) + static_cast<std::uint8_t>(key[i - 1]));
  }
  // The length is given outright because stretched bytes can be 0, which would end a terminated
  // string early.
  key_.ReleaseBuffer(static_cast<std::int32_t>(keyLength));
  keyStart_ = 0;
  return resultSuccess;
}

void NVKBshfBuffer::Transform(bool decipher) {
  const auto* key = reinterpret_cast<const std::uint8_t*>(key_.GetText());
  const std::uint32_t n = key_.GetLength();
  std::memset(result_, 0, sizeof result_);
  std::memset(occupied_, 0, sizeof occupied_);
  if (n == 0) return;
  std::uint32_t j = static_cast<std::uint32_t>(keyStart_);
  // The next block starts one key byte further on, wrapping at the end.
  keyStart_ = j + 1 == n ? 0 : static_cast<std::int32_t>(j + 1);
  std::uint32_t p = 0;
  for (std::uint32_t k = 0; k < 256; ++k) {
    p = (p + key[j]) & 255;
    j = j + 1 == n ? 0 : j + 1;
    std::uint32_t q = p >> 3;
    // Position 0 is the top bit of byte 0: p = 10 means byte 1, mask 0x20.
    std::uint32_t m = 0x80u >> (p & 7);
    // At most 255 positions are taken at this point, so some byte still has room and the search
    // ends. p moves along with q, because the next round adds its key byte to it.
    while (occupied_[q] == 0xFF) {
      q = (q + 1) & 31;
      p = (p + 8) & 255;
    }
    // Free positions are searched in this byte, then in every second byte after it; the lap
    // comes back here, so it always ends.
    while (occupied_[q] & m) {
      p = (p + 1) & 255;
      m >>= 1;
      if (m == 0) {
        m = 0x80;
        q = (q + 2) & 31;
        p = (p + 8) & 255;
      }
    }
    // Marking the position gives every k a place of its own, which makes the rearrangement
    // reversible.
    occupied_[q] = static_cast<std::uint8_t>(occupied_[q] | m);
    const std::uint32_t kByte = k >> 3;
    const std::uint32_t kMask = 0x80u >> (k & 7);
    // The path depends on the key alone, not on the data, so both directions find the same q and m
    // and differ only in which side is read.
    if (decipher) {
      if (source_[kByte] & kMask) result_[q] = static_cast<std::uint8_t>(result_[q] | m);
    } else {
      if (source_[q] & m) result_[kByte] = static_cast<std::uint8_t>(result_[kByte] | kMask);
    }
  }
}

/*
 * Fills and copies raw memory, choosing between 16-byte streaming stores and plain word loops by
 * count and processor. The streaming paths first take small steps until the destination is 16-byte
 * aligned, stream whole blocks, fence, and leave a tail of under 16 bytes to the word loops. A
 * copy also picks its direction from the two addresses, so that overlapping source bytes are read
 * before they are overwritten.
 */
#include "runtime/Block.h"

// The streaming stores need SSE2; elsewhere every count takes the word loops.
#if defined(__SSE2__) || defined(_M_X64)
#define QAR_BLOCK_STREAMING 1
#include <emmintrin.h>
#else
#define QAR_BLOCK_STREAMING 0
#endif

#include <cstdint>
#include <cstring>

#include "runtime/QARLibrary.h"

namespace {

#if QAR_BLOCK_STREAMING
// Below this count the set-up of the streaming path costs more than it saves.
constexpr std::size_t streamingThreshold = 128;

// The threshold also protects the alignment steps: they use up to 15 bytes without checking the
// count, which is at least 128 here. Smaller counts skip the processor query.
bool Streaming(std::size_t count) {
  return count >= streamingThreshold && (bktGetEnabledProcessorType() & cpuSSE) != 0;
}
#endif

// memcpy permits any alignment, so callers may store a word at an odd address.
template <typename Word>
void Put(unsigned char* destination, Word value) {
  std::memcpy(destination, &value, sizeof value);
}

// Loads before it stores, so a step is safe whatever the overlap.
template <std::size_t Bytes>
void Step(unsigned char* destination, const unsigned char* source) {
  // The local copy matters because memcpy itself must not be given overlapping ranges.
  unsigned char word[Bytes];
  std::memcpy(word, source, Bytes);
  std::memcpy(destination, word, Bytes);
}

void FillWords(unsigned char* destination, unsigned char value, std::size_t count) {
  // The multiplication repeats the byte in all eight positions: 0xAB becomes 0xABABABABABABABAB. A
  // count of 13 is then one word and five single bytes.
  std::uint64_t pattern = 0x0101010101010101ull * value;
  for (; count >= 8; count -= 8, destination += 8) Put(destination, pattern);
  for (; count > 0; --count) *destination++ = value;
}

#if QAR_BLOCK_STREAMING
void FillStreaming(unsigned char* destination, unsigned char value, std::size_t count) {
  std::uint32_t pattern = 0x01010101u * value;
  auto misaligned = [&](std::uintptr_t bit) { return (reinterpret_cast<std::uintptr_t>(destination) & bit) != 0; };
  // Each step clears one low address bit, and the order matters because a step can carry into the
  // next bit. An address ending in 5 takes 1 byte to 6, 2 bytes to 8, then 8 bytes to the next
  // multiple of 16: 11 in all.
  if (misaligned(1)) *destination++ = value, count -= 1;
  if (misaligned(2)) Put(destination, static_cast<std::uint16_t>(pattern)), destination += 2, count -= 2;
  if (misaligned(4)) Put(destination, pattern), destination += 4, count -= 4;
  if (misaligned(8)) Put(destination, pattern), Put(destination + 4, pattern), destination += 8, count -= 8;
  const __m128i unit = _mm_set1_epi8(static_cast<char>(value));
  for (; count >= 16; count -= 16, destination += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(destination), unit);
  // Streaming stores are weakly ordered; the fence puts them ahead of the stores that follow.
  _mm_sfence();
  FillWords(destination, value, count);
}

// From the first unaligned bytes up to the last whole 16 bytes of the destination; returns
// how many bytes are left.
std::size_t StreamUp(unsigned char*& destination, const unsigned char*& source, std::size_t count) {
  for (std::size_t bit = 1; bit < 16; bit <<= 1) {
    if ((reinterpret_cast<std::uintptr_t>(destination) & bit) == 0) continue;
    switch (bit) {
      case 1: Step<1>(destination, source); break;
      case 2: Step<2>(destination, source); break;
      case 4: Step<4>(destination, source); break;
      default: Step<8>(destination, source); break;
    }
    destination += bit, source += bit, count -= bit;
  }
  // Only the destination is aligned by now, so the source needs the unaligned load.
  for (; count >= 16; count -= 16, destination += 16, source += 16)
    _mm_stream_si128(reinterpret_cast<__m128i*>(destination),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(source)));
  _mm_sfence();
  return count;
}

// The same from the end towards the start; `destination` and `source` point past the ranges.
std::size_t StreamDown(unsigned char*& destination, const unsigned char*& source, std::size_t count) {
  // Here the low bits of the end address are exactly the bytes to peel off: an end at 5 steps down
  // 1 to 4, then 4 to 0.
  for (std::size_t bit = 1; bit < 16; bit <<= 1) {
    if ((reinterpret_cast<std::uintptr_t>(destination) & bit) == 0) continue;
    destination -= bit, source -= bit, count -= bit;
    switch (bit) {
      case 1: Step<1>(destination, source); break;
      case 2: Step<2>(destination, source); break;
      case 4: Step<4>(destination, source); break;
      default: Step<8>(destination, source); break;
    }
  }
  for (; count >= 16; count -= 16) {
    destination -= 16, source -= 16;
    _mm_stream_si128(reinterpret_cast<__m128i*>(destination),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(source)));
  }
  _mm_sfence();
  return count;
}
#endif

void MoveUp(unsigned char* destination, const unsigned char* source, std::size_t count) {
#if QAR_BLOCK_STREAMING
  if (Streaming(count)) count = StreamUp(destination, source, count);
#endif
  // With the destination below the source, a store reaches only source bytes that are already
  // loaded, even when the ranges are less than 8 bytes apart.
  for (; count >= 8; count -= 8, destination += 8, source += 8) Step<8>(destination, source);
  for (; count > 0; --count) *destination++ = *source++;
}

// Copies from the end towards the start; `destination` and `source` point past the ranges.
void MoveDown(unsigned char* destination, const unsigned char* source, std::size_t count) {
#if QAR_BLOCK_STREAMING
  if (Streaming(count)) count = StreamDown(destination, source, count);
#endif
  // The pointers move before the step because they start past the end.
  for (; count >= 8; count -= 8) destination -= 8, source -= 8, Step<8>(destination, source);
  for (; count > 0; --count) *--destination = *--source;
}

}  // namespace

void BlockFill(void* destination, int value, std::size_t count) {
  auto* bytes = static_cast<unsigned char*>(destination);
#if QAR_BLOCK_STREAMING
  // Only the low byte of `value` counts, as with memset: -1 fills with 0xFF.
  if (Streaming(count)) return FillStreaming(bytes, static_cast<unsigned char>(value), count);
#endif
  FillWords(bytes, static_cast<unsigned char>(value), count);
}

void BlockMove(void* destination, const void* source, std::size_t count) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  // Compared as integers, since ordering pointers into unrelated objects is not defined by the
  // language.
  std::uintptr_t toAddress = reinterpret_cast<std::uintptr_t>(to);
  std::uintptr_t fromAddress = reinterpret_cast<std::uintptr_t>(from);
  // Equal addresses need no copy, so neither branch runs.
  if (fromAddress > toAddress) MoveUp(to, from, count);
  else if (fromAddress < toAddress) MoveDown(to + count, from + count, count);
}

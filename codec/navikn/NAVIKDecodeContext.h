#pragma once
// The decode context: reads a byte source (a file object or another context) through a 64 KiB
// input buffer, hands it out as bits (most significant first, in big-endian 32-bit words) and
// runs one decoding routine over it: the BSHF decipherer or the NAVIK-N decoder.
#include <bit>
#include <cstdint>

#include "codec/navikn/NAVIKNDecoder.h"
#include "codec/cipher/NVKBshfBuffer.h"
#include "codec/stream/BitUnpacker.h"
#include "runtime/HeapBuffer.h"
#include "runtime/QARError.h"
#include "runtime/QARObject.h"
#include "runtime/QARFileObject.h"

class NAVIKDecodeContext : public QARObject {
  QAR_DECLARE_CLASS()

 public:
  static constexpr std::uint32_t bufferSize = 65536;

  NAVIKDecodeContext();
  ~NAVIKDecodeContext() override;
  NAVIKDecodeContext(const NAVIKDecodeContext&) = delete;
  NAVIKDecodeContext& operator=(const NAVIKDecodeContext&) = delete;

  // The source, set before a setup: a file object or a context whose routine supplies the
  // bytes. Neither is owned. A reused context forgets the input it still held.
  void SetSource(QARFileObject* file) {
    Restart();
    sourceFile_ = file;
  }
  void SetSource(NAVIKDecodeContext* context) {
    Restart();
    sourceContext_ = context;
  }

  // Up to `bytes` bytes of the source; 0 at its end or when no source is set.
  virtual std::uint32_t ReadSource(void* buffer, std::uint32_t bytes);

  // The next n bits (1..32), most significant first; 0 when the input ends first (the bits
  // already taken are lost then).
  std::uint32_t GetBits(std::uint32_t n);

  // Prepares BSHF deciphering with `password`, or with the library's default password when it
  // is null or empty. 1 when memory is refused.
  QARError SetupBSHF(const char* password);
  // Prepares NAVIK-N decoding. 1 when memory is refused.
  QARError SetupNAVIKN();

  // Runs the routine of the last setup: the bytes delivered, fewer than asked only at the end
  // of the data or on damage; 0 before any setup.
  std::uint32_t Decode(void* buffer, std::uint32_t bytes);
  std::uint32_t DecodeBSHF(void* buffer, std::uint32_t bytes);
  std::uint32_t DecodeNAVIKN(void* buffer, std::uint32_t bytes);

  // Whether the NAVIK-N end marker (or a damaged distance symbol) has been decoded.
  bool HasEnded() const { return navikn_.Ended(); }
  // Whether a NAVIK-N symbol could not be decoded (damaged or missing input); every later
  // call then delivers nothing.
  bool HasFailed() const { return navikn_.Failed(); }
  const NAVIKNState& GetNAVIKNState() const { return navikn_.State(); }

 private:
  // The NAVIK-N decoder's view of this context's bit register: the code value stays 32 bits
  // wide, and renormalisation takes all missing bits at once, failing at the end of input.
  struct BitInput {
    NAVIKDecodeContext* context;
    bool Renormalise(std::uint32_t& code, std::uint32_t& range) {
      const std::uint32_t k = 16 - static_cast<std::uint32_t>(std::bit_width(range));
      if (k == 0) return true;
      std::uint32_t bits;
      if (context->bits_.count >= k) {
        bits = context->bits_.TakeHeld(k);
      } else if (!context->TakeBits(k, &bits)) {
        return false;
      }
      range <<= k;
      code = (code << k) | bits;
      return true;
    }
  };

  using Routine = std::uint32_t (NAVIKDecodeContext::*)(void* buffer, std::uint32_t bytes);

  void Restart() {
    bits_ = {};
    available_ = 0;
    readOffset_ = 0;
    sourceFile_ = nullptr;
    sourceContext_ = nullptr;
    routine_ = nullptr;
  }
  // Fills the input buffer from the source when it is empty; false when the source has ended.
  bool FillInput();
  // The next 4 input bytes, null when the source has ended; zero bytes pad a short piece.
  const std::uint8_t* NextWord();
  bool TakeBits(std::uint32_t n, std::uint32_t* value);

  BitUnpacker bits_;
  std::uint32_t available_ = 0;
  HeapBuffer inputBlock_;
  std::uint8_t* input_;  // inputBlock_'s bytes, null when memory was refused
  std::uint32_t readOffset_ = 0;
  QARFileObject* sourceFile_ = nullptr;
  NAVIKDecodeContext* sourceContext_ = nullptr;
  Routine routine_ = nullptr;

  BitInput bitInput_{this};
  NAVIKNDecoder<BitInput> navikn_{navikLibraryHeap};

  NVKBshfBuffer* cipher_ = nullptr;
  std::uint32_t blockPosition_ = NVKBshfBuffer::blockSize;
};

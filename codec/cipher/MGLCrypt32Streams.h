#pragma once
// The two streams of the 32-bit word cipher: one deciphers what it reads from its source, the
// other enciphers what is written to it before passing it on. Both carry the cipher state as a
// second base; the owner sets the key (and the multiplier) before the first byte.
#include <cstdint>

#include "codec/cipher/MGLSimpleCrypt32Context.h"
#include "codec/stream/SSystem.h"
#include "runtime/QARError.h"

namespace NAVIK {

class MGLDecrypt32InputStream : public SSystem::SStateRecordStream<SSystem::SInputStream, MGLSimpleCrypt32Context> {
  QAR_DECLARE_CLASS()

 public:
  explicit MGLDecrypt32InputStream(SSystem::SInputStream* source = nullptr) : source_(source) {}
  void SetSource(SSystem::SInputStream* source) { source_ = source; }

  // Deciphered bytes; a partial block at the end of the source comes out zero-padded to a
  // whole word. Once the source has returned 0 it is not asked again.
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override;

 private:
  static constexpr std::uint32_t sourcePiece = 512;

  // Deciphers `n` source bytes into the output buffer, keeping a partial block for later.
  void Absorb(const std::uint8_t* data, std::uint32_t n);

  SSystem::SInputStream* source_;
  // At most 31 pending bytes and one source piece come out of one refill.
  std::uint8_t output_[sourcePiece + blockSize];
  std::uint32_t outputCount_ = 0;
  std::uint32_t outputOffset_ = 0;
  bool ended_ = false;
};

class MGLEncrypt32OutputStream : public SSystem::SStateRecordStream<SSystem::SOutputStream, MGLSimpleCrypt32Context> {
  QAR_DECLARE_CLASS()

 public:
  explicit MGLEncrypt32OutputStream(SSystem::SOutputStream* sink = nullptr) : sink_(sink) {}
  void SetSink(SSystem::SOutputStream* sink) { sink_ = sink; }

  // Enciphers whole blocks on to the sink and keeps a partial one for the next call or the
  // flush. All bytes are taken; 0 once the sink has refused bytes, since the output is then
  // incomplete.
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override;
  // Writes the partial block, its words that hold data; call once after the last Write.
  // 1 when the sink refused any bytes along the way.
  QARError Flush();

 private:
  bool Send(const std::uint8_t* data, std::uint32_t n);

  SSystem::SOutputStream* sink_;
  bool failed_ = false;
};

}  // namespace NAVIK

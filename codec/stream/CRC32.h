#pragma once
// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, register starting at all ones, result
// complemented), and the two streams that pass bytes through unchanged while they sum them up.
#include <cstddef>
#include <cstdint>

#include "codec/stream/SSystem.h"

namespace MorvinCL {

// The CRC register, a plain state record carried by the CRC-32 streams.
class CRC32Context {
 public:
  static const QARClassRecord classRecord;

  // Runs `bytes` bytes through the register.
  void Update(const void* data, std::size_t bytes) { crc_ = Advance(crc_, data, bytes); }
  void Reset() { crc_ = 0xFFFFFFFFu; }
  // The CRC-32 of everything that passed since the register was set to all ones.
  std::uint32_t GetValue() const { return ~crc_; }
  std::uint32_t GetRegister() const { return crc_; }
  void SetRegister(std::uint32_t crc) { crc_ = crc; }

  // The CRC-32 of one buffer.
  static std::uint32_t Compute(const void* data, std::size_t bytes) { return ~Advance(0xFFFFFFFFu, data, bytes); }
  // The register after `bytes` more bytes: folded with carry-less multiplication where the
  // processor can, through tables otherwise.
  static std::uint32_t Advance(std::uint32_t crc, const void* data, std::size_t bytes);

  // Whether this processor folds.
  static bool CanFold();
  // Test hook: keeps Advance on the table method (true) or lets it fold where it can (false).
  static void ForceTableMethod(bool force);

 private:
  std::uint32_t crc_ = 0xFFFFFFFFu;
};

class CRC32InputStream : public SSystem::SStateRecordStream<SSystem::SInputStream, CRC32Context> {
  QAR_DECLARE_CLASS()

 public:
  explicit CRC32InputStream(SSystem::SInputStream* source = nullptr) : source_(source) {}
  void SetSource(SSystem::SInputStream* source) { source_ = source; }

  // The source's bytes, summed up on their way through.
  std::uint32_t Read(void* buffer, std::uint32_t bytes) override;

 private:
  SSystem::SInputStream* source_;
};

class CRC32OutputStream : public SSystem::SStateRecordStream<SSystem::SOutputStream, CRC32Context> {
  QAR_DECLARE_CLASS()

 public:
  explicit CRC32OutputStream(SSystem::SOutputStream* sink = nullptr) : sink_(sink) {}
  void SetSink(SSystem::SOutputStream* sink) { sink_ = sink; }

  // Sums up the bytes that the sink accepted and returns their count.
  std::uint32_t Write(const void* buffer, std::uint32_t bytes) override;

 private:
  SSystem::SOutputStream* sink_;
};

}  // namespace MorvinCL

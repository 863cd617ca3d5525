#pragma once
// The BSHF bit-shuffle block cipher: each 32-byte block has its 256 bits moved to positions
// chosen by a walk that the key drives. The key position advances by one byte per block, so the
// blocks of a stream must be transformed in order, none skipped, on both sides.
#include <cstdint>

#include "runtime/QARError.h"
#include "runtime/QARObject.h"
#include "text/EString.h"

class NVKBshfBuffer : public QARObject {
  QAR_DECLARE_CLASS()

 public:
  static constexpr std::uint32_t blockSize = 32;
  // Completes a password shorter than a block before the derived bytes; fixed for the format.
  static constexpr std::uint8_t fillerByte = 0x9E;
  static constexpr char builtInDefaultPassword[] = "#";

  NVKBshfBuffer() = default;
  ~NVKBshfBuffer() override = default;
  NVKBshfBuffer(const NVKBshfBuffer&) = delete;
  NVKBshfBuffer& operator=(const NVKBshfBuffer&) = delete;

  // Derives the key text from a non-empty password (a shorter one is extended to 32 bytes, a
  // longer one is used whole) and sets the key start to 0. 1 for an empty password or when
  // memory is refused.
  QARError PrepareKey(const char* password);

  // Deciphers the source block into the result block.
  void Decipher() { Transform(true); }
  // Enciphers the source block into the result block.
  void Encipher() { Transform(false); }

  std::uint8_t* SourceBlock() { return source_; }
  const std::uint8_t* ResultBlock() const { return result_; }
  const EString& GetKeyText() const { return key_; }
  std::int32_t GetKeyStart() const { return keyStart_; }

  // The password used when a caller gives none: a setting of the library whose value starts
  // as builtInDefaultPassword. Data written with one default must be read with the same.
  static const char* GetDefaultPassword();
  // 1 when `password` is null, empty or longer than maximumDefaultPassword bytes.
  static QARError SetDefaultPassword(const char* password);
  static constexpr std::uint32_t maximumDefaultPassword = 255;
  // `password`, or the default password when it is null or empty.
  static const char* ChoosePassword(const char* password);

 private:
  void Transform(bool decipher);

  EString key_;
  std::int32_t keyStart_ = 0;
  std::uint8_t result_[blockSize] = {};
  std::uint8_t source_[blockSize] = {};
  std::uint8_t occupied_[blockSize] = {};
};

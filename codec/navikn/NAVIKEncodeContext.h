#pragma once
// The encode context: runs one encoding routine (NAVIK-N encoding or BSHF enciphering), collects
// its output in a buffer and hands full buffers to its sink, a file object or another context
// whose routine consumes the bytes. NAVIK-N into a BSHF context over a file gives the chained
// form; the NAVIK-N context is finished first, then the BSHF context.
#include <cstdint>

#include "codec/stream/BitPacker.h"
#include "codec/navikn/NAVIKNEncoder.h"
#include "codec/cipher/NVKBshfBuffer.h"
#include "runtime/HeapBuffer.h"
#include "runtime/QARError.h"
#include "runtime/QARObject.h"
#include "runtime/QARFileObject.h"

class NAVIKEncodeContext : public QARObject {
  QAR_DECLARE_CLASS()

 public:
  static constexpr std::uint32_t defaultBufferSize = 16384;
  // Option bits of the NAVIK-N parse; setup turns copies on and runs off.
  static constexpr std::uint32_t searchCopies = NAVIKNOptions::searchCopies;
  static constexpr std::uint32_t searchRuns = NAVIKNOptions::searchRuns;

  // `bufferSize` is raised to a multiple of 4 (at least 4).
  explicit NAVIKEncodeContext(std::uint32_t bufferSize = defaultBufferSize);
  ~NAVIKEncodeContext() override;
  NAVIKEncodeContext(const NAVIKEncodeContext&) = delete;
  NAVIKEncodeContext& operator=(const NAVIKEncodeContext&) = delete;

  // The sink, set before a setup; not owned. A reused context starts afresh: it forgets the
  // bits and bytes it still held and an earlier sink's failure.
  void SetSink(QARFileObject* file) {
    Restart();
    sinkFile_ = file;
  }
  void SetSink(NAVIKEncodeContext* context) {
    Restart();
    sinkContext_ = context;
  }

  // The bytes of `buffer` that the sink accepted; 0 when no sink is set.
  virtual std::uint32_t WriteToSink(const void* buffer, std::uint32_t bytes);

  // Writes the top n bits (0..32) of `value`, bit 31 first. 1 when the sink refused a full buffer
  // (its bytes are lost and the context remembers the failure).
  QARError PutBits(std::uint32_t n, std::uint32_t value);
  // Writes the bits still in the register (zero-padded to a word) and hands the buffer to the
  // sink. 1 when the sink accepted fewer bytes.
  QARError FlushBits();

  // Prepares NAVIK-N encoding. 1 when memory is refused.
  QARError SetupNAVIKNEncode();
  // Prepares BSHF enciphering with `password`, or the library's default password when it is
  // null or empty. 1 when memory is refused.
  QARError SetupBSHFEncode(const char* password);
  // The NAVIK-N parse options (searchCopies, searchRuns); call after SetupNAVIKNEncode.
  void SetOptions(std::uint32_t options) { navikn_.SetOptions(options); }

  // Runs the routine of the last setup: the bytes consumed. Call Finish once after the last.
  std::uint32_t Encode(const void* data, std::uint32_t bytes);
  // Runs the finish routine: 0 on success, 1 when any write to the sink fell short.
  QARError Finish();

  std::uint32_t EncodeNAVIKN(const void* data, std::uint32_t bytes);
  QARError FinishNAVIKN();
  std::uint32_t EncodeBSHF(const void* data, std::uint32_t bytes);
  QARError FinishBSHF();

  const NAVIKNState& GetNAVIKNState() const { return navikn_.State(); }

 private:
  struct BitOutput {
    NAVIKEncodeContext* context;
    void PutBits(std::uint32_t n, std::uint32_t value) { context->PutBits(n, value); }
  };

  using Routine = std::uint32_t (NAVIKEncodeContext::*)(const void* data, std::uint32_t bytes);
  using FinishRoutine = QARError (NAVIKEncodeContext::*)();

  void Restart() {
    bits_ = {};
    writePosition_ = 0;
    sinkFile_ = nullptr;
    sinkContext_ = nullptr;
    sinkFailed_ = false;
  }
  // Hands the collected bytes to the sink and empties the buffer; false when the sink took
  // fewer (the rest is dropped, so the buffer never overflows after a failure).
  bool HandOff();

  BitPacker bits_;
  std::uint32_t bufferSize_;
  std::uint32_t writePosition_ = 0;
  HeapBuffer outputBlock_;
  std::uint8_t* output_;  // outputBlock_'s bytes, null when memory was refused
  QARFileObject* sinkFile_ = nullptr;
  NAVIKEncodeContext* sinkContext_ = nullptr;
  Routine routine_ = nullptr;
  FinishRoutine finish_ = nullptr;
  bool sinkFailed_ = false;

  BitOutput bitOutput_{this};
  NAVIKNEncoder<BitOutput> navikn_{navikLibraryHeap};

  NVKBshfBuffer* cipher_ = nullptr;
  std::uint32_t blockFill_ = 0;
};

#pragma once
// A first-in first-out byte queue made of chunks. Appending never moves the data of earlier
// chunks; taking bytes from the front releases the chunks it empties.
#include <cstdint>

#include "runtime/QARError.h"
#include "runtime/QARObject.h"

class QARFileObject;

class EStreamBuffer : public QARObject {
  QAR_DECLARE_CLASS()

 public:
  EStreamBuffer() = default;
  ~EStreamBuffer() override;
  EStreamBuffer(const EStreamBuffer&) = delete;
  EStreamBuffer& operator=(const EStreamBuffer&) = delete;

  // Releases every chunk.
  void Clear();
  // Room for at least `bytes` bytes directly after the last queued byte, queued only by
  // CommitWrite; null when memory is refused.
  std::uint8_t* GetWriteBuffer(std::uint32_t bytes);
  // Queues `bytes` bytes written into the last write buffer, at most as many as its block holds.
  void CommitWrite(std::uint32_t bytes);
  // The first `bytes` queued bytes (0 or more than queued: all of them) as one block, which
  // stays queued; `size` receives the bytes the block holds. An empty queue gives null and 0.
  std::uint8_t* GetReadBuffer(std::uint32_t bytes, std::uint32_t& size);
  // Drops up to `bytes` bytes of the front chunk.
  void Consume(std::uint32_t bytes);
  // Moves up to `bytes` bytes from the front into `destination`; returns the number moved.
  std::uint32_t Read(void* destination, std::uint32_t bytes);
  // Appends everything `file` yields from its position, in steps of 8192 bytes until a read
  // comes back short.
  QARError ReadFromFile(QARFileObject& file);

  std::uint32_t GetLength() const { return length_; }

 private:
  struct Chunk {
    Chunk* next;
    std::uint8_t* data;  // from the library heap
    std::uint32_t start;
    std::uint32_t count;
    std::uint32_t capacity;
  };

  // Makes room for `bytes` more bytes after the unread bytes of `chunk`, moving them to the
  // front of its block or into a larger one; returns where the room starts, or null.
  static std::uint8_t* MakeRoom(Chunk& chunk, std::uint32_t bytes);
  // A new empty chunk with room for `bytes` bytes, or null.
  static Chunk* NewChunk(std::uint32_t bytes);
  static void DeleteChunk(Chunk* chunk);

  Chunk* head_ = nullptr;
  Chunk* tail_ = nullptr;
  std::uint32_t length_ = 0;
};

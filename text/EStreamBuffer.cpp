/*
 * Queues bytes in a singly linked list of heap blocks, filled at the tail and emptied at the head.
 * A writer takes room from GetWriteBuffer, fills it and queues it with CommitWrite; a reader
 * copies bytes out with Read, or looks at the block from GetReadBuffer and then drops bytes with
 * Consume. In a chunk the unread bytes begin at `start` and run for `count`, and `length_` is the
 * sum of the counts. The returned pointers lead into the chunks, so a later call can move or free
 * what they refer to.
 */
#include "text/EStreamBuffer.h"

#include <cstring>
#include <new>

#include "runtime/QARHeap.h"
#include "runtime/QARFileObject.h"

QAR_IMPLEMENT_CLASS(EStreamBuffer, "EStreamBuffer", QARObject)

namespace {

constexpr std::uint32_t blockUnit = 4096;
constexpr std::uint32_t fileStep = 8192;
// The largest block the heap can be asked for, a whole number of units.
constexpr std::uint32_t maximumBlock = 0x3FFFF000u;

}  // namespace

EStreamBuffer::~EStreamBuffer() { Clear(); }

void EStreamBuffer::Clear() {
  while (head_ != nullptr) {
    Chunk* next = head_->next;
    DeleteChunk(head_);
    head_ = next;
  }
  tail_ = nullptr;
  length_ = 0;
}

std::uint8_t* EStreamBuffer::MakeRoom(Chunk& chunk, std::uint32_t bytes) {
  if (chunk.capacity < std::uint64_t{chunk.count} + bytes) {
    // The size is rounded up to whole units in 64 bits, so a huge request meets the limit test
    // instead of wrapping. With 100 unread bytes and 5000 more wanted, 5100 becomes 8192.
    std::uint64_t size = (std::uint64_t{chunk.count} + bytes + blockUnit - 1) / blockUnit * blockUnit;
    if (size > maximumBlock) return nullptr;
    auto* block = static_cast<std::uint8_t*>(qarHeapAllocate(nullptr, static_cast<std::uint32_t>(size), 0));
    if (block == nullptr) return nullptr;
    if (chunk.count != 0) std::memcpy(block, chunk.data + chunk.start, chunk.count);
    qarHeapFree(nullptr, chunk.data, 0);
    chunk.data = block;
    chunk.capacity = static_cast<std::uint32_t>(size);
  } else if (chunk.start != 0 && chunk.count != 0) {
    std::memmove(chunk.data, chunk.data + chunk.start, chunk.count);
  }
  chunk.start = 0;
  return chunk.data + chunk.count;
}

EStreamBuffer::Chunk* EStreamBuffer::NewChunk(std::uint32_t bytes) {
  auto* chunk = new (std::nothrow) Chunk{};
  if (chunk != nullptr && MakeRoom(*chunk, bytes) == nullptr) {
    delete chunk;
    return nullptr;
  }
  return chunk;
}

void EStreamBuffer::DeleteChunk(Chunk* chunk) {
  qarHeapFree(nullptr, chunk->data, 0);
  delete chunk;
}

std::uint8_t* EStreamBuffer::GetWriteBuffer(std::uint32_t bytes) {
  // This difference also counts the space before `start`, which MakeRoom wins back by sliding the
  // unread bytes down.
  if (tail_ != nullptr && tail_->capacity - tail_->count >= bytes) return MakeRoom(*tail_, bytes);
  Chunk* chunk = NewChunk(bytes);
  if (chunk == nullptr) return nullptr;
  if (tail_ != nullptr) tail_->next = chunk;
  else head_ = chunk;
  tail_ = chunk;
  return chunk->data;
}

void EStreamBuffer::CommitWrite(std::uint32_t bytes) {
  if (tail_ == nullptr) return;
  // The count never passes the block, and the queue length follows what was really queued.
  std::uint32_t room = tail_->capacity - tail_->start - tail_->count;
  if (bytes > room) bytes = room;
  tail_->count += bytes;
  length_ += bytes;
}

std::uint8_t* EStreamBuffer::GetReadBuffer(std::uint32_t bytes, std::uint32_t& size) {
  size = 0;
  if (head_ == nullptr) return nullptr;
  if (bytes == 0 || bytes > length_) bytes = length_;
  if (head_->count < bytes) {
    // Gather the first bytes into one new front chunk; without memory the caller gets what the
    // first chunk holds, and `size` says so.
    if (Chunk* chunk = NewChunk(bytes)) {
      // Read takes the bytes off `length_` and frees the chunks it empties, but they remain
      // queued, so the amount is added back. With chunks of 10 and 20 bytes and 15 wanted, the new
      // front holds 15 and the old second chunk keeps 15.
      std::uint32_t moved = Read(chunk->data, bytes);
      length_ += moved;
      chunk->count = moved;
      chunk->next = head_;
      head_ = chunk;
      if (tail_ == nullptr) tail_ = chunk;
    }
  }
  size = head_->count < bytes ? head_->count : bytes;
  return head_->data + head_->start;
}

// Stops at the end of the front chunk: with 10 bytes there, Consume(15) drops 10. The emptied
// chunk stays linked until Read or Clear frees it.
void EStreamBuffer::Consume(std::uint32_t bytes) {
  if (head_ == nullptr) return;
  std::uint32_t dropped = head_->count < bytes ? head_->count : bytes;
  head_->start += dropped;
  head_->count -= dropped;
  length_ -= dropped;
}

std::uint32_t EStreamBuffer::Read(void* destination, std::uint32_t bytes) {
  auto* out = static_cast<std::uint8_t*>(destination);
  std::uint32_t moved = 0;
  while (head_ != nullptr && moved < bytes) {
    std::uint32_t take = head_->count < bytes - moved ? head_->count : bytes - moved;
    if (take != 0) std::memcpy(out + moved, head_->data + head_->start, take);
    head_->start += take;
    head_->count -= take;
    moved += take;
    if (head_->count != 0) break;
    Chunk* next = head_->next;
    DeleteChunk(head_);
    head_ = next;
    if (head_ == nullptr) tail_ = nullptr;
  }
  length_ -= moved;
  return moved;
}

QARError EStreamBuffer::ReadFromFile(QARFileObject& file) {
  for (;;) {
    std::uint8_t* room = GetWriteBuffer(fileStep);
    if (room == nullptr) break;
    std::uint32_t got = file.Read(room, fileStep);
    CommitWrite(got);
    // A file of exactly 8192 bytes takes a second read, whose 0 bytes end the loop.
    if (got < fileStep) break;
  }
  return resultSuccess;
}

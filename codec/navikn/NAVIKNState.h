#pragma once
// The state that NAVIK-N decoders and encoders share: the context tree of order-0 to order-4
// models with its pool, the 64 KiB window of recent output, the occurrence table of every
// byte value and the three back-reference header models. Decoders and encoders of either form
// (file context or stream) keep one NAVIKNState each, so that the model logic exists once.
#include <cstddef>
#include <cstdint>

#include "codec/navikn/NAVIKSymbolModel.h"

// How a coder obtains its large tables: the library heap for the decode and encode contexts,
// the C runtime's allocator for the stream layer.
struct NAVIKAllocator {
  void* (*allocate)(std::size_t bytes);
  void (*release)(void* address);
};

// The library heap (global heap) as a NAVIKAllocator.
extern const NAVIKAllocator navikLibraryHeap;
// The C runtime's allocator words of the stream layer as a NAVIKAllocator.
extern const NAVIKAllocator navikStreamAllocator;

// The last 256 window positions of one byte value, as a ring.
struct NAVIKOccurrence {
  std::uint32_t next;  // positions entered since the start (modulo 2^32); the slot is next & 255
  std::uint32_t position[256];
};

class NAVIKNState {
 public:
  static constexpr std::uint32_t windowSize = 65536;
  static constexpr std::uint32_t windowMask = windowSize - 1;
  static constexpr std::uint32_t pooledModels = 2048;
  static constexpr std::uint32_t treeDepth = 4;

  explicit NAVIKNState(const NAVIKAllocator& allocator) : allocator_(allocator) {}
  ~NAVIKNState();
  NAVIKNState(const NAVIKNState&) = delete;
  NAVIKNState& operator=(const NAVIKNState&) = delete;

  // Allocates the tables once and sets everything to the start of a stream: a fresh root
  // model and no pooled models, zero history, zeroed window and occurrence table, fresh
  // header models. False when the memory cannot be had. Reusing the state for many short
  // streams is cheap: only what the last one touched is cleared.
  bool Reset();

  // The model that the current history selects, and its depth (0 for the root).
  NAVIKSymbolModel* Walk(std::uint32_t* depth) const { return WalkFrom(history_, depth); }
  // The same for another history (see History()).
  NAVIKSymbolModel* WalkFrom(std::uint32_t history, std::uint32_t* depth) const {
    NAVIKSymbolModel* model = &tables_->root;
    std::uint32_t d = 0;
    for (; d < treeDepth; ++d) {
      const std::int16_t child = model->children[ContextValue(history, d)].index;
      if (child < 0) break;
      model = &tables_->pool[child];
    }
    *depth = d;
    return model;
  }

  // Enters one output byte into the history, the occurrence table and the window.
  void Emit(std::uint8_t b) {
    history_ = Enter(history_, b);
    NAVIKOccurrence& record = tables_->occurrence[b];
    record.position[record.next & 255] = position_;
    ++record.next;
    tables_->window[position_] = b;
    position_ = (position_ + 1) & windowMask;
    ++emitted_;
  }

  // Enters the `count` bytes of a back-reference and writes them to `out`: window bytes from
  // `source` on, or the last byte repeated when `source` is negative. Returns the source
  // position for the reference's next byte. Locals carry the state through the loop, where
  // the byte stores would otherwise make the compiler fetch every member again.
  std::int32_t EmitReference(std::uint8_t* out, std::uint32_t count, std::int32_t source) {
    Tables* const tables = tables_;
    std::uint32_t position = position_;
    std::uint32_t history = history_;
    std::uint8_t b = tables->window[(position - 1) & windowMask];
    for (std::uint32_t k = 0; k < count; ++k) {
      if (source >= 0) {
        b = tables->window[source];
        source = static_cast<std::int32_t>((static_cast<std::uint32_t>(source) + 1) & windowMask);
      }
      NAVIKOccurrence& record = tables->occurrence[b];
      record.position[record.next & 255] = position;
      ++record.next;
      tables->window[position] = b;
      position = (position + 1) & windowMask;
      history = Enter(history, b);
      out[k] = b;
    }
    position_ = position;
    history_ = history;
    emitted_ += count;
    return source;
  }

  // After a literal `symbol` coded with `model` at `depth`: counts it in the model's child slot
  // and, once the slot is used often enough, adds a pooled model on the current context path.
  void Grow(NAVIKSymbolModel* model, std::uint32_t depth, std::uint8_t symbol) {
    if (CountChild(model, depth, symbol)) AddChild(*model, depth);
  }
  // The two halves of Grow, for a decoder that has an update of `model` still to apply: the
  // count, true when a model is due; then the new model, seeded from `model`.
  bool CountChild(NAVIKSymbolModel* model, std::uint32_t depth, std::uint8_t symbol) {
    if (tables_->used >= pooledModels || depth >= treeDepth) return false;
    NAVIKSymbolChild& counted = model->children[symbol >> contextShift[depth]];
    counted.counter = static_cast<std::uint16_t>(counted.counter + 1);
    return counted.counter >= growthThreshold[depth];
  }
  void AddChild(const NAVIKSymbolModel& model, std::uint32_t depth);

  // The window position after the f-th most recent occurrence of the last output byte.
  std::uint32_t CopySource(std::uint32_t distance) const {
    const NAVIKOccurrence& record = tables_->occurrence[LastByte()];
    return (record.position[(record.next - distance) & 255] + 1) & windowMask;
  }

  std::uint8_t LastByte() const { return tables_->window[(position_ - 1) & windowMask]; }
  std::uint8_t WindowByte(std::uint32_t at) const { return tables_->window[at & windowMask]; }
  std::uint32_t Position() const { return position_; }
  const NAVIKOccurrence& Occurrence(std::uint8_t b) const { return tables_->occurrence[b]; }
  // The last four output bytes, the most recent in the low byte.
  std::uint32_t History() const { return history_; }
  static std::uint32_t Enter(std::uint32_t history, std::uint8_t b) { return (history << 8) | b; }
  std::uint32_t PooledModelsInUse() const { return tables_->used; }

  NAVIKSymbolModel& Root() { return tables_->root; }
  const NAVIKSymbolModel& Root() const { return tables_->root; }
  NAVIKSymbolModel& CopyLengthModel() { return tables_->copyLength; }
  NAVIKSymbolModel& DistanceModel() { return tables_->distance; }
  NAVIKSymbolModel& RunLengthModel() { return tables_->runLength; }
  const NAVIKSymbolModel& CopyLengthModel() const { return tables_->copyLength; }
  const NAVIKSymbolModel& DistanceModel() const { return tables_->distance; }
  const NAVIKSymbolModel& RunLengthModel() const { return tables_->runLength; }

  // The child slot that history byte `depth` (0 the most recent) selects.
  static std::uint32_t ContextValue(std::uint32_t history, std::uint32_t depth) {
    return ((history >> (8 * depth)) & 0xFF) >> contextShift[depth];
  }

  static constexpr std::uint32_t contextShift[treeDepth] = {1, 3, 4, 5};
  static constexpr std::uint32_t growthThreshold[treeDepth] = {1, 8, 16, 32};

 private:
  // Every table in one block, allocated by the first Reset and kept until destruction.
  struct Tables {
    std::uint8_t window[windowSize];
    NAVIKOccurrence occurrence[256];
    NAVIKSymbolModel copyLength;
    NAVIKSymbolModel distance;
    NAVIKSymbolModel runLength;
    NAVIKSymbolModel root;
    std::uint32_t used;
    NAVIKSymbolModel pool[pooledModels];
  };

  NAVIKAllocator allocator_;
  Tables* tables_ = nullptr;
  std::uint32_t history_ = 0;
  std::uint32_t position_ = 0;
  // Bytes entered since the last Reset: a short stream dirties only the start of the window
  // and of each occurrence ring, and only that much is cleared again.
  std::uint64_t emitted_ = 0;
};

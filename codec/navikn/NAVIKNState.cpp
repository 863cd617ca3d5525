#include "codec/navikn/NAVIKNState.h"

#include <cstring>

#include "runtime/QARHeap.h"

namespace {

void* HeapAllocate(std::size_t bytes) {
  return bytes > UINT32_MAX ? nullptr : qarHeapAllocate(nullptr, static_cast<std::uint32_t>(bytes), 0);
}

void HeapRelease(void* address) { qarHeapFree(nullptr, address, 0); }

void* StreamAllocate(std::size_t bytes) { return qar_stub_malloc(bytes); }

void StreamRelease(void* address) { qar_stub_free(address); }

}  // namespace

const NAVIKAllocator navikLibraryHeap = {HeapAllocate, HeapRelease};
const NAVIKAllocator navikStreamAllocator = {StreamAllocate, StreamRelease};

NAVIKNState::~NAVIKNState() {
  if (tables_ != nullptr) allocator_.release(tables_);
}

bool NAVIKNState::Reset() {
  if (tables_ == nullptr) {
    tables_ = static_cast<Tables*>(allocator_.allocate(sizeof(Tables)));
    if (tables_ == nullptr) return false;
    emitted_ = windowSize;  // nothing of the fresh block is known to be zero
  }
  if (emitted_ >= windowSize) {
    std::memset(tables_->window, 0, sizeof tables_->window);
    std::memset(tables_->occurrence, 0, sizeof tables_->occurrence);
  } else {
    // Fewer bytes than the window holds: no ring has wrapped and no count has overflowed.
    std::memset(tables_->window, 0, static_cast<std::size_t>(emitted_));
    for (NAVIKOccurrence& record : tables_->occurrence) {
      const std::uint32_t used = record.next < 256 ? record.next : 256;
      std::memset(record.position, 0, used * sizeof record.position[0]);
      record.next = 0;
    }
  }
  emitted_ = 0;
  tables_->copyLength.Reset();
  tables_->distance.Reset();
  tables_->runLength.Reset();
  tables_->root.Reset();
  tables_->used = 0;
  history_ = 0;
  position_ = 0;
  return true;
}

void NAVIKNState::AddChild(const NAVIKSymbolModel& model, std::uint32_t depth) {
  // The new model goes into the first empty slot on the path that the history now selects.
  NAVIKSymbolModel* node = &tables_->root;
  for (std::uint32_t j = 0; j <= depth; ++j) {
    NAVIKSymbolChild& slot = node->children[ContextValue(history_, j)];
    if (slot.index < 0) {
      const std::uint32_t index = tables_->used++;
      tables_->pool[index].InitialiseFrom(model);
      slot.index = static_cast<std::int16_t>(index);
      return;
    }
    node = &tables_->pool[slot.index];
  }
}

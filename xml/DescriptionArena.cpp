#include "xml/DescriptionArena.h"

#include <cstring>
#include <new>

#include "runtime/QARHeap.h"

namespace {
// Units per block: large enough that the heap is asked rarely, small enough that a small
// document does not hold much more than it needs.
constexpr std::uint32_t blockUnits = 32 * 1024;
}  // namespace

DescriptionArena* DescriptionArena::Create() { return new (std::nothrow) DescriptionArena(); }

DescriptionArena::~DescriptionArena() {
  while (blocks_ != nullptr) {
    Block* previous = blocks_->previous;
    qarHeapFree(nullptr, blocks_, 0);
    blocks_ = previous;
  }
}

void DescriptionArena::Release() {
  if (--references_ == 0) delete this;
}

char16_t* DescriptionArena::Copy(const char16_t* units, std::uint32_t count) {
  const std::uint64_t needed = std::uint64_t{count} + 1;
  if (needed > left_) {
    // A text longer than a block gets a block of its own; the current block stays in use.
    const bool own = needed > blockUnits / 4;
    const std::uint64_t size = own ? needed : blockUnits;
    const std::uint64_t bytes = sizeof(Block) + size * sizeof(char16_t);
    if (bytes > UINT32_MAX / 2) return nullptr;
    auto* header = static_cast<Block*>(qarHeapAllocate(nullptr, static_cast<std::uint32_t>(bytes), 0));
    if (header == nullptr) return nullptr;
    header->previous = blocks_;
    blocks_ = header;
    auto* block = reinterpret_cast<char16_t*>(header + 1);
    if (own) {
      if (count != 0) std::memcpy(block, units, count * sizeof(char16_t));
      block[count] = 0;
      return block;
    }
    free_ = block;
    left_ = blockUnits;
  }
  char16_t* copy = free_;
  if (count != 0) std::memcpy(copy, units, count * sizeof(char16_t));
  copy[count] = 0;
  free_ += needed;
  left_ -= static_cast<std::uint32_t>(needed);
  return copy;
}

char16_t* DescriptionArena::Intern(const char16_t* units, std::uint32_t count) {
  if (auto found = names_.find(std::u16string_view(units, count)); found != names_.end()) return found->second;
  char16_t* copy = Copy(units, count);
  if (copy != nullptr) names_.emplace(std::u16string_view(copy, count), copy);
  return copy;
}

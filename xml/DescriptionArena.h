#pragma once
// The texts of a parsed tree, packed: each tag and attribute name once however many elements
// carry it, and the values, text runs and comments one after another in large blocks, where a
// string of its own per text would cost a heap block each. The elements borrow their texts from
// it (strings of capacity 0).
//
// Lifetime: the document that parsed and every element that borrows from the arena hold a
// reference, and the blocks go with the last one. So an element deleted by a caller takes
// nothing with it, and one kept after its document is gone still reads its texts. A text set
// by a caller is an owned copy as ever (assigning to a borrowed string copies).
#include <cstdint>
#include <string_view>
#include <unordered_map>

class DescriptionArena {
 public:
  // A new arena holding one reference; null when memory is refused.
  static DescriptionArena* Create();

  DescriptionArena(const DescriptionArena&) = delete;
  DescriptionArena& operator=(const DescriptionArena&) = delete;

  void Retain() { ++references_; }
  // Gives up a reference; the last one deletes the arena.
  void Release();

  // A copy of `count` units followed by a 0 unit; null when memory is refused.
  char16_t* Copy(const char16_t* units, std::uint32_t count);
  // The arena's one copy of a name (as Copy).
  char16_t* Intern(const char16_t* units, std::uint32_t count);

 private:
  DescriptionArena() = default;
  ~DescriptionArena();

  // Each block starts with the link to the one before it; its units follow.
  struct Block {
    Block* previous;
  };
  Block* blocks_ = nullptr;
  char16_t* free_ = nullptr;  // the unused rest of the last block
  std::uint32_t left_ = 0;    // units there
  std::unordered_map<std::u16string_view, char16_t*> names_;
  std::uint32_t references_ = 1;  // a tree is single-threaded data
};

#pragma once
// Whether every element tag of a tree starts like a name. The reader also takes a run of
// punctuation after "<" as a tag ("<-", "<#"), which it reads back differently once written
// ("<-/>" becomes the open element "-/"); the round-trip checks leave such trees out.
#include <cstdint>

#include "xml/EDescription.h"

inline bool TagsAreNames(const EDescription& node) {
  for (std::uint32_t i = 0; i < node.GetChildCount(); ++i) {
    const EDescription& child = *node.GetChildAt(i);
    const char16_t first = child.GetTag().GetAt(0);
    const bool name = first >= 128 || first == '_' || (first >= '0' && first <= '9') ||
                      ((first | 0x20) >= 'a' && (first | 0x20) <= 'z');
    if (!(name || child.GetTag() == u"!--") || !TagsAreNames(child)) return false;
  }
  return true;
}

#pragma once
// Whether a tree avoids the two shapes that the XML reader takes from damaged input and reads
// back differently once written, so the round-trip checks leave them out: a run of punctuation
// taken as a tag ("<-" becomes "<-/>", read back as the open element "-/"), and a comment
// without its end (it runs to the end of the document and takes in the line breaks written
// after it).
#include <cstdint>

#include "xml/EDescription.h"

inline bool ReadsBackAlike(const EDescription& node) {
  for (std::uint32_t i = 0; i < node.GetChildCount(); ++i) {
    const EDescription& child = *node.GetChildAt(i);
    const EWideString& tag = child.GetTag();
    const char16_t first = tag.GetAt(0);
    const bool name = first >= 128 || first == '_' || (first >= '0' && first <= '9') ||
                      ((first | 0x20) >= 'a' && (first | 0x20) <= 'z');
    const EWideString& text = child.GetText();
    const bool endedComment = tag == u"!--" && text.GetLength() >= 7 &&
                              text.GetAt(text.GetLength() - 3) == '-' && text.GetAt(text.GetLength() - 2) == '-' &&
                              text.GetAt(text.GetLength() - 1) == '>';
    if (!(name || endedComment) || !ReadsBackAlike(child)) return false;
  }
  return true;
}

#pragma once
// The decoded text of one XML document, read by the parser of EDescription. Names continue over
// "-", "." and ":", and in the escape mode a backslash protects the unit after it inside a quoted
// attribute value.
#include <cstdint>

#include "text/EStreamWideString.h"
#include "xml/EDescription.h"

// It declares no class record of its own and answers with the wide-string reader's.
class EDescription::EStreamXMLString : public EStreamWideString {
 public:
  // Nesting beyond this many elements is refused, so hostile input cannot exhaust the stack.
  static constexpr std::uint32_t maximumDepth = 512;

  EStreamXMLString() = default;
  ~EStreamXMLString() override = default;

  void SkipToChar(char16_t c, int mode = 0) override;

  // The number of elements the parser is inside of.
  std::uint32_t depth = 0;
  // The number of elements read at the top of the document.
  std::uint32_t roots = 0;
  // Where the parsed elements keep their texts; null: in strings of their own.
  DescriptionArena* arena = nullptr;

 protected:
  bool ContinuesName(char16_t c) const override {
    return c == '-' || c == '.' || c == ':' || EStreamWideString::ContinuesName(c);
  }
};

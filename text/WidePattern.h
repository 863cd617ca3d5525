#pragma once
// The compiled form of a pattern of EStreamWideString: a tree of EUsage elements. The root and
// each alternative of a choice are sequences; optional groups and choices hold their parts as
// children; every other element is a leaf.
#include <cstdint>

#include "text/EPtrArray.h"
#include "text/EStreamWideString.h"
#include "text/EWideString.h"

// One compiled pattern element; it owns its child elements.
class EStreamWideString::EUsage : public EObjArray<EUsage> {
 public:
  enum Kind : int {
    kindToken = 0,          // one token equal to the text
    kindLiteral = 1,        // the next units equal to the text
    kindBlanks = 2,         // any run of blanks
    kindSkipTo = 3,         // up to the next unit of the text, not consumed
    kindAnyToken = 4,       // any one token
    kindAnyText = 5,        // any text up to where the rest matches, unit by unit
    kindAnyTokens = 6,      // any text up to where the rest matches, token by token
    kindNumber = 7,         // an optional sign and decimal digits
    kindEnd = 8,            // the end of the subject
    kindSet = 9,            // one unit (or a run) in or out of a set
    kindRepeat = 10,        // the preceding element as often as it matches
    kindCaptureOpen = 11,   // starts a capture
    kindCaptureClose = 12,  // ends a capture
    kindOptional = 13,      // an optional sub-pattern
    kindChoice = 14,        // the first alternative that matches
    kindSequence = 15,      // the root and each alternative
  };
  enum : std::uint32_t {
    flagNoCase = 0x1,   // compare with "a"-"z" folded
    flagNegated = 0x2,  // a set of the units that are not listed
    flagRepeat = 0x4,   // a set that takes one or more units
  };

  explicit EUsage(int kind = kindSequence, EUsage* parentElement = nullptr) : type(kind), parent(parentElement) {}

  // Whether unit c is listed in the set (bits below 128, the text above).
  bool Lists(char16_t c) const;
  // The number of captures that this element's sub-tree opens.
  std::uint32_t CountCaptures() const;
  // This element's index among its parent's children, -1 without a parent.
  std::int32_t IndexInParent() const;

  int type;
  std::uint32_t flags = 0;
  EUsage* parent;  // not owned
  EWideString text;
  std::uint32_t set[4] = {};
  // A repetition whose element is being searched for again; a search that climbs back to it
  // from inside that element takes only what follows.
  bool searching = false;
};

/*
 * Scans forward, stopping on the delimiter itself or at the end.
 */
#include "xml/EStreamXMLString.h"

void EDescription::EStreamXMLString::SkipToChar(char16_t c, int mode) {
  bool escapes = mode == modeEscape && (c == '"' || c == '\'');
  while (position_ < length_ && buffer_[position_] != c) {
    // The bound keeps a final backslash from pushing position_ past length_.
    if (escapes && buffer_[position_] == '\\' && position_ + 1 < length_) ++position_;
    ++position_;
  }
}

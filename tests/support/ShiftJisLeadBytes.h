#pragma once
// A scope in which the lead-byte test answers as on a Shift-JIS system, whatever the system
// code page: path scans meet trail bytes equal to "\" on every machine.
#include "platform/CodePage.h"

class ShiftJisLeadBytes {
 public:
  ShiftJisLeadBytes() { platform::PretendShiftJisLeadBytes(true); }
  ~ShiftJisLeadBytes() { platform::PretendShiftJisLeadBytes(false); }
  ShiftJisLeadBytes(const ShiftJisLeadBytes&) = delete;
  ShiftJisLeadBytes& operator=(const ShiftJisLeadBytes&) = delete;
};

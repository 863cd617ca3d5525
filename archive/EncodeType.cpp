/*
 * Finds encode types by number or by name with a scan of one constant table, so the row pointers
 * it returns stay valid for the whole run.
 */
#include "archive/EncodeType.h"

#include <cstdio>

namespace {

// The last type in a row decides IsCompressed: encBshfNavikN names encBshf and counts as
// compressed, while encDelta names itself and does not.
constexpr EncodeType encodeTypes[] = {
    {encRaw, "raw", nullptr, false, encRaw},
    {encBshf, "bshf", nullptr, true, encBshf},
    {encNavikN, "navik-n", "navikn", false, encRaw},
    {encBshfNavikN, "bshf+navik-n", "bshf-navikn", true, encBshf},
    {encCrypt32, "crypt32", nullptr, true, encCrypt32},
    {encCrypt32NavikN, "crypt32+navik-n", "crypt32-navikn", true, encCrypt32},
    {encDelta, "delta", nullptr, false, encDelta, true},
};

}  // namespace

std::span<const EncodeType> EncodeTypes() { return encodeTypes; }

const EncodeType* FindEncodeType(std::uint32_t value) {
  for (const EncodeType& type : encodeTypes)
    if (type.value == value) return &type;
  return nullptr;
}

const EncodeType* FindEncodeType(std::string_view name) {
  for (const EncodeType& type : encodeTypes)
    if (name == type.name || (type.formerName != nullptr && name == type.formerName)) return &type;
  return nullptr;
}

std::string EncodeTypeName(std::uint32_t value) {
  if (const EncodeType* type = FindEncodeType(value)) return type->name;
  // "0x" with eight digits and the terminator takes 11 of the 16 bytes.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

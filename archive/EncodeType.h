#pragma once
// How an entry's record holds its content: every encode type the archive knows, in one table.
// A new encode type is one row here and one stage in EntryStages.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr std::uint32_t encRaw = 0x00000000;
inline constexpr std::uint32_t encBshf = 0x40000000;
inline constexpr std::uint32_t encNavikN = 0x80000010;
inline constexpr std::uint32_t encBshfNavikN = 0xC0000010;
inline constexpr std::uint32_t encCrypt32 = 0x20000000;
inline constexpr std::uint32_t encCrypt32NavikN = 0xA0000010;
// A delta: the instructions that rebuild the content from the installed file it replaces
// (codec/delta/DeltaFormat.h). Its extra information is the CRC-32 of the content.
inline constexpr std::uint32_t encDelta = 0x08000000;

struct EncodeType {
  std::uint32_t value;  // as the entry's record stores it
  // As options, listings and JSON spell it; the former option spelling (null when the same)
  // is still taken from build scripts written for it.
  const char* name;
  const char* formerName;
  bool enciphered;             // its content depends on the password
  std::uint32_t uncompressed;  // the type that stores a file as this one does, without compression
  bool needsOldFile = false;   // its content is rebuilt from the installed file: made by navik diff, not pack

  bool IsCompressed() const { return uncompressed != value; }
};

// Every known type, raw first.
std::span<const EncodeType> EncodeTypes();
// The row of `value`; null for a type the archive does not know.
const EncodeType* FindEncodeType(std::uint32_t value);
// The row named `name`, in either spelling; null for none.
const EncodeType* FindEncodeType(std::string_view name);
// The name of `value`, or the number in hexadecimal ("0x12345678") for a type the archive
// does not know.
std::string EncodeTypeName(std::uint32_t value);

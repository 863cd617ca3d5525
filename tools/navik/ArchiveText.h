#pragma once
// How navik shows and places archive entries: paths, times, encode types and UTF-8 text.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Directory.h"

namespace navik {

// `directory` and `name` joined by "/", which every system accepts.
std::string JoinPath(const std::string& directory, const std::string& name);
// The path of nested levels, each joined to the ones above it as above.
std::string JoinPath(const std::vector<std::string>& levels);

// "2015-01-01 12:00:00" from the 8 bytes of an entry's file time.
std::string FormatFileTime(const std::uint8_t time[8]);
void ToArchiveTime(const platform::FileTime& time, std::uint8_t out[8]);
// False for bytes that are no calendar time (they are stored uninterpreted).
bool FromArchiveTime(const std::uint8_t time[8], platform::FileTime& out);

// "raw", "navik-n", ... or the number in hexadecimal for a type the format does not know.
std::string EncodeTypeName(std::uint32_t type);

// A text of the system code page as UTF-8, surrogate pairs joined.
std::string ToUTF8(const char* text);
// A JSON string literal of a UTF-8 text.
std::string JsonString(const std::string& utf8);

}  // namespace navik

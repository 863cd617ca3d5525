#pragma once
// How navik shows and places archive entries: paths and UTF-8 text.
#include <string>
#include <vector>

namespace navik {

// `directory` and `name` joined by "/", which every system accepts.
std::string JoinPath(const std::string& directory, const std::string& name);
// The path of nested levels, each joined to the ones above it as above.
std::string JoinPath(const std::vector<std::string>& levels);

// A text of the system code page as UTF-8, surrogate pairs joined.
std::string ToUTF8(const char* text);
// A JSON string literal of a UTF-8 text.
std::string JsonString(const std::string& utf8);

}  // namespace navik

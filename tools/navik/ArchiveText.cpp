/*
 * Helpers without shared state that join paths and prepare text for output. JsonString works on
 * bytes and passes those from 0x80 up through unchanged, so text in the system code page has to go
 * through ToUTF8 first.
 */
#include "tools/navik/ArchiveText.h"

#include <cstdio>

#include "text/EWideString.h"

namespace navik {

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  char last = directory.back();
  return last == '/' || last == '\\' ? directory + name : directory + "/" + name;
}

std::string JoinPath(const std::vector<std::string>& levels) {
  std::string path;
  // The empty start keeps a separator from the front: "a", "b/", "c" give "a", then "a/b/", then
  // "a/b/c".
  for (const std::string& level : levels) path = JoinPath(path, level);
  return path;
}

std::string ToUTF8(const char* text) {
  EWideString wide(text);
  std::string utf8;
  const char16_t* units = wide.GetText();
  for (std::uint32_t i = 0; i < wide.GetLength(); ++i) {
    std::uint32_t code = units[i];
    // A high unit followed by a low one makes one code point, and ++i consumes the second: D83D
    // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate without its partner becomes
    // U+FFFD, as UTF-8 has no form for it.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < wide.GetLength() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
      code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
    else if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
    if (code < 0x80) {
      utf8 += static_cast<char>(code);
    } else if (code < 0x800) {
      utf8 += static_cast<char>(0xC0 | code >> 6);
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      utf8 += static_cast<char>(0xE0 | code >> 12);
      utf8 += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | code >> 18);
      utf8 += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      utf8 += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return utf8;
}

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and taken for control characters.
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace navik

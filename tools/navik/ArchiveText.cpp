#include "tools/navik/ArchiveText.h"

#include <cstdio>

#include "archive/NAVIKArchive.h"
#include "text/EWideString.h"

namespace navik {

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  char last = directory.back();
  return last == '/' || last == '\\' ? directory + name : directory + "/" + name;
}

std::string JoinPath(const std::vector<std::string>& levels) {
  std::string path;
  for (const std::string& level : levels) path = JoinPath(path, level);
  return path;
}

std::string FormatFileTime(const std::uint8_t time[8]) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time[6] | time[7] << 8, time[5], time[4], time[2],
                time[1], time[0]);
  return text;
}

void ToArchiveTime(const platform::FileTime& time, std::uint8_t out[8]) {
  out[0] = time.second;
  out[1] = time.minute;
  out[2] = time.hour;
  out[3] = time.weekday;
  out[4] = time.day;
  out[5] = time.month;
  out[6] = static_cast<std::uint8_t>(time.year);
  out[7] = static_cast<std::uint8_t>(time.year >> 8);
}

bool FromArchiveTime(const std::uint8_t time[8], platform::FileTime& out) {
  out.second = time[0];
  out.minute = time[1];
  out.hour = time[2];
  out.weekday = time[3];
  out.day = time[4];
  out.month = time[5];
  out.year = static_cast<std::uint16_t>(time[6] | time[7] << 8);
  return out.second < 60 && out.minute < 60 && out.hour < 24 && out.day >= 1 && out.day <= 31 && out.month >= 1 &&
         out.month <= 12 && out.year >= 1601;
}

std::string EncodeTypeName(std::uint32_t type) {
  switch (type) {
    case encRaw: return "raw";
    case encBshf: return "bshf";
    case encNavikN: return "navik-n";
    case encBshfNavikN: return "bshf+navik-n";
    case encCrypt32: return "crypt32";
    case encCrypt32NavikN: return "crypt32+navik-n";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "0x%08X", type);
      return text;
    }
  }
}

std::string ToUTF8(const char* text) {
  EWideString wide(text);
  std::string utf8;
  const char16_t* units = wide.GetText();
  for (std::uint32_t i = 0; i < wide.GetLength(); ++i) {
    std::uint32_t code = units[i];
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

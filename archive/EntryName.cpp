#include "archive/EntryName.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "archive/EntryList.h"
#include "platform/CodePage.h"
#include "text/EWideString.h"
#include "text/NameFold.h"

namespace {

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Windows takes the superscript digits for digits in COM and LPT names.
bool IsDeviceDigit(char16_t c) { return (c >= u'0' && c <= u'9') || c == u'\u00B9' || c == u'\u00B2' || c == u'\u00B3'; }

// Windows opens these as devices in every directory, whatever extension follows them. The
// name is looked at in UTF-16, so that a superscript digit is one whatever the code page.
bool IsDeviceName(const EWideString& name) {
  static const char16_t* const devices[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$", u"CLOCK$"};
  const char16_t* text = name.GetText();
  std::size_t stem = 0;
  while (stem < name.GetLength() && text[stem] != u'.') ++stem;
  while (stem > 0 && text[stem - 1] == u' ') --stem;
  char16_t upper[8] = {};
  if (stem >= std::size(upper)) return false;
  for (std::size_t i = 0; i < stem; ++i) upper[i] = Upper(text[i]);
  for (const char16_t* device : devices)
    if (std::char_traits<char16_t>::compare(upper, device, std::char_traits<char16_t>::length(device) + 1) == 0)
      return true;
  // COM0-COM9 and LPT0-LPT9, and with ¹, ² or ³.
  return stem == 4 &&
         (std::char_traits<char16_t>::compare(upper, u"COM", 3) == 0 ||
          std::char_traits<char16_t>::compare(upper, u"LPT", 3) == 0) &&
         IsDeviceDigit(upper[3]);
}

}  // namespace

bool IsSafeEntryName(const char* name) {
  if (name == nullptr) return false;
  // Windows drops trailing dots and spaces: "..." would name "..", and "a." a file other than
  // the one the archive means.
  std::size_t length = std::strlen(name);
  if (length == 0 || name[length - 1] == '.' || name[length - 1] == ' ') return false;
  for (const auto* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    // The trail byte of a two-byte character may equal "\" without being one.
    if (platform::IsLeadByte(*p) && p[1] != 0) {
      ++p;
      continue;
    }
    if (*p < 0x20 || *p == 0x7F || std::strchr("\\/:?*<>|\"", *p) != nullptr) return false;
  }
  EWideString wide(name);
  return wide.GetLength() <= longestNameUnits && !IsDeviceName(wide);
}

bool FindNamesHeldAsOne(const std::vector<const char*>& names, std::size_t& first, std::size_t& second) {
  std::vector<EWideString> wide;
  wide.reserve(names.size());
  for (const char* name : names) wide.emplace_back(name != nullptr ? name : "");
  // Sorted by Windows' comparison, names that it holds as one lie side by side.
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return CompareNamesAsWindows(wide[a], wide[b]) < 0; });
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (CompareNamesAsWindows(wide[order[i - 1]], wide[order[i]]) == 0) {
      first = std::min(order[i - 1], order[i]);
      second = std::max(order[i - 1], order[i]);
      return true;
    }
  }
  return false;
}

Status CheckNamesHeldAsOne(const NAVIKArchive::EDirectory& level, const std::string& where) {
  std::vector<const char*> names;
  names.reserve(level.GetCount());
  for (std::uint32_t i = 0; i < level.GetCount(); ++i) {
    const FILE_INFO* info = level.GetEntry(i);
    names.push_back(info != nullptr && info->name != nullptr ? info->name : "");
  }
  std::size_t first = 0, second = 0;
  if (!FindNamesHeldAsOne(names, first, second)) return {};
  return Status::Failure("the names \"" + std::string(names[first]) + "\" and \"" + names[second] + "\" in " + where +
                         " name one file on Windows");
}

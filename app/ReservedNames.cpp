/*
 * Builds the names of a run's own files from its token and recognises such names again. The
 * builders and TokenOf share one prefix and layout, so a change to either must be matched in the
 * other. The predicates rest on TokenOf, whose empty result means that a name is not of these
 * forms.
 */
#include "app/ReservedNames.h"

#include <cstring>

#include "text/EString.h"

namespace {

constexpr const char* tokenPrefix = "~patch-";
constexpr std::size_t tokenLength = 16;

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The token of a name of the run's forms, or empty when `name` has none of them.
std::string TokenOf(const char* name) {
  std::size_t length = std::strlen(name), prefix = std::strlen(tokenPrefix);
  // The shortest form, such as index 0, has 7 + 16 + 1 + 1 + 4 = 29 characters; this check keeps
  // the fixed offsets below inside the name.
  if (length < prefix + tokenLength + 1 + 1 + 4) return {};
  if (CompareNoCase(std::string(name, prefix).c_str(), tokenPrefix) != 0) return {};
  for (std::size_t i = prefix; i < prefix + tokenLength; ++i)
    if (!IsHex(name[i])) return {};
  if (name[prefix + tokenLength] != '-') return {};
  const char* suffix = name + length - 4;
  if (CompareNoCase(suffix, ".tmp") != 0 && CompareNoCase(suffix, ".old") != 0) return {};
  std::string middle(name + prefix + tokenLength + 1, suffix);
  bool digits = !middle.empty();
  for (char c : middle) digits = digits && c >= '0' && c <= '9';
  if (!digits && CompareNoCase(middle.c_str(), "journal") != 0) return {};
  std::string token(name + prefix, tokenLength);
  // Folded to lower case because CarriesToken compares exactly; its `token` must therefore be
  // lower case too.
  for (char& c : token) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  return token;
}

}  // namespace

std::string StagedFileName(const std::string& token, std::uint32_t index) {
  return tokenPrefix + token + "-" + std::to_string(index) + ".tmp";
}

std::string BackupFileName(const std::string& token, std::uint32_t index) {
  return tokenPrefix + token + "-" + std::to_string(index) + ".old";
}

std::string JournalDraftName(const std::string& token) { return tokenPrefix + token + "-journal.tmp"; }

// An empty token is refused, since it would equal TokenOf's empty result for every unrelated name.
bool CarriesToken(const char* name, const std::string& token) {
  return name != nullptr && !token.empty() && TokenOf(name) == token;
}

bool IsTransactionFileName(const char* name) {
  if (name == nullptr) return false;
  return CompareNoCase(name, journalFileName) == 0 || CompareNoCase(name, runLockFileName) == 0 ||
         !TokenOf(name).empty();
}

// The bare prefix does not count. TokenOf rejects delta names at the "l", which is no hexadecimal
// digit, so they need this test.
bool IsDeltaEntryName(const char* name) {
  std::size_t prefix = std::strlen(deltaNamePrefix);
  return name != nullptr && std::strlen(name) > prefix && CompareNoCase(std::string(name, prefix).c_str(), deltaNamePrefix) == 0;
}

bool IsReservedEntryName(const char* name) {
  return name != nullptr &&
         (CompareNoCase(name, installLogFileName) == 0 || IsTransactionFileName(name) || IsDeltaEntryName(name));
}

/*
 * Applies the default password first, then takes the entry password from at most one source: the
 * option's text, the first line of a file, or a prompt. The optional stays unset when no source
 * was named, which a caller can tell from an empty password.
 */
#include "tools/navik/Password.h"

#include <fstream>

#include "codec/cipher/NVKBshfBuffer.h"
#include "platform/Console.h"

namespace navik {

int ObtainPassword(const Command& command, const Arguments& arguments, bool confirm,
                   std::optional<std::string>& password) {
  password.reset();
  if (const std::string* fallback = arguments.Value(defaultPasswordOption.longName))
    if (NVKBshfBuffer::SetDefaultPassword(fallback->c_str()) != resultSuccess)
      return UsageError(command, "the default password must be 1 to 255 bytes long");
  const std::string* given = arguments.Value(passwordOption.longName);
  const std::string* file = arguments.Value(passwordFileOption.longName);
  bool ask = arguments.Has(askPasswordOption.longName);
  if ((given != nullptr) + (file != nullptr) + ask > 1) return UsageError(command, "give the password in one way only");
  if (given != nullptr) {
    password = *given;
  } else if (file != nullptr) {
    std::ifstream in(*file, std::ios::binary);
    std::string line;
    // An empty file fails here, while a file whose first line is blank gives an empty password.
    if (!in || !std::getline(in, line)) {
      Report("cannot read a password from " + *file);
      return exitFailed;
    }
    // Binary mode may keep the carriage return of a CRLF line, so "abc\r\n" arrives as "abc\r" and
    // must lose it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    password = std::move(line);
  } else if (ask) {
    std::string first;
    if (!platform::ReadSecretLine("password: ", first)) {
      Report("no terminal to ask for the password");
      return exitUsage;
    }
    if (confirm) {
      std::string again;
      if (!platform::ReadSecretLine("password again: ", again) || again != first) {
        Report("the two passwords differ");
        return exitUsage;
      }
    }
    password = std::move(first);
  }
  return exitOk;
}

}  // namespace navik

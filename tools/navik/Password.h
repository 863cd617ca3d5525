#pragma once
// The password of enciphered entries, from the command line, a file or a prompt without echo.
// navik never prints, logs or stores a password.
#include <optional>
#include <string>

#include "tools/navik/Command.h"

namespace navik {

inline constexpr OptionSpec passwordOption{"-p", "--password", "TEXT",
                                           "password of enciphered entries (others may see it: prefer the next two)"};
inline constexpr OptionSpec passwordFileOption{nullptr, "--password-file", "FILE",
                                               "read the password from the first line of FILE"};
inline constexpr OptionSpec askPasswordOption{nullptr, "--ask-password", nullptr,
                                              "ask for the password on the terminal, without echo"};
inline constexpr OptionSpec defaultPasswordOption{nullptr, "--default-password", "TEXT",
                                                  "password that BSHF entries take when none is given"};

// Applies --default-password and obtains the password that the other options name (none when
// no option names one). `confirm`: a prompt asks twice. exitOk, or the exit code of the
// reported problem.
int ObtainPassword(const Command& command, const Arguments& arguments, bool confirm,
                   std::optional<std::string>& password);

}  // namespace navik

#pragma once
// The forms of Windows paths that the file functions take. A plain path is limited to 260
// UTF-16 units; the extended-length form ("\\?\C:\...", "\\?\UNC\server\share\...") reaches
// any length but is taken literally, so it is made only of a path already absolute and
// normalised ("/" turned into "\", "." and ".." resolved). Pure text work: testable everywhere.
#include <string>
#include <string_view>

namespace platform {

// Whether `path` is absolute on Windows: a drive and a separator ("C:\"), or a UNC share
// ("\\server\share"). A rooted path without a drive ("\x") or a drive-relative one ("C:x") is not.
bool IsAbsoluteWindowsPath(std::u16string_view path);

// The extended-length form of the absolute, normalised `fullPath`; any other path, and one
// that already has a "\\?\" or "\\.\" prefix, comes back as it is.
std::u16string ExtendedLengthPath(std::u16string_view fullPath);

// Paths from this many units on are handed to the file functions in the extended-length form
// (248: below it every path, a directory's included, fits the plain form's limits).
inline constexpr std::size_t extendedPathFrom = 248;

}  // namespace platform

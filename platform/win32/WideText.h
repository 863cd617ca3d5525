#pragma once
// Internal to the Windows implementation: the library's narrow texts for the wide API and back.
// UTF-8 is the text of the user interface (dialogs, message boxes, the command line); the system
// code page is the text of paths and registry names.
#include <cstddef>
#include <string>

namespace platform::detail {

// A null text is empty.
std::wstring Utf8ToWide(const char* text);
// `length` in units; -1 reads up to the terminator.
std::string WideToUtf8(const wchar_t* text, int length = -1);

// A null text is empty.
std::wstring SystemToWideString(const char* text);
std::wstring SystemToWideString(const char* text, std::size_t length);
inline std::wstring SystemToWideString(const std::string& text) { return SystemToWideString(text.data(), text.size()); }
std::string WideToSystemString(const wchar_t* text);
std::string WideToSystemString(const wchar_t* text, std::size_t length);

// `path` (in the system code page) as the file functions take it: a long absolute path in the
// extended-length form, normalised first; a short or relative one as it is, so that it keeps
// the plain form's rules (device names, trailing dots) that the rest of the system follows.
std::wstring FileSystemPath(const char* path);

}  // namespace platform::detail

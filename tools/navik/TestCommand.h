#pragma once
// Testing an archive, shared by `navik test` and `navik installer`.
#include <string>

namespace navik {

// Decodes every entry of the archive at `path` with the password `secret` (null: none) on
// `threads` workers (0: every hardware thread) and reports the result as `navik test` does, in
// JSON with `json`; the exit code (exitOk when every check value passed).
int TestArchive(const std::string& path, const char* secret, unsigned threads, bool json);

}  // namespace navik

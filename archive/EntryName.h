#pragma once
// Names read from an archive decide paths on disk, so each one is checked before it is joined
// to a target directory.

// Whether `name` (system code page) may name a file or directory inside a target directory:
// not null or empty, not "." or ".." (nor made of dots and spaces alone, which Windows reads as
// those), no "\", "/", ":" or control character, and no Windows device name (CON, NUL, COM1,
// ... with or without an extension).
bool IsSafeEntryName(const char* name);

#pragma once
// Names read from an archive decide paths on disk, so each one is checked before it is joined
// to a target directory.

// Whether `name` (system code page) may name a file or directory inside a target directory and
// be created on Windows: not null or empty, not ending in a dot or a space (Windows drops them,
// so "..." names ".."), no "\", "/", ":", "?", "*", "<", ">", "|", '"' or control character, and
// no Windows device name (CON, NUL, COM1, ... with or without an extension).
bool IsSafeEntryName(const char* name);

#pragma once
// Names read from an archive decide paths on disk, so each one is checked before it is joined
// to a target directory, and the names of each level together: Windows must be able to tell
// them apart.
#include <cstddef>
#include <string>
#include <vector>

#include "archive/NAVIKArchive.h"
#include "runtime/Status.h"

// The longest component Windows creates, in UTF-16 units.
inline constexpr std::size_t longestNameUnits = 255;

// Whether `name` (system code page) may name a file or directory inside a target directory and
// be created on Windows: not null or empty, not ending in a dot or a space (Windows drops them,
// so "..." names ".."), no "\", "/", ":", "?", "*", "<", ">", "|", '"' or control character, no
// Windows device name (CON, NUL, COM1, COM¹, ... with or without an extension), and no more
// than longestNameUnits UTF-16 units.
bool IsSafeEntryName(const char* name);

// Two of `names` (system code page, one directory's) that Windows takes for one file: equal
// once upper-cased (exact duplicates too). Sets their indexes, `first` the lower, and returns
// true; false when Windows tells every name apart.
bool FindNamesHeldAsOne(const std::vector<const char*>& names, std::size_t& first, std::size_t& second);

// The same for the entries of `level`, whose path `where` the failure names with both names.
Status CheckNamesHeldAsOne(const NAVIKArchive::EDirectory& level, const std::string& where);

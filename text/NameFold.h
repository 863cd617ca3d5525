#pragma once
// Names that Windows holds as one file. Its file systems look a name up without regard to case:
// two names whose UTF-16 units are equal once each is upper-cased name the same file, not only
// in ASCII ("Ä" and "ä", full-width "Ａ" and "ａ", Greek and Cyrillic letters). A unit is
// upper-cased alone, so "ß" stays itself.
#include <cstddef>

class EWideString;

// The upper case of `unit` by the library's table (the unit itself when it has none).
char16_t UpperCaseUnit(char16_t unit);

// Orders two names so that those Windows holds as one compare equal (0) and sort side by side:
// the system's own comparison where it has one (Windows), the library's table elsewhere.
int CompareNamesAsWindows(const EWideString& a, const EWideString& b);

#pragma once
// Process start-up services of the Windows program (implemented for Windows only).
#include <string>

namespace platform {

// Limits library loading to the system directory, so that no DLL placed beside the program
// (for example in a download folder) is ever loaded into it.
void RestrictDllSearchToSystem();

// Makes the common and hosted controls available to dialogs.
void EnableControlContainment();

// The program's command line as one UTF-8 text, the program itself first.
std::string CommandLine();

// Writes UTF-8 text to the console of the process that started this one, if it has one.
void WriteToParentConsole(const char* text);

}  // namespace platform

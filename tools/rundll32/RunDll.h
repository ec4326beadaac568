// The rundll32 stand-in: runs "<library>,<entry> <text>" as Windows's rundll32 does, by calling
// the library's export <entry>W (else <entry>) with the text. Reentrant.
#pragma once

#include <windows.h>

#include <string>

namespace qvtools {

// The parts of a rundll32 command line after the program name: the library (quotes removed), the
// entry name and the text (everything after the blanks that follow the entry, unchanged).
struct RunDllCommand {
    std::u16string library;
    std::string entry;
    std::u16string text;
};

// Splits a whole command line ("RunDLL32.exe C:\x\lib.dll,Entry text"); false when it names no
// "<library>,<entry>".
bool ParseRunDllCommandLine(std::u16string_view commandLine, RunDllCommand& command);

// Loads the library, calls <entry>W(null window, the module, a writable copy of the text,
// SW_SHOWDEFAULT) or, without it, <entry> with the text in code page 1252, and frees the library.
// ERROR_SUCCESS, ERROR_MOD_NOT_FOUND (the library does not load) or ERROR_PROC_NOT_FOUND.
DWORD RunDll(const RunDllCommand& command);

}  // namespace qvtools

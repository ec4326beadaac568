// The process environment and command line by their Windows names (GetEnvironmentVariableW,
// SetEnvironmentVariableW, ExpandEnvironmentStringsW, GetCommandLineW).
//
// Variable names ignore letter case, as on Windows. The Windows variables that a Windows machine
// always has are answered with Windows paths, which the file functions map into the platform
// root: SystemDrive "C:", SystemRoot and windir "C:\Windows", ProgramFiles and ProgramW6432
// "C:\Program Files", ProgramFiles(x86) "C:\Program Files (x86)", CommonProgramFiles (and the
// (x86)/W6432 forms), ProgramData and ALLUSERSPROFILE "C:\ProgramData", PUBLIC "C:\Users\Public",
// USERPROFILE "C:\Users\<user>", HOMEDRIVE/HOMEPATH, APPDATA "<profile>\AppData\Roaming",
// LOCALAPPDATA "<profile>\AppData\Local", TEMP and TMP "<profile>\AppData\Local\Temp",
// COMPUTERNAME and USERDOMAIN (GetComputerNameW), USERNAME, OS "Windows_NT",
// PROCESSOR_ARCHITECTURE "AMD64", NUMBER_OF_PROCESSORS. These take precedence over the host's
// variables of the same name (the host's TEMP is a host folder); any other name comes from the
// host environment. SetEnvironmentVariableW changes this process's view and the host
// environment that child processes inherit. Thread-safe.
#pragma once

#include "win/types.h"

// Returns the length without the terminator, or the size needed with the terminator when the
// buffer is too small; 0 with ERROR_ENVVAR_NOT_FOUND for an unknown name.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
// A null value removes the variable. Names that are empty or contain "=" fail with
// ERROR_INVALID_PARAMETER.
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);

// Replaces each "%NAME%" of a defined variable by its value; a reference to an unknown name stays
// as it is. Returns the size of the result in characters with the terminator; when that is more
// than `size`, nothing is copied (the buffer gets an empty string) and the last error is
// ERROR_INSUFFICIENT_BUFFER. 0 on error.
DWORD ExpandEnvironmentStringsW(LPCWSTR src, LPWSTR dest, DWORD size);

// The program's arguments joined by blanks; an argument that is empty or holds a blank, a tab or a
// quote is quoted as the Windows argument rules read it back. Valid for the life of the process.
LPWSTR GetCommandLineW();
LPSTR GetCommandLineA();

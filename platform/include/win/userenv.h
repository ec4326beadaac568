// The environment block of a user (userenv): what CreateProcessAsUserW gives a process started
// for that user.
#pragma once

#include "win/types.h"

// A Unicode block ("name=value\0...\0\0", sorted by name ignoring case) with the variables a
// user's session has here: SystemRoot, windir, Path, the profile folders, TEMP/TMP, USERNAME,
// COMPUTERNAME, ... as GetEnvironmentVariableW answers them; with bInherit also this process's
// own variables (the user's win). A null token gives the same block; a handle that is not a token
// ERROR_INVALID_HANDLE. Free it with DestroyEnvironmentBlock.
BOOL CreateEnvironmentBlock(LPVOID* lpEnvironment, HANDLE hToken, BOOL bInherit);
// A block that CreateEnvironmentBlock did not give fails with ERROR_INVALID_PARAMETER.
BOOL DestroyEnvironmentBlock(LPVOID lpEnvironment);

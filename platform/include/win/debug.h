// Debugger output (OutputDebugStringW/A); platform/debugsink.h says where the text goes.
#pragma once

#include "win/types.h"

void OutputDebugStringW(LPCWSTR text);
// The text is taken as code page 1252.
void OutputDebugStringA(LPCSTR text);
// No debugger is ever attached here.
BOOL IsDebuggerPresent();

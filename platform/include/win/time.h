// The millisecond tick count, the performance counter and sleeping; all follow the process clock
// (real, or virtual under a test: see platform/clock.h).
#pragma once

#include "win/types.h"

// Milliseconds since the system started; the 32-bit form wraps about every 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// The performance counter ticks at 10 MHz.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// Sleep(0) gives up the rest of the time slice. There are no asynchronous procedure calls here, so
// SleepEx is never alerted and returns 0.
void Sleep(DWORD milliseconds);
DWORD SleepEx(DWORD milliseconds, BOOL alertable);

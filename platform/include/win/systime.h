// Calendar time by its Windows names: SYSTEMTIME and FILETIME (100-ns intervals since 1601-01-01
// UTC) and the conversions between them. The wall clock is the host's real clock (the process
// clock of win/time.h is for intervals). Reentrant.
#pragma once

#include "win/types.h"

void GetSystemTime(LPSYSTEMTIME time);
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTimeAsFileTime(LPFILETIME time);

// FALSE with ERROR_INVALID_PARAMETER for a FILETIME at or beyond 0x8000000000000000.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
// Fields out of range (years 1601..30827, months, days of that month, hours, minutes, seconds,
// milliseconds) fail with ERROR_INVALID_PARAMETER; wDayOfWeek is not read.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
// Shift by the host's current offset from UTC (as Windows uses the current bias).
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);
// -1, 0 or 1.
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);

// Calendar time: SYSTEMTIME and FILETIME over the host's real clock.
#include <time.h>

#include <cstdint>

#include "win/systime.h"
#include "win/thread.h"

namespace {

// FILETIME counts 100-nanosecond ticks, so one second is ten million of them; every conversion
// below scales by this constant.
constexpr int64_t kTicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDelta = 11644473600LL;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Months are counted from March, so January and February belong to the previous year and the
    // leap day falls at the end of each counted year. For 1970-01-01: y becomes 1969, era 4, yoe
    // 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // This is the inverse of DaysFromCivil, using the same March-based year. For z = 0: z becomes
    // 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, so d = 1, m = 1 and y = 1969 + 1 = 1970.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Joins the two 32-bit halves into one tick count; FromTicks splits it back the same way.
uint64_t ToTicks(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

void FromTicks(uint64_t ticks, FILETIME& ft) {
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

uint64_t NowTicks() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>((ts.tv_sec + kEpochDelta) * kTicksPerSecond + ts.tv_nsec / 100);
}

int64_t LocalOffsetSeconds() {
    time_t now = time(nullptr);
    struct tm local;
    // When the local time cannot be computed the offset is 0, so local and system times coincide.
    // tm_gmtoff is in seconds east of UTC and is taken for the current moment; callers apply that
    // one offset to whatever time they convert.
    if (!localtime_r(&now, &local)) return 0;
    return local.tm_gmtoff;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
    // Tick counts with the top bit set are refused, so every accepted count stays within the
    // signed 64-bit range.
    if (!fileTime || !systemTime || ToTicks(*fileTime) >= 0x8000000000000000ULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t ticks = ToTicks(*fileTime);
    int64_t seconds = static_cast<int64_t>(ticks / kTicksPerSecond) - kEpochDelta;
    // Rounds toward negative infinity for times before 1970: seconds = -1 gives days = -1 and
    // secOfDay = 86399, which is 1969-12-31 23:59:59.
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    int64_t secOfDay = seconds - days * 86400;
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    systemTime->wYear = static_cast<WORD>(y);
    systemTime->wMonth = static_cast<WORD>(m);
    systemTime->wDay = static_cast<WORD>(d);
    // 1970-01-01 was a Thursday (4)
    systemTime->wDayOfWeek = static_cast<WORD>(((days % 7) + 7 + 4) % 7);
    systemTime->wHour = static_cast<WORD>(secOfDay / 3600);
    systemTime->wMinute = static_cast<WORD>(secOfDay / 60 % 60);
    systemTime->wSecond = static_cast<WORD>(secOfDay % 60);
    // Milliseconds are taken from the full tick count, so ticks below one millisecond are dropped.
    systemTime->wMilliseconds = static_cast<WORD>(ticks / 10000 % 1000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME fileTime) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February allows 29 days only in leap years, so 2024-02-29 passes and 2023-02-29 fails with
    // ERROR_INVALID_PARAMETER.
    if (!st || !fileTime || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
        st->wDay < 1 || st->wDay > kDays[st->wMonth - 1] + (st->wMonth == 2 && IsLeap(st->wYear) ? 1u : 0u) ||
        st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay);
    // Seconds are rebased from 1970 to 1601 before they are scaled to ticks, as in NowTicks.
    int64_t seconds = days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond + kEpochDelta;
    FromTicks(static_cast<uint64_t>(seconds) * kTicksPerSecond + uint64_t(st->wMilliseconds) * 10000, *fileTime);
    return TRUE;
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
    if (time) FromTicks(NowTicks(), *time);
}

void GetSystemTime(LPSYSTEMTIME time) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    if (time) FileTimeToSystemTime(&now, time);
}

void GetLocalTime(LPSYSTEMTIME time) {
    FILETIME now, local;
    GetSystemTimeAsFileTime(&now);
    // The offset is added before the split into fields, so the fields read as local time.
    FileTimeToLocalFileTime(&now, &local);
    if (time) FileTimeToSystemTime(&local, time);
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
    if (!fileTime || !localFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t ticks = static_cast<int64_t>(ToTicks(*fileTime)) + LocalOffsetSeconds() * kTicksPerSecond;
    FromTicks(static_cast<uint64_t>(ticks), *localFileTime);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime) {
    if (!fileTime || !localFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Subtracts the same current offset that FileTimeToLocalFileTime adds.
    int64_t ticks = static_cast<int64_t>(ToTicks(*localFileTime)) - LocalOffsetSeconds() * kTicksPerSecond;
    FromTicks(static_cast<uint64_t>(ticks), *fileTime);
    return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    // Both pointers are dereferenced without a null check. The whole unsigned tick counts are
    // compared, giving -1, 0 or 1.
    uint64_t x = ToTicks(*a), y = ToTicks(*b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

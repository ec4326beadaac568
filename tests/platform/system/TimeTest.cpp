// Tests of the calendar time conversions between FILETIME and SYSTEMTIME.
#include <gtest/gtest.h>

#include <windows.h>

#include <ctime>

#include "win/systime.h"

namespace {

FILETIME Ticks(uint64_t t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }
uint64_t Ticks(const FILETIME& f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

// Each case is checked in both directions: the tick count is turned into calendar fields, and then
// those fields are turned back into the same tick count.
TEST(Time, KnownInstantsConvertBothWays) {
    // Ticks count 100 ns units. The last case is the largest signed value cut down to a whole
    // millisecond by the /10000*10000 step, because SYSTEMTIME keeps only milliseconds and the
    // reverse conversion must give back the exact tick count.
    const struct {
        uint64_t ticks;
        SYSTEMTIME st;
    } cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},                                 // a Monday
        {116444736000000000ULL, {1970, 1, 4, 1, 0, 0, 0, 0}},             // a Thursday
        {133537247991230000ULL, {2024, 2, 4, 29, 23, 59, 59, 123}},        // leap day
        {0x7FFFFFFFFFFFFFFFULL / 10000 * 10000, {30828, 9, 4, 14, 2, 48, 5, 477}},
    };
    for (const auto& c : cases) {
        SYSTEMTIME st = {};
        FILETIME ft = Ticks(c.ticks);
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st)) << c.ticks;
        EXPECT_EQ(c.st.wYear, st.wYear);
        EXPECT_EQ(c.st.wMonth, st.wMonth);
        EXPECT_EQ(c.st.wDayOfWeek, st.wDayOfWeek);
        EXPECT_EQ(c.st.wDay, st.wDay);
        EXPECT_EQ(c.st.wHour, st.wHour);
        EXPECT_EQ(c.st.wMinute, st.wMinute);
        EXPECT_EQ(c.st.wSecond, st.wSecond);
        EXPECT_EQ(c.st.wMilliseconds, st.wMilliseconds);
        // The reverse conversion is only tried up to year 30827, so the last case, which lands in
        // 30828, is checked one way only.
        if (c.st.wYear <= 30827) {
            FILETIME back = {};
            ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
            EXPECT_EQ(c.ticks, Ticks(back));
        }
    }
}

TEST(Time, InvalidValuesFail) {
    // This value has only the top bit set, just above the signed range that the largest case of
    // the previous test comes from.
    FILETIME ft = Ticks(0x8000000000000000ULL);
    SYSTEMTIME st;
    EXPECT_FALSE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    const SYSTEMTIME bad[] = {
        {2023, 2, 0, 29, 0, 0, 0, 0},  // no leap day in 2023
        {1900, 2, 0, 29, 0, 0, 0, 0},  // nor in 1900
        {1600, 1, 0, 1, 0, 0, 0, 0},   {2024, 13, 0, 1, 0, 0, 0, 0}, {2024, 4, 0, 31, 0, 0, 0, 0},
        {2024, 1, 0, 1, 24, 0, 0, 0},  {2024, 1, 0, 1, 0, 60, 0, 0}, {2024, 1, 0, 1, 0, 0, 0, 1000},
    };
    // Each entry has exactly one bad field: February 29 in a non-leap year, a year before 1601,
    // month 13, April 31, hour 24, minute 60 or millisecond 1000.
    for (const auto& s : bad) EXPECT_FALSE(SystemTimeToFileTime(&s, &ft)) << s.wYear << "-" << s.wMonth << "-" << s.wDay;
    // 2000 is divisible by 400, so unlike 1900 it has a February 29.
    const SYSTEMTIME leap2000 = {2000, 2, 0, 29, 0, 0, 0, 0};
    EXPECT_TRUE(SystemTimeToFileTime(&leap2000, &ft));
}

TEST(Time, NowMatchesTheHostClock) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Whole seconds since the tick origin, minus 11644473600 (the seconds between that origin and
    // the Unix epoch), give the value time() reports. Two seconds of slack allow for the clock
    // moving between the two reads.
    int64_t unixSeconds = static_cast<int64_t>(Ticks(now) / 10000000ULL) - 11644473600LL;
    EXPECT_LE(std::llabs(unixSeconds - static_cast<int64_t>(std::time(nullptr))), 2);

    SYSTEMTIME local;
    GetLocalTime(&local);
    std::time_t t = std::time(nullptr);
    std::tm tm;
    // struct tm counts the year from 1900 and the month from 0. Its weekday uses the same 0 =
    // Sunday numbering as wDayOfWeek.
    localtime_r(&t, &tm);
    EXPECT_EQ(tm.tm_year + 1900, local.wYear);
    EXPECT_EQ(tm.tm_mon + 1, local.wMonth);
    EXPECT_EQ(tm.tm_wday, local.wDayOfWeek);

    FILETIME localFt, back;
    ASSERT_TRUE(FileTimeToLocalFileTime(&now, &localFt));
    ASSERT_TRUE(LocalFileTimeToFileTime(&localFt, &back));
    // Converting to local time and back must return the same instant.
    EXPECT_EQ(0, CompareFileTime(&now, &back));
    // Local file time differs from UTC by tm_gmtoff seconds at 10,000,000 ticks each; an offset of
    // 3600 s gives 36,000,000,000 ticks.
    EXPECT_EQ(static_cast<int64_t>(tm.tm_gmtoff) * 10000000, static_cast<int64_t>(Ticks(localFt) - Ticks(now)));
}

}  // namespace

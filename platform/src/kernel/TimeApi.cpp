// GetTickCount, the performance counter and Sleep over the process clock.
#include <windows.h>

#include "WaitHub.h"
#include "platform/clock.h"

#include <ctime>
#include <sched.h>

namespace {
// 10,000,000 ticks per second, so one virtual millisecond is 10,000 ticks.
constexpr LONGLONG kCounterFrequency = 10000000;  // 100 ns units, as modern Windows
}

// The 64-bit millisecond count is truncated to 32 bits, which wraps after about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(plat::clock::Now()); }

ULONGLONG GetTickCount64() { return plat::clock::Now(); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    if (plat::clock::IsVirtual()) {
        // Virtual time only has millisecond steps: 1500 ms gives 15,000,000.
        count->QuadPart = static_cast<LONGLONG>(plat::clock::Now()) * (kCounterFrequency / 1000);
    } else {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        // Seconds times 10^7, plus nanoseconds divided by 100.
        count->QuadPart = static_cast<LONGLONG>(ts.tv_sec) * kCounterFrequency + ts.tv_nsec / 100;
    }
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    frequency->QuadPart = kCounterFrequency;
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    // Zero yields without entering the wait loop, so it never blocks and the virtual clock cannot
    // count it.
    if (milliseconds == 0) {
        ::sched_yield();
        return;
    }
    // With no objects the wait ends only by timeout, on the virtual clock when this thread is a
    // participant.
    plat::WaitFor({}, false, milliseconds);
}

// Alertable is ignored and the result is always 0.
DWORD SleepEx(DWORD milliseconds, BOOL /*alertable*/) {
    Sleep(milliseconds);
    return 0;
}

// A SYSTEMTIME value built from a FILETIME.
#pragma once

#include <windows.h>

namespace QVUtils {

// A plain value: thread-bound like any value, copyable.
class SystemTimeWrapper {
public:
    // All fields 0 when the conversion fails (logged).
    explicit SystemTimeWrapper(const FILETIME& fileTime);
    SystemTimeWrapper(const SystemTimeWrapper&) = default;
    SystemTimeWrapper& operator=(const SystemTimeWrapper& other);

    WORD wYear = 0;
    WORD wMonth = 0;
    WORD wDayOfWeek = 0;
    WORD wDay = 0;
    WORD wHour = 0;
    WORD wMinute = 0;
    WORD wSecond = 0;
    WORD wMilliseconds = 0;
};

}  // namespace QVUtils

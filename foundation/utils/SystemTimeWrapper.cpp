// A SYSTEMTIME value built from a FILETIME.
#include "foundation/utils/SystemTimeWrapper.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/utils/UtilsLog.h"

namespace QVUtils {

namespace {
QVLogging::CLogSourceFile g_sourceFile(u"SystemTimeWrapper");
}  // namespace

SystemTimeWrapper::SystemTimeWrapper(const FILETIME& fileTime) {
    QVLogging::CLogFunction log(UtilsLogModule(), &g_sourceFile, u"QVUtils::SystemTimeWrapper::SystemTimeWrapper",
                                __LINE__);
    SYSTEMTIME st{};
    // The fields keep their 0 initialisers on failure, so a failed conversion reads as all zero
    // rather than as a partial date.
    if (!::FileTimeToSystemTime(&fileTime, &st)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__,
                u"SystemTimeWrapper::SystemTimeWrapper(const FILETIME&): Failed conversion from FILETIME to "
                u"SYSTEMTIME.");
        return;
    }
    // No time-zone conversion happens: the fields are in the same zone as the FILETIME that was
    // passed.
    wYear = st.wYear;
    wMonth = st.wMonth;
    wDayOfWeek = st.wDayOfWeek;
    wDay = st.wDay;
    wHour = st.wHour;
    wMinute = st.wMinute;
    wSecond = st.wSecond;
    wMilliseconds = st.wMilliseconds;
}

// All eight fields are copied; self-assignment copies each field onto itself.
SystemTimeWrapper& SystemTimeWrapper::operator=(const SystemTimeWrapper& other) {
    wYear = other.wYear;
    wMonth = other.wMonth;
    wDayOfWeek = other.wDayOfWeek;
    wDay = other.wDay;
    wHour = other.wHour;
    wMinute = other.wMinute;
    wSecond = other.wSecond;
    wMilliseconds = other.wMilliseconds;
    return *this;
}

}  // namespace QVUtils

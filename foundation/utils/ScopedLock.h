// Holds a critical section for the lifetime of a scope.
#pragma once

#include <windows.h>

namespace QVUtils {

// Thread-bound: entered and left on the thread that creates it.
class CScopedLock {
public:
    explicit CScopedLock(CRITICAL_SECTION* section);
    ~CScopedLock();
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

private:
    CRITICAL_SECTION* m_section;
};

}  // namespace QVUtils

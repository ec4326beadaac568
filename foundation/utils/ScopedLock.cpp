// Holds a critical section for the lifetime of a scope.
#include "foundation/utils/ScopedLock.h"

namespace QVUtils {

CScopedLock::CScopedLock(CRITICAL_SECTION* section) : m_section(section) { ::EnterCriticalSection(m_section); }

CScopedLock::~CScopedLock() { ::LeaveCriticalSection(m_section); }

}  // namespace QVUtils

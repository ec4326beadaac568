// The deadline of a polling wait, on the 32-bit millisecond tick count.
#include "foundation/utils/TickCountHelper.h"

namespace QVUtils {

CTickCountHelper::CTickCountHelper(DWORD timeoutMs)
    : m_start(GetTickCount()), m_deadline(0), m_wrapped(false), m_infinite(timeoutMs == INFINITE) {
    if (!m_infinite) {
        m_deadline = m_start + timeoutMs;
        m_wrapped = m_deadline < m_start;
    }
}

bool CTickCountHelper::IsExpired() const {
    if (m_infinite) return false;
    // Unsigned arithmetic modulo 2^32: correct on both sides of the wrap.
    return GetTickCount() - m_start >= m_deadline - m_start;
}

DWORD CTickCountHelper::GetRemaining() const {
    if (IsExpired()) return 0;
    if (m_infinite) return INFINITE;
    DWORD elapsed = GetTickCount() - m_start;
    DWORD timeout = m_deadline - m_start;
    // The tick count is read again: the deadline may have passed since the expiry test.
    if (elapsed >= timeout) return 0;
    // A finite deadline never answers INFINITE (time-out 0xFFFFFFFE at its start).
    DWORD remaining = timeout - elapsed + 1;
    return remaining == INFINITE ? INFINITE - 1 : remaining;
}

}  // namespace QVUtils

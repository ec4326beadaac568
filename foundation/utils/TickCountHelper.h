// The deadline of a polling wait, on the 32-bit millisecond tick count.
#pragma once

#include <windows.h>

namespace QVUtils {

// A deadline made with a time-out in milliseconds (0xFFFFFFFF: never expires). Expiry is decided
// by the time elapsed since the start, modulo 2^32, so a deadline across the wrap of the tick
// count behaves like any other (a wait longer than 49.7 days cannot be told apart from a new
// one). Thread-safe: immutable after construction.
class CTickCountHelper {
public:
    explicit CTickCountHelper(DWORD timeoutMs);
    virtual ~CTickCountHelper() = default;

    bool IsExpired() const;
    // 0 once expired, 0xFFFFFFFF when infinite, else deadline - now + 1 (so one tick before the
    // deadline leaves 2), at most 0xFFFFFFFE.
    DWORD GetRemaining() const;

private:
    DWORD m_start;
    DWORD m_deadline;  // start + time-out, modulo 2^32
    bool m_wrapped;    // the deadline lies beyond the wrap of the tick count
    bool m_infinite;
};

}  // namespace QVUtils

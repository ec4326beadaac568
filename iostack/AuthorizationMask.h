// Masks the value of an "Authorization" header line in a copy of bytes written to a device.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

namespace QVIOStack {

// Follows the written byte stream across calls, so a header cut anywhere across writes is
// still masked: every byte of the value (after the colon and its blanks, up to the line end)
// becomes "*" in the copy. The name is matched ignoring case. Thread-safe (one internal lock);
// the stream it follows is the one of its connection's writes, which users serialise.
class CAuthorizationMask {
public:
    // The bytes as they go to the log.
    std::string Apply(const BYTE* data, size_t count);
    // Forgets a line in progress (a new request starts).
    void Reset();

private:
    enum class State { LineStart, Name, SkipBlanks, Value, OtherLine };
    std::mutex m_lock;
    State m_state = State::LineStart;
    size_t m_nameLength = 0;  // bytes of the name matched so far
};

}  // namespace QVIOStack

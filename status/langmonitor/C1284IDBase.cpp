// The IEEE 1284 device ID text and its key/value pairs.
#include "status/langmonitor/C1284IDBase.h"

#include "platform/format.h"

namespace QVStatusUtil {

namespace {

// The system's narrow-to-wide conversion through a "%S" format into 1024 wide characters.
constexpr size_t kWideChars = 1024;

}  // namespace

void C1284IDBase::SetDeviceID(const char* text) {
    // A null text becomes empty; the conversion and the truncation run before the lock is taken,
    // so the lock covers only the store and the parse.
    std::u16string wide = plat::Format(u"%S", text ? text : "");
    // For example, a 1500-character ID keeps its first 1023 characters.
    if (wide.size() > kWideChars - 1) wide.resize(kWideChars - 1);
    std::lock_guard<std::mutex> guard(m_lock);
    m_deviceId = std::move(wide);
    ParseLocked();
}

void C1284IDBase::Parse() {
    std::lock_guard<std::mutex> guard(m_lock);
    ParseLocked();
}

// Runs with m_lock held. "MFG:X;MDL:Y;" gives MFG=X and MDL=Y, then stops when no further ":" is
// found. A segment without ":" merges into the next key: "A;B:C" gives the key "A;B" with the
// value "C".
void C1284IDBase::ParseLocked() {
    m_pairs.clear();
    size_t position = 0;
    for (;;) {
        const size_t colon = m_deviceId.find(u':', position);
        if (colon == std::u16string::npos) return;
        std::u16string key = m_deviceId.substr(position, colon - position);
        const size_t semicolon = m_deviceId.find(u';', colon + 1);
        const size_t end = semicolon == std::u16string::npos ? m_deviceId.size() : semicolon;
        m_pairs[std::move(key)] = m_deviceId.substr(colon + 1, end - colon - 1);
        if (semicolon == std::u16string::npos) return;
        position = semicolon + 1;
    }
}

// Returns a copy, so the caller's text stays valid after another thread re-parses.
std::u16string C1284IDBase::GetValue(const std::u16string& key) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_pairs.find(key);
    return it == m_pairs.end() ? std::u16string() : it->second;
}

std::u16string C1284IDBase::GetDeviceID() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_deviceId;
}

}  // namespace QVStatusUtil

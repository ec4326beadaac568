// Masks the value of an "Authorization" header line in a copy of bytes written to a device.
#include "iostack/AuthorizationMask.h"

namespace QVIOStack {
namespace {
// Stored in lower case because every incoming byte is lowered through Lower before the comparison.
constexpr char kName[] = "authorization";
// sizeof counts the terminator, so this is 13, the number of name bytes to match.
constexpr size_t kNameLength = sizeof(kName) - 1;

// Folds only ASCII A to Z; any other byte, including one with the high bit set, is returned
// unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
}  // namespace

void CAuthorizationMask::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_state = State::LineStart;
    m_nameLength = 0;
}

std::string CAuthorizationMask::Apply(const BYTE* data, size_t count) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Works on a copy, so the caller's bytes going to the device are left unmasked.
    std::string out(reinterpret_cast<const char*>(data), count);
    for (char& c : out) {
        if (c == '\n') {
            m_state = State::LineStart;
            m_nameLength = 0;
            continue;
        }
        switch (m_state) {
        case State::LineStart:
        case State::Name:
            // A colon counts only after all 13 name bytes. "Authorization: Basic x" reaches
            // SkipBlanks at the colon, while "Authorizations:" turns to OtherLine at the "s",
            // because the count is already 13.
            if (c == ':' && m_nameLength == kNameLength) {
                m_state = State::SkipBlanks;
            } else if (m_nameLength < kNameLength && Lower(c) == kName[m_nameLength]) {
                ++m_nameLength;
                m_state = State::Name;
            } else {
                m_state = State::OtherLine;
            }
            break;
        case State::SkipBlanks:
            if (c == ' ' || c == '\t') break;
            m_state = State::Value;
            [[fallthrough]];
        case State::Value:
            // The CR is kept so the masked line still ends in CR LF; the LF itself resets the
            // state above.
            if (c != '\r') c = '*';
            break;
        case State::OtherLine:
            break;
        }
    }
    return out;
}

}  // namespace QVIOStack

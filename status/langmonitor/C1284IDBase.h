// An IEEE 1284 device ID: the whole text and its key/value pairs ("MFG:X;MDL:Y;SN:123;S:0380...").
#pragma once

#include <windows.h>

#include <map>
#include <mutex>
#include <string>

namespace QVStatusUtil {

// Thread-safe: a lock guards the text and the pairs, so one thread may set the ID (the port's
// status thread) while another reads its values (StartDocPort building the payload); readers get
// copies.
class C1284IDBase {
public:
    C1284IDBase() = default;
    virtual ~C1284IDBase() = default;
    C1284IDBase(const C1284IDBase&) = delete;
    C1284IDBase& operator=(const C1284IDBase&) = delete;
    // Refreshes the ID from wherever the derived class reads it; 0 on success.
    virtual HRESULT Update() = 0;

    // Widens the narrow text (code page 1252, at most 1023 characters are kept), stores it and
    // parses it.
    void SetDeviceID(const char* text);
    // Rebuilds the pairs from the stored text: each key runs from the current position to the next
    // ":" (nothing trimmed), its value to the next ";" or the end; a repeated key keeps its last value.
    void Parse();
    // The value of the key (exact, case-sensitive), or an empty text.
    std::u16string GetValue(const std::u16string& key) const;
    std::u16string GetDeviceID() const;

private:
    void ParseLocked();

    mutable std::mutex m_lock;
    std::u16string m_deviceId;
    std::map<std::u16string, std::u16string> m_pairs;
};

}  // namespace QVStatusUtil

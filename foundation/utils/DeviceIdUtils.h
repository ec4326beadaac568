// A small record of a device's identity: serial number, a second text and the connection type.
#pragma once

#include <windows.h>

#include <string>

namespace QVUtils {

// A plain value: thread-bound.
class CQVDeviceID {
public:
    CQVDeviceID();
    // The connection type from the text: 1 "USB", 2 "NW", 4 "BT", 7 any other (exact comparison).
    CQVDeviceID(const std::u16string& serialNumber, const std::u16string& connection);
    virtual ~CQVDeviceID();

    const std::u16string& GetSerialNumber() const { return m_serialNumber; }
    DWORD GetConnectionType() const { return m_connectionType; }

private:
    std::u16string m_serialNumber;
    std::u16string m_text;  // kept for the record's layout; no routine fills it
    DWORD m_connectionType;
};

}  // namespace QVUtils

// The device ID of one port record of the language monitor, read from the port monitor below with
// the USB printing class's 1284 query.
#pragma once

#include "status/langmonitor/C1284IDBase.h"

namespace QVLangMonitor {

// The binding is thread-bound to its port record: the spooler thread binds it, the record's status
// thread queries through it (the two never run Attach and ReadDeviceID at once: the status thread
// is stopped before a port is opened again). The ID itself is thread-safe (the base): the status
// thread rewrites it while the spooler thread reads the serial number for a job's payload.
class CLMDeviceID : public QVStatusUtil::C1284IDBase {
public:
    CLMDeviceID() = default;
    ~CLMDeviceID() override = default;
    HRESULT Update() override { return 0; }
    // Binds the ID to the port record of that 1-based index; true when the record's port monitor
    // has a get-printer-data-from-port entry.
    virtual bool Attach(int index);

    std::u16string GetSerialNumber() const { return GetValue(u"SN"); }
    std::u16string GetStatusField() const { return GetValue(u"S"); }
    // Asks the port monitor for the ID: 0, E_SLM_INVALID_PORT (not bound to a record),
    // E_SLM_PM_GETPRINTERDATA_NULL (no entry), E_SLM_PM_GETPRINTERDATA (the query failed: the
    // previous ID stays), E_SLM_INCORRECT_DEVID_VERSION (status field version not 03; the new ID
    // is kept).
    HRESULT ReadDeviceID();
    // The size of the query's buffer, and what ReadDeviceID does with a reply: the text ends at the
    // count the port monitor returned (at the buffer's last byte when it claims the whole buffer
    // or more), its first two bytes (the length) are skipped, and the status field's version is
    // checked (0 or E_SLM_INCORRECT_DEVID_VERSION).
    static constexpr DWORD kReplyBytes = 1024;
    HRESULT TakeReply(char (&buffer)[kReplyBytes], DWORD returned);
    int Index() const { return m_index; }

private:
    int m_index = 0;
};

}  // namespace QVLangMonitor

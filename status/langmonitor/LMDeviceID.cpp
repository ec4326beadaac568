// The device ID of a port record, asked of the port monitor with the 1284 query.
#include "status/langmonitor/LMDeviceID.h"

#include "status/langmonitor/MonitorLog.h"
#include "status/langmonitor/PortEntry.h"
#include "status/langmonitor/SlmErrors.h"
#include "status/langmonitor/SpoolerStatus.h"

#include "platform/text.h"
#include "win/usbprint.h"

#include <cstring>

namespace QVLangMonitor {

bool CLMDeviceID::Attach(int index) {
    // The index is stored even when Attach answers false.
    m_index = index;
    TPortEntry* record = PortFromIndex(index);
    // True only when the port record exists and its port monitor offers the data query.
    return record && record->PortMonitor.pfnGetPrinterDataFromPort != nullptr;
}

HRESULT CLMDeviceID::ReadDeviceID() {
    QVLogging::CLogFunction log(MonitorLogModule(), SourceLMDeviceID(), u"QVLangMonitor::CLMDeviceID::ReadDeviceID",
                                __LINE__);
    TPortEntry* record = PortFromIndex(m_index);
    if (!record) return log.m_hr = E_SLM_INVALID_PORT;
    auto query = record->PortMonitor.pfnGetPrinterDataFromPort;
    if (!query) return log.m_hr = E_SLM_PM_GETPRINTERDATA_NULL;
    char buffer[kReplyBytes];
    // Zeroed, so a reply shorter than it claims still reads as terminated text.
    std::memset(buffer, 0, sizeof buffer);
    DWORD returned = 0;
    if (!query(record->hPort, IOCTL_USBPRINT_GET_1284_ID, nullptr, nullptr, 0, reinterpret_cast<LPWSTR>(buffer),
               kReplyBytes, &returned)) {
        return log.m_hr = E_SLM_PM_GETPRINTERDATA;
    }
    return log.m_hr = TakeReply(buffer, returned);
}

HRESULT CLMDeviceID::TakeReply(char (&buffer)[kReplyBytes], DWORD returned) {
    // The terminator goes at the reply's end, or on the last byte when the reply fills the buffer.
    buffer[returned < kReplyBytes ? returned : kReplyBytes - 1] = '\0';
    // The first two bytes, the 1284 length prefix, are skipped; a reply under two bytes sets an
    // empty ID.
    SetDeviceID(returned >= 2 ? buffer + 2 : "");
    const std::u16string field = plat::ToUpper(GetStatusField());
    // The version comes from the first two hex digits of the status field: "0380..." gives 0*16+3
    // = 3 and S_OK. A field shorter than two characters gives 0 and the error.
    const DWORD version = field.size() < 2 ? 0 : HexDigitValue(field[0]) * 16 + HexDigitValue(field[1]);
    return version == 3 ? S_OK : E_SLM_INCORRECT_DEVID_VERSION;
}

}  // namespace QVLangMonitor

// The port monitor of a printer port, and whether a device id names the product's device.
#include "foundation/utils/PrintUtils.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/utils/SxSConfig.h"
#include "foundation/utils/UtilsLog.h"
#include "foundation/winapi/SpoolerApi.h"

#include <memory>
#include <mutex>
#include <new>

namespace QVUtils {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"PrintUtil");

// Level 2 makes EnumPortsW fill PORT_INFO_2W records, whose strings it places after them in the
// same buffer.
constexpr DWORD kPortLevel = 2;

// config.ini [DeviceInfo] HardwareID, kept once a value was read (an absent key is read again).
std::u16string ConfiguredHardwareId() {
    // Function-local statics are initialised once, and thread-safely since C++11; the mutex guards
    // the cache.
    static std::mutex lock;
    static std::u16string cached;
    std::lock_guard<std::mutex> guard(lock);
    // An empty cache is read again on each call, including when the configured value itself is
    // empty.
    if (cached.empty()) {
        std::u16string value;
        if (CSxSConfig::_GetIniFile()->GetString(std::u16string(u"DeviceInfo"), std::u16string(u"HardwareID"), value)) {
            cached = value;
        }
    }
    return cached;
}

}  // namespace

HRESULT CPrintUtils::GetMonitorNameFromPortName(const std::u16string& portName, std::u16string& monitorName) {
    QVLogging::CLogFunction log(UtilsLogModule(), &g_sourceFile,
                                u"QVUtils::CPrintUtils::GetMonitorNameFromPortName", __LINE__);
    // The facade pointer can be null, for example before it is set up.
    QVWinApi::ISpoolerApi* spooler = QVWinApi::g_pSpoolerApi;
    if (!spooler) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"CPrintUtils::GetMonitorNameFromPortName - g_pSpoolerApi = %d", 0);
        log.m_hr = E_FAIL;
        return E_FAIL;
    }

    DWORD needed = 0, returned = 0;
    // The first call, with no buffer, only asks for the size needed; the expected answer is a
    // failure with ERROR_INSUFFICIENT_BUFFER.
    if (spooler->EnumPortsW(nullptr, kPortLevel, nullptr, 0, &needed, &returned)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"CPrintUtils::GetMonitorNameFromPortName - g_pSpoolerApi->EnumPorts failed");
        return S_OK;
    }
    DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) {
        log.Log(QVLogging::LOG_ERROR, __LINE__,
                u"CPrintUtils::GetMonitorNameFromPortName - g_pSpoolerApi->EnumPorts did not return ERROR_INSUFFICIENT_BUFFER");
        log.m_hr = HRESULT_FROM_WIN32(error);
        return log.m_hr;
    }

    // PORT_INFO_2W records hold pointers: the block must be aligned for them.
    size_t records = (static_cast<size_t>(needed) + sizeof(PORT_INFO_2W) - 1) / sizeof(PORT_INFO_2W);
    // Rounds needed up to whole records. On a 64-bit build each record is 32 bytes, so a need of
    // 70 bytes gives 3 records (96 bytes).
    std::unique_ptr<PORT_INFO_2W[]> buffer(new (std::nothrow) PORT_INFO_2W[records == 0 ? 1 : records]());
    if (!buffer) {
        log.m_hr = E_OUTOFMEMORY;
        return E_OUTOFMEMORY;
    }
    // Reset so that a failed call leaves no count behind.
    returned = 0;
    // Passes the byte count first reported, which the rounded-up buffer always holds.
    if (spooler->EnumPortsW(nullptr, kPortLevel, reinterpret_cast<LPBYTE>(buffer.get()), needed, &needed, &returned)) {
        // The second answer can only describe what fits the buffer we sized.
        if (returned > records) returned = static_cast<DWORD>(records);
        for (DWORD i = 0; i < returned; ++i) {
            const PORT_INFO_2W& port = buffer[i];
            // Entries without a port name are skipped; names are compared ignoring letter case.
            if (!port.pPortName || lstrcmpiW(port.pPortName, portName.c_str()) != 0) continue;
            if (port.pMonitorName) {
                monitorName = port.pMonitorName;
                log.Log(QVLogging::LOG_INFO | 0, __LINE__, u"szPortMonitorName = %s", monitorName);
            } else {
                log.Log(QVLogging::LOG_INFO | 0, __LINE__, u"pPorts[i].pMonitorName is NULL");
            }
            // The first matching name ends the search, whether or not it has a monitor name.
            break;
        }
    }
    // No match and a failed second call both end here with S_OK.
    return S_OK;
}

bool CPrintUtils::IsThisMydevice(const std::u16string& deviceId) {
    QVLogging::CLogFunctionT<bool> log(QVLogging::LogReturn, UtilsLogModule(), &g_sourceFile,
                                       u"QVUtils::CPrintUtils::IsThisMydevice", __LINE__);
    // "ROOT\PRINTER\0001" gives the tail "0001".
    size_t slash = deviceId.rfind(u'\\');
    std::u16string tail = slash == std::u16string::npos ? deviceId : deviceId.substr(slash + 1);
    std::u16string hardwareId = ConfiguredHardwareId();
    // An empty configured id never matches, not even an empty tail.
    log.m_value = !hardwareId.empty() && tail == hardwareId;
    return log.m_value;
}

}  // namespace QVUtils

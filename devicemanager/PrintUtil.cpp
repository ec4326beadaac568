// The spooler operations of the device manager: finding a device's queue, printer data, purging
// a queue, removing a driver with its monitor and driver-store folder.
#include "devicemanager/PrintUtil.h"

#include "devicemanager/DeviceManagerErrors.h"
#include "devicemanager/DeviceManagerLog.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/PrintUtils.h"
#include "foundation/winapi/KernelApi.h"
#include "foundation/winapi/SpoolerApi.h"

#include <algorithm>
#include <new>
#include <vector>

namespace QVDeviceManager {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"PrintUtil");

// DeleteAllPrintJobs sleeps at most 10 rounds × 10 waits × 1000 ms, about 100 s. Driver deletion
// makes up to 5 attempts with 2000 ms between them, so it waits at most 8 s.
constexpr DWORD kPurgeRounds = 10;
constexpr DWORD kDrainWaits = 10;
constexpr DWORD kDrainWaitMs = 1000;
constexpr DWORD kDeleteAttempts = 5;
constexpr DWORD kDeleteWaitMs = 2000;

bool IsEmpty(LPCWSTR text) {
    // Null and empty text are treated alike.
    return !text || !text[0];
}

// A buffer for spooler records: they hold pointers, so it is aligned as operator new aligns.
struct RecordBuffer {
    // A size of 0 still allocates one byte, so the buffer is never zero-length. With nothrow, a
    // failed allocation leaves bytes null, and callers test for that instead of catching. The
    // bytes start at zero.
    explicit RecordBuffer(DWORD size) : bytes(new (std::nothrow) BYTE[size == 0 ? 1 : size]()) {}
    std::unique_ptr<BYTE[]> bytes;
};

void ClosePrinterLogged(QVLogging::CLogFunction& log, HANDLE printer) {
    // A close failure is only logged and never changes the caller's result.
    if (!QVWinApi::g_pSpoolerApi->ClosePrinter(printer)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"ClosePrinter failed with err = %d", GetLastError());
    }
}

// Deletes the driver-store folder named by the last component of the hardware ID, "&" turned into
// "_", when it is a safe direct child of the printer-driver directory and exists.
void CleanDriverStore(QVLogging::CLogFunction& log, const std::u16string& hardwareId) {
    if (hardwareId.empty()) return;
    // The folder name is the text after the last backslash, or the whole ID when it has none.
    size_t slash = hardwareId.rfind(u'\\');
    std::u16string name = slash == std::u16string::npos ? hardwareId : hardwareId.substr(slash + 1);
    if (!CPrintUtil::IsDriverStoreFolderName(name)) {
        // A refused name is logged only when it is non-empty.
        if (!name.empty()) log.Log(QVLogging::LOG_WARNING, __LINE__, u"Driver store folder name refused: %s", name);
        return;
    }
    QVWinApi::ISpoolerApi* spooler = QVWinApi::g_pSpoolerApi;
    DWORD needed = 0;
    // This first call only learns the needed size in bytes, through needed.
    spooler->GetPrinterDriverDirectoryW(nullptr, nullptr, 1, nullptr, 0, &needed);
    if (needed < sizeof(WCHAR)) return;
    // One extra zero WCHAR beyond needed keeps the text terminated even if the spooler writes
    // none.
    std::vector<WCHAR> buffer(needed / sizeof(WCHAR) + 1, u'\0');
    if (!spooler->GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(buffer.data()),
                                             static_cast<DWORD>(buffer.size() * sizeof(WCHAR)), &needed)) {
        return;
    }
    std::u16string directory(buffer.data());
    if (directory.empty()) return;
    std::replace(name.begin(), name.end(), u'&', u'_');
    std::u16string folder = QVUtils::CPathUtils::Combine(directory, name);
    // Only ever a direct child of the driver directory.
    std::u16string parent = directory;
    while (parent.size() > 1 && parent.back() == u'\\') parent.pop_back();
    // The combined path's parent must equal the driver directory, ignoring case, and its last
    // component must be exactly the name. Otherwise nothing is deleted.
    if (lstrcmpiW(QVUtils::CPathUtils::StripFilename(folder).c_str(), parent.c_str()) != 0 ||
        QVUtils::CPathUtils::GetFileName(folder) != name) {
        return;
    }
    // Only an existing folder is passed to DeleteFolder.
    if (QVUtils::CPathUtils::DirectoryExists(folder)) QVUtils::CFileUtils::DeleteFolder(folder, true);
}

}  // namespace

// "." and ".." are refused as dots only, "abc." and "abc " for their last character, and "a:b" or
// a name with a tab for a character. "PCI_VEN" is accepted.
bool CPrintUtil::IsDriverStoreFolderName(const std::u16string& name) {
    if (name.empty()) return false;
    if (std::all_of(name.begin(), name.end(), [](char16_t c) { return c == u'.'; })) return false;
    if (name.back() == u'.' || name.back() == u' ') return false;
    return std::none_of(name.begin(), name.end(),
                        [](char16_t c) { return c < 0x20 || c == 0x7F || c == u'/' || c == u'\\' || c == u':'; });
}

// This is a two-call enumeration of level-5 printer records. The first call, with no buffer, only
// reports the byte count. Each printer's PnPData DeviceInstanceId is compared with instanceId,
// ignoring case, and the first match wins. Printers whose value cannot be read are skipped.
HRESULT CPrintUtil::FindPrinterName(LPCWSTR instanceId, std::u16string& printerName) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CPrintUtil::FindPrinterName", __LINE__);
    if (IsEmpty(instanceId)) return log.m_hr = DMError_InvalidArg;
    QVWinApi::ISpoolerApi* spooler = QVWinApi::g_pSpoolerApi;
    DWORD needed = 0, returned = 0;
    spooler->EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 5, nullptr, 0, &needed, &returned);
    // When the size query reports 0 bytes, the result is DMError_Unexpected rather than
    // DMError_NotFound.
    if (needed == 0) return log.m_hr = DMError_Unexpected;
    RecordBuffer buffer(needed);
    if (!buffer.bytes) return log.m_hr = DMError_OutOfMemory;
    returned = 0;
    if (!spooler->EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 5, buffer.bytes.get(), needed, &needed, &returned)) {
        return log.m_hr = DMError_Unexpected;
    }
    // The answer can only describe what fits the buffer we sized.
    returned = std::min<DWORD>(returned, needed / sizeof(PRINTER_INFO_5W));
    const auto* printers = reinterpret_cast<const PRINTER_INFO_5W*>(buffer.bytes.get());
    for (DWORD i = 0; i < returned; ++i) {
        if (!printers[i].pPrinterName) continue;
        std::u16string id;
        if (FAILED(GetPrinterDataValue(printers[i].pPrinterName, u"PnPData", u"DeviceInstanceId", id))) continue;
        if (lstrcmpiW(id.c_str(), instanceId) == 0) {
            printerName = printers[i].pPrinterName;
            return log.m_hr = S_OK;
        }
    }
    return log.m_hr = DMError_NotFound;
}

// The first GetPrinterDataExW call has no buffer and must answer ERROR_MORE_DATA with the size.
// Access denied, file not found and any other answer map to their own codes, and a value that is
// not REG_SZ gives DMError_ValueWrongType. Once opened, the printer is closed on every path.
HRESULT CPrintUtil::GetPrinterDataValue(LPCWSTR printerName, LPCWSTR keyName, LPCWSTR valueName,
                                        std::u16string& value) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CPrintUtil::GetPrinterDataValue", __LINE__);
    if (IsEmpty(printerName) || IsEmpty(keyName) || IsEmpty(valueName)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"GetPrinterDataValue - Invalid parameter");
        return log.m_hr = DMError_InvalidArg;
    }
    QVWinApi::ISpoolerApi* spooler = QVWinApi::g_pSpoolerApi;
    HANDLE printer = nullptr;
    // The printer is opened with default access, and an open failure is reported as
    // DMError_InvalidArg.
    if (!spooler->OpenPrinterW(const_cast<LPWSTR>(printerName), &printer, nullptr)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"GetPrinterDataValue - OpenPrinter(%s) failed", printerName);
        return log.m_hr = DMError_InvalidArg;
    }
    HRESULT hr = S_OK;
    DWORD type = REG_NONE, needed = 0;
    DWORD error = spooler->GetPrinterDataExW(printer, keyName, valueName, &type, nullptr, 0, &needed);
    if (error == ERROR_ACCESS_DENIED) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"GetPrinterDataValue - GetPrinterDataEx() failed : Access denied");
        hr = DMError_AccessDenied;
    } else if (error == ERROR_FILE_NOT_FOUND) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"GetPrinterDataValue - GetPrinterDataEx() failed : file not found");
        hr = DMError_ValueNotFound;
    } else if (error != ERROR_MORE_DATA) {
        hr = DMError_Unexpected;
    } else if (type != REG_SZ) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"GetPrinterDataValue - GetPrinterDataEx() failed : Wrong data type");
        hr = DMError_ValueWrongType;
    } else if (needed == 0) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"GetPrinterDataValue - GetPrinterDataEx() failed : cbData == 0");
        value.clear();
    } else {
        try {
            std::vector<BYTE> data(needed);
            DWORD size = needed;
            if (spooler->GetPrinterDataExW(printer, keyName, valueName, &type, data.data(), size, &needed) !=
                ERROR_SUCCESS) {
                log.Log(QVLogging::LOG_ERROR, __LINE__, u"GetPrinterDataValue - GetPrinterDataEx() failed the 2nd time");
                hr = DMError_Unexpected;
            } else {
                // The length is the smaller byte count in whole WCHARs, so an odd trailing byte is
                // dropped. 10 bytes holding "abcd" and its terminator give 5 units, and popping
                // the terminator leaves "abcd". Only one terminator is removed.
                std::u16string text(std::min(needed, size) / sizeof(WCHAR), u'\0');
                std::memcpy(text.data(), data.data(), text.size() * sizeof(WCHAR));
                if (!text.empty() && text.back() == u'\0') text.pop_back();
                value = std::move(text);
            }
        } catch (const std::bad_alloc&) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"GetPrinterDataValue - GetPrinterDataEx() exception thrown");
            hr = DMError_OutOfMemory;
        }
    }
    ClosePrinterLogged(log, printer);
    return log.m_hr = hr;
}

// A size smaller than a DRIVER_INFO_1W record, or a failed second call, leaves DMError_Unexpected.
// A null pName yields an empty name with S_OK.
HRESULT CPrintUtil::GetPrinterDriverName(LPCWSTR printerName, std::u16string& driverName) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CPrintUtil::GetPrinterDriverName", __LINE__);
    if (IsEmpty(printerName)) return log.m_hr = DMError_InvalidArg;
    QVWinApi::ISpoolerApi* spooler = QVWinApi::g_pSpoolerApi;
    HANDLE printer = nullptr;
    if (!spooler->OpenPrinterW(const_cast<LPWSTR>(printerName), &printer, nullptr)) {
        return log.m_hr = DMError_InvalidArg;
    }
    HRESULT hr = DMError_Unexpected;
    DWORD needed = 0;
    spooler->GetPrinterDriverW(printer, nullptr, 1, nullptr, 0, &needed);
    if (needed >= sizeof(DRIVER_INFO_1W)) {
        RecordBuffer buffer(needed);
        if (!buffer.bytes) {
            hr = DMError_OutOfMemory;
        } else if (spooler->GetPrinterDriverW(printer, nullptr, 1, buffer.bytes.get(), needed, &needed)) {
            const auto* info = reinterpret_cast<const DRIVER_INFO_1W*>(buffer.bytes.get());
            driverName = info->pName ? info->pName : u"";
            hr = S_OK;
        }
    }
    ClosePrinterLogged(log, printer);
    return log.m_hr = hr;
}

// The container ID is written as 16 raw bytes, REG_BINARY, to PnPData\DeviceContainerID, through a
// handle opened with administer access.
HRESULT CPrintUtil::SetPrinterDataValue(LPCWSTR printerName, const GUID& containerId) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CPrintUtil::SetPrinterDataValue", __LINE__);
    if (IsEmpty(printerName)) return log.m_hr = DMError_InvalidArg;
    QVWinApi::ISpoolerApi* spooler = QVWinApi::g_pSpoolerApi;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    HANDLE printer = nullptr;
    if (!spooler->OpenPrinterW(const_cast<LPWSTR>(printerName), &printer, &defaults)) {
        return log.m_hr = DMError_InvalidArg;
    }
    // A local copy is taken because the API wants a non-const LPBYTE.
    GUID data = containerId;
    static_assert(sizeof(GUID) == 16);
    DWORD error = spooler->SetPrinterDataExW(printer, u"PnPData", u"DeviceContainerID", REG_BINARY,
                                             reinterpret_cast<LPBYTE>(&data), sizeof(data));
    HRESULT hr = S_OK;
    if (error == ERROR_ACCESS_DENIED) {
        hr = DMError_AccessDenied;
    } else if (error == ERROR_INVALID_PARAMETER) {
        hr = DMError_InvalidArg;
    } else if (error != ERROR_SUCCESS) {
        hr = DMError_Unexpected;
    }
    ClosePrinterLogged(log, printer);
    return log.m_hr = hr;
}

HRESULT CPrintUtil::DeleteAllPrintJobs(LPCWSTR printerName) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CPrintUtil::DeleteAllPrintJobs", __LINE__);
    if (IsEmpty(printerName)) return log.m_hr = DMError_InvalidArg;
    QVWinApi::ISpoolerApi* spooler = QVWinApi::g_pSpoolerApi;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    HANDLE printer = nullptr;
    if (!spooler->OpenPrinterW(const_cast<LPWSTR>(printerName), &printer, &defaults)) {
        return log.m_hr = DMError_Unexpected;
    }
    // The size of the queue's first job: 0 once the queue is empty.
    auto firstJobSize = [&](BOOL& ok) {
        DWORD needed = 0, returned = 0;
        ok = spooler->EnumJobsW(printer, 0, 1, 1, nullptr, 0, &needed, &returned);
        return needed;
    };
    BOOL ok = FALSE;
    DWORD size = firstJobSize(ok);
    HRESULT hr = ok ? S_OK : DMError_Unexpected;
    // When jobs exist, the first query's ok no longer decides the result. hr becomes S_OK once any
    // purge call succeeds, and after that it does not depend on whether the queue drained.
    if (size != 0) {
        hr = DMError_Unexpected;
        for (DWORD round = 0; round < kPurgeRounds && size != 0; ++round) {
            log.Log(QVLogging::LOG_INFO | 0, __LINE__, u"Attempting to delete print jobs for printer %s", printerName);
            if (spooler->SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PURGE)) {
                hr = S_OK;
            } else {
                log.Log(QVLogging::LOG_ERROR, __LINE__, u"SetPrinter failed with err = %d", GetLastError());
            }
            // Each round polls up to 10 times, one second apart, and stops as soon as the
            // first-job size reaches 0. That also ends the outer rounds.
            for (DWORD wait = 0; wait < kDrainWaits && size != 0; ++wait) {
                QVWinApi::g_pKernelApi->Sleep(kDrainWaitMs);
                size = firstJobSize(ok);
            }
        }
    }
    ClosePrinterLogged(log, printer);
    return log.m_hr = hr;
}

// The driver is looked up by name, ignoring case, among the level-6 records. Its monitor and
// hardware ID are collected before the driver is deleted. After a successful delete the monitor is
// uninstalled, and the driver-store folder is cleaned whatever the outcome.
HRESULT CPrintUtil::UninstallPrinterDriver(LPCWSTR driverName) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CPrintUtil::UninstallPrinterDriver", __LINE__);
    if (IsEmpty(driverName)) return log.m_hr = DMError_InvalidArg;
    QVWinApi::ISpoolerApi* spooler = QVWinApi::g_pSpoolerApi;
    DWORD needed = 0, returned = 0;
    // A first call that succeeds with no buffer, or reports no size, gives DMError_Unexpected.
    if (spooler->EnumPrinterDriversW(nullptr, nullptr, 6, nullptr, 0, &needed, &returned) || needed == 0) {
        return log.m_hr = DMError_Unexpected;
    }
    std::u16string monitor, hardwareId;
    {
        RecordBuffer buffer(needed);
        if (!buffer.bytes) return log.m_hr = DMError_OutOfMemory;
        returned = 0;
        if (!spooler->EnumPrinterDriversW(nullptr, nullptr, 6, buffer.bytes.get(), needed, &needed, &returned)) {
            return log.m_hr = DMError_NotFound;
        }
        returned = std::min<DWORD>(returned, needed / sizeof(DRIVER_INFO_6W));
        const auto* drivers = reinterpret_cast<const DRIVER_INFO_6W*>(buffer.bytes.get());
        const DRIVER_INFO_6W* match = nullptr;
        for (DWORD i = 0; i < returned && !match; ++i) {
            if (drivers[i].pName && lstrcmpiW(drivers[i].pName, driverName) == 0) match = &drivers[i];
        }
        if (!match) return log.m_hr = DMError_NotFound;
        if (match->pMonitorName) monitor = match->pMonitorName;
        if (match->pszHardwareID) hardwareId = match->pszHardwareID;
    }

    HRESULT hr = S_OK;
    // Only ERROR_PRINTER_DRIVER_IN_USE is retried; if it persists through all 5 attempts, the
    // result is DMError_AccessDenied. Restart codes map to DMError_RestartNeeded, and other errors
    // end the loop with DMError_Unexpected.
    for (DWORD attempt = 0; attempt < kDeleteAttempts; ++attempt) {
        if (attempt > 0) QVWinApi::g_pKernelApi->Sleep(kDeleteWaitMs);
        if (spooler->DeletePrinterDriverExW(nullptr, nullptr, const_cast<LPWSTR>(driverName), DPD_DELETE_UNUSED_FILES,
                                            0)) {
            hr = monitor.empty() ? S_OK : UninstallMonitor(monitor.c_str());
            break;
        }
        DWORD error = GetLastError();
        if (error == ERROR_PRINTER_DRIVER_IN_USE) {
            log.Log(QVLogging::LOG_WARNING, __LINE__, u"DeletePrinterDriverEx(%s) returned ERROR_PRINTER_DRIVER_IN_USE",
                    driverName);
            hr = DMError_AccessDenied;
            continue;
        }
        if (error == ERROR_SUCCESS_REBOOT_REQUIRED || error == ERROR_SUCCESS_RESTART_REQUIRED) {
            hr = DMError_RestartNeeded;
        } else {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"DeletePrinterDriverEx(%s) failed with err = %d", driverName, error);
            hr = DMError_Unexpected;
        }
        break;
    }
    try {
        // Cleanup runs after every outcome of the loop. An allocation failure in it replaces hr
        // with DMError_OutOfMemory.
        CleanDriverStore(log, hardwareId);
    } catch (const std::bad_alloc&) {
        hr = DMError_OutOfMemory;
    }
    return log.m_hr = hr;
}

HRESULT CPrintUtil::UninstallMonitor(LPCWSTR monitorName) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CPrintUtil::UninstallMonitor", __LINE__);
    if (IsEmpty(monitorName)) return log.m_hr = DMError_InvalidArg;
    if (QVWinApi::g_pSpoolerApi->DeleteMonitorW(nullptr, nullptr, const_cast<LPWSTR>(monitorName))) {
        return log.m_hr = S_OK;
    }
    DWORD error = GetLastError();
    // A monitor still in use counts as success and is left installed.
    if (error == ERROR_PRINT_MONITOR_IN_USE) return log.m_hr = S_OK;
    if (error == ERROR_SUCCESS_REBOOT_REQUIRED || error == ERROR_SUCCESS_RESTART_REQUIRED) {
        return log.m_hr = DMError_RestartNeeded;
    }
    log.Log(QVLogging::LOG_ERROR, __LINE__, u"Failed to delete monitor %s with err = %d", monitorName, error);
    return log.m_hr = DMError_Unexpected;
}

bool CPrintUtil::IsWSDPrinter(const std::u16string& portName) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CPrintUtil::IsWSDPrinter",
                                __LINE__);
    std::u16string monitor;
    // A failed lookup or an empty monitor name means the port is not a WSD port.
    if (FAILED(QVUtils::CPrintUtils::GetMonitorNameFromPortName(portName, monitor)) || monitor.empty()) return false;
    // The monitor name is compared with "WSD Port Monitor", ignoring case.
    return lstrcmpiW(monitor.c_str(), u"WSD Port Monitor") == 0;
}

}  // namespace QVDeviceManager

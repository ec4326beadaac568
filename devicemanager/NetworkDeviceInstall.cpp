// Installing and removing a network device function by function: the orchestration (Install,
// Uninstall), the per-function steps, the root-enumerated device nodes, the printer ports and the
// scanner node's device data.
#include "devicemanager/NetworkDevice.h"

#include "devicemanager/DevNode.h"
#include "devicemanager/DeviceManagerLog.h"
#include "devicemanager/PortData.h"
#include "devicemanager/PrintUtil.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/Progress.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/winapi/RegistryApi.h"
#include "foundation/winapi/SetupApi.h"
#include "foundation/winapi/SpoolerApi.h"

#include <cstring>
#include <new>
#include <vector>

namespace QVDeviceManager {

namespace {

// Every CLogFunction in this file logs under this source name, and each method stores its result
// in log.m_hr so that the log records what the method returned.
QVLogging::CLogSourceFile g_sourceFile(u"NetworkDevice");

// {6BDD1FC6-810F-11D0-BEC7-08002BE2092F}
constexpr GUID kImageClass = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
// Use the class for compatible drivers, allow excluded drivers, always write the IDs.
constexpr DWORD kInstallFlagsEx = 0x2A00;
// Either Setup API flag means the device needs a restart before it works; InstallService checks
// them after each class-installer step.
constexpr DWORD kRestartFlags = DI_NEEDRESTART | DI_NEEDREBOOT;
// The upper limit for the scanner node's "NetworkDeviceID" text. BuildNetworkDeviceID refuses a
// longer result and never shortens it.
constexpr size_t kMaxNetworkDeviceIdChars = 260;
// The upper limit for a port name that DeletePrinterPort passes to the spooler. A longer name is
// refused with DMError_InvalidArg before any printer is opened.
constexpr size_t kMaxXcvPortNameChars = 260;
// A "DeletePort" status that DeletePrinterPort counts as done rather than as a failure.
constexpr DWORD kErrorBusy = 170;

// The comparison is ordinal and ignores letter case, and both lengths are passed explicitly. For
// example, "zq" equals "ZQ", but "ZQ" does not equal "ZQ ".
bool EqualsNoCase(const std::u16string& a, const std::u16string& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Both plain success and DMError_RestartNeeded count as success, so callers go on after a step
// that only asks for a restart and keep that code to pass up.
bool Succeeded(HRESULT hr) { return hr == 0 || hr == DMError_RestartNeeded; }

// Closes a registry key through the facade when it goes out of scope.
struct KeyCloser {
    // The key starts null, so a KeyCloser that was never filled, or was reset to null after a
    // failed create, closes nothing.
    HKEY key = nullptr;
    // INVALID_HANDLE_VALUE is what SetupDiCreateDevRegKeyW returns on failure. Skipping it lets
    // the early returns after a failed create leave without closing anything.
    ~KeyCloser() {
        if (key && key != reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) QVWinApi::g_pRegistryApi->RegCloseKey(key);
    }
};

// The byte count includes the terminator, as REG_SZ requires. For example, "1" is written as (1 +
// 1) * 2 = 4 bytes.
LSTATUS SetText(HKEY key, LPCWSTR name, const std::u16string& text) {
    return QVWinApi::g_pRegistryApi->RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                                    static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

}  // namespace

// ---- names ----

std::u16string CNetworkDevice::ModelText(const std::u16string& modelName) {
    // The name is copied, so the caller's model name is never changed.
    std::u16string text = modelName;
    const size_t blank = text.find(u' ');
    // A prefix is dropped only when it is followed by a blank. "ZQ 520 Pro" becomes "520 Pro"
    // before the blanks are replaced. "ZQ520" and a bare "ZQ" have no blank and stay as they are.
    // In " ZQ" the blank is at 0, so the prefix compared is empty and nothing is dropped.
    if (blank != std::u16string::npos && EqualsNoCase(text.substr(0, blank), u"ZQ")) text.erase(0, blank + 1);
    // Every remaining blank becomes "_". For example, "520 Pro" becomes "520_Pro", so the hardware
    // ID carries no spaces.
    for (WCHAR& c : text)
        if (c == u' ') c = u'_';
    return text;
}

std::u16string CNetworkDevice::HardwareId(const std::u16string& modelText, const WCHAR* keyword) {
    // For example, ("520_Pro", u"PRINT") gives "MF\520_Pro&WSD&IP_PRINT". The install and the node
    // checks must build the same text, because the node is recognised by this ID.
    return u"MF\\" + modelText + u"&WSD&IP_" + keyword;
}

bool CNetworkDevice::IsDeviceIdFieldSafe(const std::u16string& text) {
    // Control characters (below 0x20 and 0x7F) and "\" are refused, because "\" separates the
    // fields of a device ID. An empty text passes.
    for (WCHAR c : text)
        if (c < 0x20 || c == 0x7F || c == u'\\') return false;
    return true;
}

bool CNetworkDevice::BuildNetworkDeviceID(const std::u16string& ipAddress, const std::u16string& guid,
                                          const std::u16string& mac, std::u16string& id) {
    // Every field is checked before anything is built, so "id" stays as it was whenever the result
    // is false.
    if (!IsDeviceIdFieldSafe(ipAddress) || !IsDeviceIdFieldSafe(guid) || !IsDeviceIdFieldSafe(mac)) return false;
    std::u16string text = u"\\hostname:" + ipAddress + u"\\ipaddr:" + ipAddress + u"\\guid:" + guid + u"\\macaddr:" + mac +
                          u"\\port:1";
    // The length is checked on the whole built text, so long fields together can exceed 260
    // characters even when each field alone is short.
    if (text.size() > kMaxNetworkDeviceIdChars) return false;
    id = std::move(text);
    return true;
}

void CNetworkDevice::ClearFunction(FunctionType type) {
    // A slot of the function table may be empty. In that case nothing is cleared and the call does
    // nothing.
    if (IDeviceFunction* function = m_pFunctions[type].get()) function->Init(u"", u"", u"");
}

// ---- the orchestration ----

HRESULT CNetworkDevice::Install(QVUtils::IProgress* progress) {
    // Install runs in two ways: as a first install when no INI file exists, and as a repair when
    // IsInstalled is already true. Uninstall also calls it with a null progress to put back what
    // it removed.
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::Install",
                                __LINE__);
    try {
        // A repair (the device was installed before and has an install problem) never removes the
        // installation it was asked to mend unless a function step fails.
        const bool repair = IsInstalled();
        // An installed device without a problem flag is refused, so a second Install never creates
        // a duplicate node.
        if (repair && !m_bInstallProblem) return log.m_hr = DMError_AlreadyInstalled;
        // A repair acts on what the file lists now, and only through the record loaded from it.
        if (repair && !ReloadInstallation()) return log.m_hr = DMError_InvalidArg;
        // Only the print, scan and fax functions get root-enumerated nodes whose hardware IDs
        // embed the model text. A device with only a configuration channel needs no usable model
        // name.
        const bool needsNodes = SupportsFunction(FunctionType_Print) || SupportsFunction(FunctionType_Scan) ||
                                SupportsFunction(FunctionType_Fax);
        const std::u16string modelText = ModelText(m_sModelName);
        // The model text becomes part of hardware IDs and a port monitor's name.
        if (needsNodes && (modelText.empty() || !IsDeviceIdFieldSafe(modelText))) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"Model name unfit for a hardware ID: %s", m_sModelName);
            return log.m_hr = DMError_InvalidArg;
        }
        HRESULT hr = 0;
        bool restart = false;
        // A first install writes the file: the record is then the file's.
        if (!repair) m_bLoadedFromFile = true;
        // ReportMessage returning false means the user cancelled. At this point nothing has been
        // written yet.
        if (progress && !progress->ReportMessage(5)) hr = DMError_Cancelled;
        if (hr == 0 && !SaveDeviceInfo()) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"SaveDeviceInfo failed");
            hr = DMError_Unexpected;
        }
        // On a repair, a cancel or failed save returns at once and leaves the existing
        // installation as it was. On a first install, the error goes on to the rollback below.
        if (hr != 0 && repair) return log.m_hr = hr;
        if (hr == 0) {
            // Print and scan come first, then fax, then the configuration channel. Each step after
            // print runs only if the one before it succeeded.
            const FunctionType order[] = {FunctionType_Print, FunctionType_Scan, FunctionType_Fax,
                                          FunctionType_ConfigurationChannel};
            DWORD count = 0;
            // The count sets the number of equal progress steps. For example, print and scan
            // supported give 2 steps of half the bar each.
            for (FunctionType type : order) count += SupportsFunction(type) ? 1 : 0;
            if (count > 0) {
                QVUtils::CProgressAggregator aggregator(progress, count);
                for (FunctionType type : order) {
                    if (!SupportsFunction(type)) continue;
                    switch (type) {
                    // Each install step returns at once when its instance ID is already recorded,
                    // so a repair reuses the nodes that still exist and recreates only the ones
                    // that are missing.
                    case FunctionType_Print: hr = InstallPrint(modelText, &aggregator); break;
                    case FunctionType_Scan: hr = InstallScan(modelText, &aggregator); break;
                    case FunctionType_Fax: hr = InstallFax(modelText, &aggregator); break;
                    default: hr = InstallConfig(); break;
                    }
                    // A restart request is remembered for the final result and does not stop the
                    // loop.
                    if (hr == DMError_RestartNeeded) {
                        restart = true;
                        hr = 0;
                    }
                    if (hr != 0) break;
                    // NextStep returning false means the user cancelled after the step finished.
                    // The installed functions are then rolled back like a failure.
                    if (!aggregator.NextStep(0)) {
                        hr = DMError_Cancelled;
                        break;
                    }
                }
            }
        }
        if (hr != 0) {
            // The rollback is forced, so a single failing removal does not stop it. It gets no
            // progress object, so it cannot be cancelled. Its own failure is only logged, and the
            // install error is what gets returned.
            HRESULT rollback = Uninstall(nullptr, true);
            if (rollback != 0 && rollback != DMError_RestartNeeded)
                log.Log(QVLogging::LOG_ERROR, __LINE__, u"Uninstall failed with %d", rollback);
            return log.m_hr = hr;
        }
        // A completed repair clears the problem flag that Uninstall sets when it has to put a
        // device back.
        m_bInstallProblem = false;
        return log.m_hr = restart ? DMError_RestartNeeded : 0;
    } catch (const std::bad_alloc&) {
        // Any std::bad_alloc from the string work in the steps ends here. Steps that already
        // finished are not rolled back.
        return log.m_hr = DMError_OutOfMemory;
    }
}

HRESULT CNetworkDevice::Uninstall(QVUtils::IProgress* progress, bool forced) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::Uninstall",
                                __LINE__);
    try {
        // Without the INI file there is nothing recorded to remove.
        if (!IsInstalled()) return log.m_hr = DMError_NoFunctions;
        // Only the record of the file removes what the file lists, and what it lists now.
        if (!ReloadInstallation()) return log.m_hr = DMError_InvalidArg;
        // Cancelling here happens before any function is touched.
        if (progress && !progress->ReportMessage(6)) return log.m_hr = DMError_Cancelled;
        // Removal runs in a different order from installation: fax first, then print, scan and the
        // configuration channel.
        const FunctionType order[] = {FunctionType_Fax, FunctionType_Print, FunctionType_Scan,
                                      FunctionType_ConfigurationChannel};
        DWORD count = 0;
        for (FunctionType type : order) count += SupportsFunction(type) ? 1 : 0;
        bool restart = false;
        if (count > 0) {
            QVUtils::CProgressAggregator aggregator(progress, count);
            for (FunctionType type : order) {
                if (!SupportsFunction(type)) continue;
                HRESULT hr = 0;
                switch (type) {
                case FunctionType_Fax: hr = UninstallFax(&aggregator, forced); break;
                case FunctionType_Print: hr = UninstallPrint(&aggregator, forced); break;
                case FunctionType_Scan: hr = UninstallScan(&aggregator, forced); break;
                default: hr = UninstallConfig(); break;
                }
                // As in Install, a restart request is remembered and is not an error.
                if (hr == DMError_RestartNeeded) {
                    restart = true;
                    hr = 0;
                }
                if (hr == 0 && !aggregator.NextStep(0)) hr = DMError_Cancelled;
                // A cancel is handled like a failed step. Functions removed by earlier iterations
                // are put back.
                if (hr != 0) {
                    // What was removed is put back; the device stays installed and flagged.
                    m_bInstallProblem = true;
                    // Because the INI file still exists and the problem flag is now set, Install
                    // takes its repair path. It recreates only the functions whose instance IDs
                    // were cleared by the removals that succeeded.
                    if (Install(nullptr) != 0) log.Log(QVLogging::LOG_ERROR, __LINE__, u"Reinstall failed.");
                    return log.m_hr = hr;
                }
            }
        }
        // The file is deleted only after every function step succeeded. After that, IsInstalled is
        // false and a later Install is a first install again.
        const std::u16string path = m_pIniFile->GetFileName();
        if (!QVUtils::CFileUtils::DeleteFileW(path)) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"DeleteFile(%s) failed with %d", path, GetLastError());
            return log.m_hr = DMError_Unexpected;
        }
        m_sContainerID.clear();
        m_bInstallProblem = false;
        // The record no longer belongs to a file, so a later Uninstall or repair through this
        // object is refused until it installs again or is loaded again.
        m_bLoadedFromFile = false;
        return log.m_hr = restart ? DMError_RestartNeeded : 0;
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    }
}

// ---- install steps ----

HRESULT CNetworkDevice::InstallPrint(const std::u16string& modelText, QVUtils::IProgress* progress) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::InstallPrint",
                                __LINE__);
    // A recorded node means the print function is already installed. Returning success keeps
    // repairs and the reinstall in UninstallQueueFunction from creating a second node.
    if (!m_sPrinterInstanceID.empty()) return log.m_hr = 0;
    // No class GUID is given, so the device info list has no class and InstallService creates the
    // node with GUID_NULL. The class installer chooses the driver from the hardware ID.
    HRESULT hr = InstallService(u"Printer", nullptr, HardwareId(modelText, u"PRINT"), &CNetworkDevice::SetPrinterParams,
                                m_sPrinterInstanceID, progress);
    // DMError_RestartNeeded continues past this check and is returned at the end, so the caller
    // still learns that a restart is needed.
    if (!Succeeded(hr)) return log.m_hr = hr;
    // The ID is written before LoadPrinterInfo, which reads this section and checks the node
    // against the system to fill the print function.
    if (!m_pIniFile->WriteText(u"PrinterInfo", u"DeviceInstanceId", m_sPrinterInstanceID)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"SavePrinterInfo failed");
        return log.m_hr = DMError_Unexpected;
    }
    if (!LoadPrinterInfo()) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"LoadPrinterInfo failed");
        return log.m_hr = DMError_Unexpected;
    }
    // The container ID goes to the queue named by the function's friendly name. Its result is
    // ignored, so a failure here does not undo the install.
    if (IDeviceFunction* function = m_pFunctions[FunctionType_Print].get())
        SetPrinterContainerID(function->GetFriendlyName());
    return log.m_hr = hr;
}

HRESULT CNetworkDevice::InstallScan(const std::u16string& modelText, QVUtils::IProgress* progress) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::InstallScan",
                                __LINE__);
    if (!m_sScannerInstanceID.empty()) return log.m_hr = 0;
    // The scanner node is created in the image class, unlike the print and fax nodes.
    HRESULT hr = InstallService(u"Scanner", &kImageClass, HardwareId(modelText, u"SCAN"),
                                &CNetworkDevice::SetScannerParams, m_sScannerInstanceID, progress);
    if (!Succeeded(hr)) return log.m_hr = hr;
    if (!m_pIniFile->WriteText(u"ScannerInfo", u"DeviceInstanceId", m_sScannerInstanceID)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"SaveScannerInfo failed");
        return log.m_hr = DMError_Unexpected;
    }
    if (!LoadScannerInfo()) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"LoadScannerInfo failed");
        return log.m_hr = DMError_Unexpected;
    }
    return log.m_hr = hr;
}

HRESULT CNetworkDevice::InstallFax(const std::u16string& modelText, QVUtils::IProgress* progress) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::InstallFax",
                                __LINE__);
    if (!m_sFaxInstanceID.empty()) return log.m_hr = 0;
    // The fax node uses the same "Printer" device name as the printer. Only its hardware ID
    // keyword and its parameter callback differ.
    HRESULT hr = InstallService(u"Printer", nullptr, HardwareId(modelText, u"FAX"), &CNetworkDevice::SetFaxParams,
                                m_sFaxInstanceID, progress);
    if (!Succeeded(hr)) return log.m_hr = hr;
    if (!m_pIniFile->WriteText(u"FaxInfo", u"DeviceInstanceId", m_sFaxInstanceID)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"SaveFaxInfo failed");
        return log.m_hr = DMError_Unexpected;
    }
    if (!LoadFaxInfo()) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"LoadFaxInfo failed");
        return log.m_hr = DMError_Unexpected;
    }
    // As with the printer, the fax queue gets the device's container ID, and a failure there is
    // not checked.
    if (IDeviceFunction* function = m_pFunctions[FunctionType_Fax].get())
        SetPrinterContainerID(function->GetFriendlyName());
    return log.m_hr = hr;
}

HRESULT CNetworkDevice::InstallConfig() {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::InstallConfig",
                                __LINE__);
    std::u16string host, port;
    if (!QVUtils::CStringUtils::SplitHostAndPort(m_sIPAddress, host, port) || port.empty()) port = u"8080";
    m_sConfigPortNumber = port;
    if (!m_pIniFile->WriteText(u"ConfigInfo", u"PortNumber", m_sConfigPortNumber)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"SaveConfigInfo failed");
        return log.m_hr = DMError_Unexpected;
    }
    if (!LoadConfigInfo()) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"LoadConfigInfo failed");
        return log.m_hr = DMError_Unexpected;
    }
    return log.m_hr = 0;
}

// ---- uninstall steps ----

HRESULT CNetworkDevice::UninstallPrint(QVUtils::IProgress* progress, bool forced) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CNetworkDevice::UninstallPrint", __LINE__);
    // A printer that Windows installed through WSD has no node of this record's own, so it is
    // removed by its association or its spooler queue instead.
    if (m_bWsdInstall) return log.m_hr = UninstallWSDPrint(forced);
    return log.m_hr = UninstallQueueFunction(log, FunctionType_Print, progress, forced);
}

HRESULT CNetworkDevice::UninstallFax(QVUtils::IProgress* progress, bool forced) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::UninstallFax",
                                __LINE__);
    return log.m_hr = UninstallQueueFunction(log, FunctionType_Fax, progress, forced);
}

// The print and the fax function are both a queue of the spooler with its node, its driver and its
// port: they go the same way, each with its own fields and log texts.
HRESULT CNetworkDevice::UninstallQueueFunction(QVLogging::CLogFunction& log, FunctionType type,
                                               QVUtils::IProgress* progress, bool forced) {
    const bool print = type == FunctionType_Print;
    // These are references, so the clear() calls below change the record's own fields.
    std::u16string& instanceID = print ? m_sPrinterInstanceID : m_sFaxInstanceID;
    std::u16string& portName = print ? m_sPrinterPortName : m_sFaxPortName;
    HRESULT hr = 0;
    bool restart = false;
    if (IDeviceFunction* function = m_pFunctions[type].get()) {
        // An empty driver name triggers a reinstall attempt so the driver can be removed by name
        // later. InstallPrint and InstallFax return at once while the instance ID is still
        // recorded, and a failed attempt is only logged.
        if (function->GetDriverName().empty()) {
            HRESULT reinstall = print ? InstallPrint(ModelText(m_sModelName), nullptr)
                                      : InstallFax(ModelText(m_sModelName), nullptr);
            if (!Succeeded(reinstall)) {
                if (print) {
                    log.Log(QVLogging::LOG_ERROR, __LINE__,
                            u"Attempt to re-install print because the driver name is missing failed.");
                    log.Log(QVLogging::LOG_ERROR, __LINE__, u"CNetworkDevice::InstallPrint failed with error %d",
                            reinstall);
                } else {
                    log.Log(QVLogging::LOG_ERROR, __LINE__,
                            u"Attempt to re-install fax because the driver name is missing failed.");
                    log.Log(QVLogging::LOG_ERROR, __LINE__, u"CNetworkDevice::InstallFax failed with error %d", reinstall);
                }
            }
        }
        // Print jobs are purged before the queue's node goes away. A failure to purge is only
        // logged and does not stop the removal.
        const std::u16string printer = m_pFunctions[type]->GetFriendlyName();
        if (HRESULT purge = CPrintUtil::DeleteAllPrintJobs(printer.c_str()); purge != 0)
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"CPrintUtil::DeleteAllPrintJobs(%s) failed with error %d", printer,
                    purge);
    } else {
        // A missing function object is an error, but a successful node removal below resets hr to
        // 0.
        hr = DMError_Unexpected;
    }
    if (!instanceID.empty()) {
        HRESULT removed = UninstallService(instanceID, progress);
        // A removed node clears its recorded ID and overrides the missing-function error.
        if (Succeeded(removed)) {
            restart = restart || removed == DMError_RestartNeeded;
            instanceID.clear();
            hr = 0;
        } else if (removed == DMError_Cancelled) {
            hr = removed;
        } else {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"UninstallService(%s) failed", instanceID);
            // A forced removal counts the failed node as done but keeps its ID, so the ID stays in
            // the record.
            hr = forced ? 0 : removed;
        }
    }
    // The driver and the port are removed only when the node step left no error.
    if (hr == 0) {
        if (IDeviceFunction* function = m_pFunctions[type].get()) {
            const std::u16string driver = function->GetDriverName();
            HRESULT removed = CPrintUtil::UninstallPrinterDriver(driver.c_str());
            // A missing driver is only a warning. DMError_AccessDenied is logged as information
            // and counts as done without requesting a restart.
            if (removed == DMError_NotFound) {
                log.Log(QVLogging::LOG_WARNING, __LINE__, u"CPrintUtil::UninstallPrinterDriver(%s) device not found", driver);
            } else if (removed == DMError_RestartNeeded) {
                log.Log(QVLogging::LOG_WARNING, __LINE__, u"CPrintUtil::UninstallPrinterDriver(%s) requires reboot", driver);
                restart = true;
            } else if (removed == DMError_AccessDenied) {
                log.Log(QVLogging::LOG_INFO, __LINE__, u"CPrintUtil::UninstallPrinterDriver(%s) requires reboot", driver);
            } else if (removed != 0) {
                log.Log(QVLogging::LOG_ERROR, __LINE__, u"CPrintUtil::UninstallPrinterDriver(%s) failed with error %d", driver,
                        removed);
                // A failure that is not forced returns at once and skips the port removal and
                // ClearFunction, so the function keeps its names.
                if (!forced) return removed;
            }
        }
        if (!portName.empty()) {
            // The printer's port is always removed through the standard monitor. The fax port uses
            // the local monitor when the install was WSD, which matches how SetFaxParams created
            // it.
            HRESULT deleted = DeletePrinterPort(portName, print ? false : m_bWsdInstall);
            if (deleted != 0) {
                if (print)
                    log.Log(QVLogging::LOG_ERROR, __LINE__, u"DeletePrinterPort(%s) failed with error %d", portName, deleted);
                else
                    log.Log(QVLogging::LOG_ERROR, __LINE__, u"DeleteFaxPort failed");
                if (!forced) hr = deleted;
            }
            // The port name is cleared even when a forced deletion failed.
            portName.clear();
        }
    }
    ClearFunction(type);
    // A restart is reported only when nothing failed. An error code takes precedence.
    return (hr == 0 && restart) ? DMError_RestartNeeded : hr;
}

HRESULT CNetworkDevice::UninstallScan(QVUtils::IProgress* progress, bool forced) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::UninstallScan",
                                __LINE__);
    HRESULT hr = 0;
    if (!m_sScannerInstanceID.empty()) {
        HRESULT removed = UninstallService(m_sScannerInstanceID, progress);
        if (Succeeded(removed)) {
            m_sScannerInstanceID.clear();
            // Keeping the result passes DMError_RestartNeeded through to Uninstall.
            hr = removed;
        } else if (removed == DMError_Cancelled) {
            hr = removed;
        } else {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"UninstallService(%s) failed", m_sScannerInstanceID);
            hr = forced ? 0 : removed;
        }
    }
    // The scan function is cleared even when its node removal failed.
    ClearFunction(FunctionType_Scan);
    return log.m_hr = hr;
}

HRESULT CNetworkDevice::UninstallConfig() {
    // The configuration channel has nothing installed in the system. Only the recorded port number
    // and the function's names are cleared.
    m_sConfigPortNumber.clear();
    ClearFunction(FunctionType_ConfigurationChannel);
    return 0;
}

// ---- device nodes ----

HRESULT CNetworkDevice::InstallService(LPCWSTR deviceName, const GUID* classGuid, const std::u16string& hardwareId,
                                       ParamsCallback params, std::u16string& instanceId, QVUtils::IProgress* progress) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CNetworkDevice::InstallService", __LINE__);
    QVWinApi::ISetupApi* setup = QVWinApi::g_pSetupApi;
    // The progress is split into exactly ten steps, one for each NextStep call: three before the
    // class installer steps, one after each of its six steps, and one at the end.
    QVUtils::CProgressAggregator aggregator(progress, 10);
    // A null class GUID creates a list without a class. The node then gets GUID_NULL, and the
    // class is decided when the driver is selected.
    HDEVINFO set = setup->SetupDiCreateDeviceInfoList(classGuid, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"CreateDeviceInfoList(%s) failed, err=%d", std::u16string(deviceName),
                GetLastError());
        return log.m_hr = DMError_Unexpected;
    }
    HRESULT hr = 0;
    // These flags tell the cleanup after the loop what to undo. created triggers DIF_REMOVE on
    // failure, and driversBuilt triggers destroying the driver list.
    bool created = false, driversBuilt = false, restart = false;
    SP_DEVINFO_DATA node{};
    node.cbSize = sizeof(node);
    // Once a restart is noted, it stays noted. The install parameters are read after each class
    // installer step, because any of them may set the restart flags.
    auto restartNoted = [&] {
        if (restart) return;
        SP_DEVINSTALL_PARAMS_W params{};
        params.cbSize = sizeof(params);
        if (setup->SetupDiGetDeviceInstallParamsW(set, &node, &params) && (params.Flags & kRestartFlags)) restart = true;
    };
    // The do-while(false) block lets each failure break out to the shared cleanup below instead of
    // returning directly.
    do {
        if (!aggregator.NextStep(0)) {
            hr = DMError_Cancelled;
            break;
        }
        // DICD_GENERATE_ID makes Setup generate a unique root-enumerated instance from deviceName,
        // so repeated installs get separate nodes. The model name becomes the node's description.
        if (!setup->SetupDiCreateDeviceInfoW(set, deviceName, classGuid ? classGuid : &GUID_NULL, m_sModelName.c_str(),
                                             nullptr, DICD_GENERATE_ID, &node)) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"CreateDeviceInfo(%s) failed, err=%d", std::u16string(deviceName),
                    GetLastError());
            hr = DMError_Unexpected;
            break;
        }
        created = true;
        // The hardware ID is a REG_MULTI_SZ value: the text, its terminator, and the list
        // terminator. An n-character ID is therefore n + 2 WCHARs.
        std::vector<WCHAR> ids(hardwareId.begin(), hardwareId.end());
        ids.push_back(0);
        ids.push_back(0);
        CONFIGRET cr = setup->CM_Set_DevNode_Registry_PropertyW(node.DevInst, CM_DRP_HARDWAREID, ids.data(),
                                                                static_cast<ULONG>(ids.size() * sizeof(WCHAR)), 0);
        if (cr != CR_SUCCESS) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"SetDevNodeRegistryProperty(CM_DRP_HARDWAREID) failed, err=%d", cr);
            hr = DMError_Unexpected;
            break;
        }
        // The node is registered before the parameter callback runs, so the registry keys the
        // callback creates belong to a persistent node.
        if (!setup->SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &node)) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"CallClassInstaller(DIF_REGISTERDEVICE) failed, err=%d", GetLastError());
            hr = DMError_Unexpected;
            break;
        }
        if (!aggregator.NextStep(0)) {
            hr = DMError_Cancelled;
            break;
        }
        // The callback creates the printer or fax port, or writes the scanner data, through this
        // record's fields. Its error ends the install, and the node is then removed.
        hr = (this->*params)(set, &node);
        if (hr != 0) break;
        SP_DEVINSTALL_PARAMS_W install{};
        install.cbSize = sizeof(install);
        // If the current parameters cannot be read, the flags are set on zeroed parameters instead
        // of on stale data.
        if (!setup->SetupDiGetDeviceInstallParamsW(set, &node, &install)) {
            install = SP_DEVINSTALL_PARAMS_W{};
            install.cbSize = sizeof(install);
        }
        install.Flags |= DI_QUIETINSTALL;
        install.FlagsEx |= kInstallFlagsEx;
        if (!setup->SetupDiSetDeviceInstallParamsW(set, &node, &install)) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"SetDeviceInstallParams failed, err=%d", GetLastError());
            hr = DMError_Unexpected;
            break;
        }
        // The compatible driver list is built from the hardware ID set above.
        // DIF_SELECTBESTCOMPATDRV picks from this list.
        if (!setup->SetupDiBuildDriverInfoList(set, &node, SPDIT_COMPATDRIVER)) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"BuildDriverInfoList failed, err=%d", GetLastError());
            hr = DMError_Unexpected;
            break;
        }
        driversBuilt = true;
        if (!aggregator.NextStep(0)) {
            hr = DMError_Cancelled;
            break;
        }
        // This is the order in which the class installer gets the device installed. Each step
        // depends on the driver chosen in the first one.
        const struct {
            DI_FUNCTION code;
            const WCHAR* name;
        } steps[] = {{DIF_SELECTBESTCOMPATDRV, u"DIF_SELECTBESTCOMPATDRV"},
                     {DIF_ALLOW_INSTALL, u"DIF_ALLOW_INSTALL"},
                     {DIF_INSTALLDEVICEFILES, u"DIF_INSTALLDEVICEFILES"},
                     {DIF_REGISTER_COINSTALLERS, u"DIF_REGISTER_COINSTALLERS"},
                     {DIF_INSTALLINTERFACES, u"DIF_INSTALLINTERFACES"},
                     {DIF_INSTALLDEVICE, u"DIF_INSTALLDEVICE"}};
        for (const auto& step : steps) {
            if (!setup->SetupDiCallClassInstaller(step.code, set, &node)) {
                const DWORD error = GetLastError();
                // ERROR_DI_DO_DEFAULT from DIF_ALLOW_INSTALL means no installer handled the
                // request, so the install goes on.
                if (!(step.code == DIF_ALLOW_INSTALL && error == ERROR_DI_DO_DEFAULT)) {
                    log.Log(QVLogging::LOG_ERROR, __LINE__, u"CallClassInstaller(%s) failed, err=%d", std::u16string(step.name),
                            error);
                    hr = DMError_Unexpected;
                    break;
                }
            }
            // Restart flags are checked after every step, including a tolerated DIF_ALLOW_INSTALL.
            restartNoted();
            if (!aggregator.NextStep(0)) {
                hr = DMError_Cancelled;
                break;
            }
        }
        if (hr != 0) break;
        WCHAR id[MAX_DEVICE_ID_LEN + 1] = {};
        // The buffer has room for the longest device instance ID plus its terminator.
        cr = setup->CM_Get_Device_IDW(node.DevInst, id, MAX_DEVICE_ID_LEN + 1, 0);
        if (cr != CR_SUCCESS) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"GetDeviceID failed, err=%d", cr);
            hr = DMError_Unexpected;
            break;
        }
        // The caller's instance ID is written only after every step succeeded, so on failure its
        // field stays as it was.
        instanceId = id;
    } while (false);
    // The driver list is destroyed only if it was built, and it must be destroyed before the
    // device info list.
    if (driversBuilt && !setup->SetupDiDestroyDriverInfoList(set, &node, SPDIT_COMPATDRIVER))
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DestroyDriverInfoList failed, err=%d", GetLastError());
    // On failure, a node that was created is removed so that no half-installed node remains. A
    // port already created by the callback is not touched here.
    if (hr != 0 && created && !setup->SetupDiCallClassInstaller(DIF_REMOVE, set, &node))
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"CallClassInstaller(DIF_REMOVE) failed, err=%d", GetLastError());
    if (!setup->SetupDiDestroyDeviceInfoList(set))
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DestroyDeviceInfoList failed, err=%d", GetLastError());
    if (hr != 0) return log.m_hr = hr;
    // The tenth progress step. A cancel at this point still returns DMError_Cancelled even though
    // the node is fully installed.
    if (!aggregator.NextStep(0)) return log.m_hr = DMError_Cancelled;
    return log.m_hr = restart ? DMError_RestartNeeded : 0;
}

HRESULT CNetworkDevice::UninstallService(const std::u16string& instanceId, QVUtils::IProgress* progress) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CNetworkDevice::UninstallService", __LINE__);
    CDevNodeManager manager;
    // The node is identified only by its recorded instance ID. CDevNodeManager does the removal
    // and reports the progress.
    return log.m_hr = manager.UninstallDevice(CDevNode(instanceId.c_str()), progress);
}

// ---- node parameters ----

HRESULT CNetworkDevice::SetPrinterParams(HDEVINFO set, PSP_DEVINFO_DATA node) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CNetworkDevice::SetPrinterParams", __LINE__);
    // The port is named after the serial number. CreatePrinterPort sets m_sPrinterPortName only
    // when the port was added or reconfigured.
    HRESULT hr = CreatePrinterPort(m_sSerialNumber, false);
    if (hr != 0) return log.m_hr = hr;
    // DIREG_DEV opens or creates the node's hardware key, where the port name is recorded.
    KeyCloser key{QVWinApi::g_pSetupApi->SetupDiCreateDevRegKeyW(set, node, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr)};
    if (key.key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"CreateDevRegKey failed with error = %d", GetLastError());
        return log.m_hr = DMError_Unexpected;
    }
    if (SetText(key.key, u"PortName", m_sPrinterPortName) != ERROR_SUCCESS) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"g_pRegistryApi->SetValue failed with error = %d", GetLastError());
        return log.m_hr = DMError_Unexpected;
    }
    return log.m_hr = 0;
}

HRESULT CNetworkDevice::SetFaxParams(HDEVINFO set, PSP_DEVINFO_DATA node) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::SetFaxParams",
                                __LINE__);
    // CreatePrinterPort always writes m_sPrinterPortName. The printer's value is saved here and
    // restored below, so the fax port's name ends up only in m_sFaxPortName. For example, serial
    // "S1" keeps "S1" for the printer and gets "S1_FAX" for the fax.
    const std::u16string printerPort = m_sPrinterPortName;
    HRESULT hr = CreatePrinterPort(m_sSerialNumber + u"_FAX", m_bWsdInstall);
    m_sFaxPortName = m_sPrinterPortName;
    m_sPrinterPortName = printerPort;
    // Without its port the fax queue would print nowhere: the install fails, as the printer's does.
    if (hr != 0) {
        // After a failed create, m_sFaxPortName may hold the printer's port name. Clearing it
        // keeps UninstallQueueFunction from deleting the printer's port as the fax port.
        m_sFaxPortName.clear();
        return log.m_hr = hr;
    }
    KeyCloser key{QVWinApi::g_pSetupApi->SetupDiCreateDevRegKeyW(set, node, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr)};
    if (key.key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"CreateDevRegKey failed with error = %d", GetLastError());
        return log.m_hr = DMError_Unexpected;
    }
    if (SetText(key.key, u"PortName", m_sFaxPortName) != ERROR_SUCCESS) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"g_pRegistryApi->SetValue failed with error = %d", GetLastError());
        return log.m_hr = DMError_Unexpected;
    }
    return log.m_hr = 0;
}

HRESULT CNetworkDevice::SetScannerParams(HDEVINFO set, PSP_DEVINFO_DATA node) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CNetworkDevice::SetScannerParams", __LINE__);
    // The scanner driver splits the ID at "\" and reads it whole: fields from the network must not
    // add separators, and the ID is never cut.
    std::u16string networkDeviceId;
    // The fields are checked before any key is created, so unfit data leaves the node's registry
    // untouched.
    if (!BuildNetworkDeviceID(m_sIPAddress, m_sGUID, m_sMAC, networkDeviceId)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"Device data unfit for the NetworkDeviceID refused");
        return log.m_hr = DMError_InvalidArg;
    }
    // DIREG_DRV opens the node's software key. The scanner values go into its "DeviceData" subkey.
    KeyCloser driverKey{
        QVWinApi::g_pSetupApi->SetupDiCreateDevRegKeyW(set, node, DICS_FLAG_GLOBAL, 0, DIREG_DRV, nullptr, nullptr)};
    if (driverKey.key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"CreateDevRegKey failed with error = %d", GetLastError());
        return log.m_hr = DMError_Unexpected;
    }
    KeyCloser dataKey;
    LSTATUS status = QVWinApi::g_pRegistryApi->RegCreateKeyExW(driverKey.key, u"DeviceData", 0, nullptr, 0, KEY_WRITE,
                                                               nullptr, &dataKey.key, nullptr);
    if (status != ERROR_SUCCESS) {
        // A failed create may leave an unusable value, so the key is reset to keep KeyCloser from
        // closing it.
        dataKey.key = nullptr;
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"CreateKey failed with error = %d", status);
        return log.m_hr = DMError_Unexpected;
    }
    // Each value name points to its text. "PortID" holds the IP address text itself.
    const std::pair<const WCHAR*, const std::u16string*> values[] = {{u"NetworkDeviceID", &networkDeviceId},
                                                                     {u"PortID", &m_sIPAddress},
                                                                     {u"MAC", &m_sMAC},
                                                                     {u"GUID", &m_sGUID}};
    for (const auto& [name, text] : values) {
        status = SetText(dataKey.key, name, *text);
        if (status != ERROR_SUCCESS) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"g_pRegistryApi->SetValue(%s, %s) failed with err = %d",
                    std::u16string(name), *text, status);
            return log.m_hr = DMError_Unexpected;
        }
    }
    // "1" matches the "\port:1" field of the NetworkDeviceID.
    status = SetText(dataKey.key, u"PortNumber", u"1");
    if (status != ERROR_SUCCESS) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"g_pRegistryApi->SetValue(%s, %s) failed with err = %d",
                std::u16string(u"PortNumber"), std::u16string(u"1"), status);
        return log.m_hr = DMError_Unexpected;
    }
    return log.m_hr = 0;
}

// ---- printer ports ----

HRESULT CNetworkDevice::CreatePrinterPort(const std::u16string& portName, bool useLocalPortMonitor) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CNetworkDevice::CreatePrinterPort", __LINE__);
    // The constructor receives the inverse of useLocalPortMonitor.
    CPortData port(!useLocalPortMonitor);
    HRESULT hr = port.OpenTransceiveInterface(m_sModelName);
    if (hr != 0) return log.m_hr = hr;
    // A field longer than the record holds is refused, never cut (two devices would share a port).
    hr = port.SetPortData(portName, m_sSerialNumber, m_sModelName);
    if (hr != 0) return log.m_hr = hr;
    DWORD size = 0, needed = 0, status = 0;
    PBYTE input = const_cast<PBYTE>(port.GetCommandInput(size));
    QVWinApi::ISpoolerApi* spooler = QVWinApi::g_pSpoolerApi;
    // The spooler's own result and the monitor's status (status) are separate. Only both
    // succeeding counts as a new port.
    BOOL sent = spooler->XcvDataW(port.GetTransceiveHandle(), u"AddPort", input, size, nullptr, 0, &needed, &status);
    if (sent && status == ERROR_SUCCESS) {
        m_sPrinterPortName = portName;
    } else if (status == ERROR_ALREADY_EXISTS) {
        log.Log(QVLogging::LOG_INFO, __LINE__, u"XcvData \"AddPort\" returned ERROR_ALREADY_EXISTS");
        status = 0;
        sent = spooler->XcvDataW(port.GetTransceiveHandle(), u"ConfigPort", input, size, nullptr, 0, &needed, &status);
        if (sent || status == ERROR_SUCCESS) {
            m_sPrinterPortName = portName;
        } else {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"XcvData \"ConfigPort\" returned = %d", status);
            hr = DMError_Unexpected;
        }
    } else {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"XcvData \"AddPort\" returned = %d", status);
        hr = DMError_Unexpected;
    }
    // The transceive interface is closed on every path after it was opened successfully.
    port.ClosePrinter();
    return log.m_hr = hr;
}

HRESULT CNetworkDevice::DeletePrinterPort(const std::u16string& portName, bool useLocalPortMonitor) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CNetworkDevice::DeletePrinterPort", __LINE__);
    PortDeletionRecord record;
    const BYTE* input = nullptr;
    DWORD size = 0;
    // The local monitor takes the bare name with its terminator. For example, "S1_FAX" is 7
    // WCHARs, or 14 bytes.
    if (useLocalPortMonitor) {
        input = reinterpret_cast<const BYTE*>(portName.c_str());
        size = static_cast<DWORD>((portName.size() + 1) * sizeof(WCHAR));
    } else {
        // The record holds 63 characters and the terminator: a longer name is refused, never cut
        // (the cut name could be another device's port).
        if (CPortData::MakeDeletionRecord(portName, record) != 0) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"Port name longer than %d characters refused",
                    static_cast<int>(kPortRecordFieldChars));
            return log.m_hr = DMError_InvalidArg;
        }
        input = reinterpret_cast<const BYTE*>(&record);
        size = sizeof(record);
    }
    // This check applies to both monitors. A name that is empty or longer than 260 characters
    // never reaches the spooler.
    if (portName.empty() || portName.size() > kMaxXcvPortNameChars) {
        // The deletion record is wiped before every return after it may have been filled.
        std::memset(&record, 0, sizeof(record));
        return log.m_hr = DMError_InvalidArg;
    }
    QVWinApi::ISpoolerApi* spooler = QVWinApi::g_pSpoolerApi;
    // ",XcvPort <name>" opens the monitor's transceive interface for that port. For example, "S1"
    // becomes ",XcvPort S1".
    std::u16string xcvName = u",XcvPort " + portName;
    // Adding or deleting a port through XcvData requires administer access on the server.
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE handle = nullptr;
    if (!spooler->OpenPrinterW(xcvName.data(), &handle, &defaults)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"OpenPrinter for %s failed with err = %d", xcvName, GetLastError());
        std::memset(&record, 0, sizeof(record));
        return log.m_hr = DMError_Unexpected;
    }
    HRESULT hr = 0;
    DWORD needed = 0, status = 0;
    BOOL sent = spooler->XcvDataW(handle, u"DeletePort", const_cast<PBYTE>(input), size, nullptr, 0, &needed, &status);
    if (!sent || status != ERROR_SUCCESS) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"XcvData failed with dwERr = %d, GetLastError = %d", status,
                GetLastError());
        // A busy status counts as done, so the removal goes on. Any other failure returns
        // DMError_Unexpected.
        hr = status == kErrorBusy ? 0 : DMError_Unexpected;
    }
    // Failing to close the handle is only logged and does not change the result.
    if (!spooler->ClosePrinter(handle)) log.Log(QVLogging::LOG_ERROR, __LINE__, u"ClosePrinter failed with %d", GetLastError());
    std::memset(&record, 0, sizeof(record));
    return log.m_hr = hr;
}

HRESULT CNetworkDevice::SetPrinterContainerID(const std::u16string& printerName) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CNetworkDevice::SetPrinterContainerID", __LINE__);
    // A device without a container ID has nothing to apply, so this is success.
    if (m_sContainerID.empty()) return log.m_hr = 0;
    GUID container{};
    // A container ID that is not a GUID text is an error and writes nothing.
    if (!QVUtils::CStringUtils::StringToGuid(m_sContainerID, container)) return log.m_hr = DMError_Unexpected;
    // The parsed GUID is written as printer data of the queue named printerName.
    return log.m_hr = CPrintUtil::SetPrinterDataValue(printerName.c_str(), container);
}

}  // namespace QVDeviceManager

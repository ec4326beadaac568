// What every network device does for WSD: the Function Discovery notification sink that
// associates a device added through PnP-X and waits for its printer queue, and the removal of a
// printer that Windows installed through WSD.
#include "devicemanager/NetworkDevice.h"

#include "devicemanager/DeviceManagerLog.h"
#include "devicemanager/PrintUtil.h"
#include "devicemanager/WsdUtil.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/winapi/KernelApi.h"
#include "foundation/winapi/SpoolerApi.h"

#include <new>

namespace QVDeviceManager {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"NetworkDevice");

}  // namespace

// ---- the notification sink ----

STDMETHODIMP CFunctionDiscoveryNotificationWrapper::OnUpdate(QUERYUPDATEACTION action, FDQUERYCONTEXT,
                                                             IFunctionInstance* instance) {
    // Returns S_OK for every action, a failed install included; a waiter learns the outcome only
    // from the event DoWsdInstall sets, never from this result.
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CFunctionDiscoveryNotificationWrapper::OnUpdate", __LINE__);
    switch (action) {
    case QUA_ADD:
        log.Log(QVLogging::LOG_INFO, __LINE__, u"QUA_ADD");
        // Another device's arrival is none of this device's business: nothing is associated and
        // nothing signalled, so a waiter hears only of its own device.
        if (!IsThisDevice(instance)) {
            log.Log(QVLogging::LOG_INFO, __LINE__, u"Not this device");
            break;
        }
        // DoWsdInstall runs on this callback's thread and can sleep through its whole polling
        // budget before returning, so this notification may stay in the call for up to
        // m_dwWsdReadyPolls times m_dwWsdReadyPollMs.
        if (DoWsdInstall(instance))
            log.Log(QVLogging::LOG_INFO, __LINE__, u"Install completed");
        else
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"Install failed");
        break;
    // Removal and change are only logged: nothing here clears m_sWsdPrinterName,
    // m_sPrinterInstanceID or m_bWsdInstall.
    case QUA_REMOVE: log.Log(QVLogging::LOG_INFO, __LINE__, u"QUA_REMOVE"); break;
    case QUA_CHANGE: log.Log(QVLogging::LOG_INFO, __LINE__, u"QUA_CHANGE"); break;
    }
    return S_OK;
}

STDMETHODIMP CFunctionDiscoveryNotificationWrapper::OnError(HRESULT hr, FDQUERYCONTEXT, LPCWSTR) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CFunctionDiscoveryNotificationWrapper::OnError", __LINE__);
    // The error is only logged and no event is set, so a thread waiting on this device hears
    // nothing of it.
    log.Log(QVLogging::LOG_ERROR, __LINE__, u"****** FD ERROR: 0x%08x\n", static_cast<DWORD>(hr));
    return S_OK;
}

STDMETHODIMP CFunctionDiscoveryNotificationWrapper::OnEvent(DWORD eventId, FDQUERYCONTEXT, LPCWSTR) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CFunctionDiscoveryNotificationWrapper::OnEvent", __LINE__);
    log.Log(QVLogging::LOG_INFO, __LINE__, u"IFunctionDiscovery Event: %d", eventId);
    // Search completion is only noted; it ends no wait and signals no event.
    if (eventId == FD_EVENTID_SEARCHCOMPLETE) log.Log(QVLogging::LOG_INFO, __LINE__, u"Got the FD_EVENTID_SEARCHCOMPLETE event.");
    return S_OK;
}

// A device is recognised by its PnP-X global identity, compared case-insensitively with m_sGUID.
// An empty m_sGUID matches nothing, and a store that cannot be opened or read counts as another
// device.
bool CNetworkDevice::IsThisDevice(IFunctionInstance* instance) {
    if (!instance || m_sGUID.empty()) return false;
    CComPtr<IPropertyStore> store;
    if (FAILED(instance->OpenPropertyStore(STGM_READ, &store)) || !store) return false;
    std::u16string identity;
    return Wsd::ReadText(store, PKEY_PNPX_GlobalIdentity, identity) && Wsd::EqualsNoCase(identity, m_sGUID);
}

bool CNetworkDevice::DoWsdInstall(IFunctionInstance* instance) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::DoWsdInstall",
                                __LINE__);
    QVWinApi::IKernelApi* kernel = QVWinApi::g_pKernelApi;
    // Exactly one event carries the outcome, and only once it is known.
    auto outcome = [&](HANDLE event, bool result) {
        // A null handle is skipped, so when no waiter registered that event the outcome is only
        // returned.
        if (event) kernel->SetEvent(event);
        return result;
    };
    // Only std::bad_alloc is caught, which the u16string work can throw; that path also signals
    // m_hUnknownError.
    try {
        CComPtr<IPNPXAssociation> association;
        if (!instance || FAILED(instance->QueryService(SID_PNPXAssociation, IID_IPNPXAssociation,
                                                       reinterpret_cast<void**>(&association))) ||
            !association) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"FD failed to query association service.");
            return outcome(m_hUnknownError, false);
        }
        // Association happens before the name is read and checked, so a later failure returns
        // false with the device already associated.
        if (FAILED(association->Associate(nullptr))) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"FD failed to associate the device.");
            return outcome(m_hUnknownError, false);
        }
        CComPtr<IPropertyStore> store;
        if (FAILED(instance->OpenPropertyStore(STGM_READ, &store)) || !store) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"FD failed to open the property store.");
            return outcome(m_hUnknownError, false);
        }
        std::u16string name;
        if (!Wsd::ReadText(store, PKEY_Device_FriendlyName, name)) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"FD failed to get PKEY_Device_FriendlyName from the property store.");
            return outcome(m_hUnknownError, false);
        }
        // The name is looked up among the spooler's queues: a name that would reach another print
        // server or a transceive handle is no WSD queue of this computer.
        if (name.rfind(u"\\\\", 0) == 0 || name.rfind(u",", 0) == 0) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"FD friendly name unfit for a queue: %s", name);
            return outcome(m_hUnknownError, false);
        }
        // Stored before polling because IsWsdPrinterReady matches queues against
        // m_sWsdPrinterName, not against a parameter.
        m_sWsdPrinterName = name;
        // The count is checked before each sleep, so m_dwWsdReadyPolls is the number of sleeps.
        // With 10 polls of 500 ms there are 11 readiness checks over about 5 s, and the eleventh
        // failure signals m_hOperationTimedOut.
        for (DWORD waits = 0; !IsWsdPrinterReady(); ++waits) {
            if (waits >= m_dwWsdReadyPolls) {
                log.Log(QVLogging::LOG_ERROR, __LINE__, u"Timed-out Waiting for %s to be ready", m_sWsdPrinterName);
                return outcome(m_hOperationTimedOut, false);
            }
            log.Log(QVLogging::LOG_INFO, __LINE__, u"Waiting for %s to be ready", m_sWsdPrinterName);
            kernel->Sleep(m_dwWsdReadyPollMs);
        }
        // Set only once the queue has been found, so this flag marks a queue the spooler actually
        // lists.
        m_bWsdInstall = true;
        return outcome(m_hOperationSuccess, true);
    } catch (const std::bad_alloc&) {
        return outcome(m_hUnknownError, false);
    }
}

// On success this records m_sPrinterInstanceID, which IsOwnWsdQueue later needs to recognise the
// queue when the device is removed.
bool CNetworkDevice::IsWsdPrinterReady() {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CNetworkDevice::IsWsdPrinterReady", __LINE__);
    // Only a queue the spooler lists as one of the product's WSD queues: another queue of that name
    // (a USB queue, a queue of another make) is not this device's and must never become its own.
    std::u16string id;
    bool found = false;
    for (const Wsd::PrinterEntry& printer : Wsd::EnumPrinters()) {
        // Only the first queue whose name matches decides. A later entry with the same name is
        // never looked at, even if the first one fails the product check.
        if (!Wsd::EqualsNoCase(printer.name, m_sWsdPrinterName)) continue;
        // Both conditions are needed: a product WSD queue that yields an empty instance ID still
        // counts as not ready.
        found = Wsd::IsProductWsdQueue(printer, id) && !id.empty();
        break;
    }
    if (!found) return false;
    m_sPrinterInstanceID = id;
    log.Log(QVLogging::LOG_INFO, __LINE__, u"DeviceInstanceID is %s", m_sPrinterInstanceID);
    return true;
}

// ---- removing a WSD printer ----

bool CNetworkDevice::IsOwnWsdQueue(const std::u16string& printerName, const std::u16string&) {
    // With no instance ID recorded by IsWsdPrinterReady, no queue counts as this device's.
    // Otherwise the queue's PnPData/DeviceInstanceId value must be readable (return 0) and equal
    // it, ignoring case.
    if (m_sPrinterInstanceID.empty()) return false;
    std::u16string id;
    return CPrintUtil::GetPrinterDataValue(printerName.c_str(), u"PnPData", u"DeviceInstanceId", id) == 0 &&
           Wsd::EqualsNoCase(id, m_sPrinterInstanceID);
}

// Jobs on the print function's queue are purged first. The PnP-X association is then deleted by
// global identity, the spooler deletes the queue only if that fails, and the print function is
// cleared last.
HRESULT CNetworkDevice::UninstallWSDPrint(bool forced) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CNetworkDevice::UninstallWSDPrint", __LINE__);
    try {
        if (IDeviceFunction* function = m_pFunctions[FunctionType_Print].get()) {
            const std::u16string printer = function->GetFriendlyName();
            // A failed purge is only logged; the uninstall goes on regardless.
            if (HRESULT purge = CPrintUtil::DeleteAllPrintJobs(printer.c_str()); purge != 0)
                log.Log(QVLogging::LOG_ERROR, __LINE__, u"CPrintUtil::DeleteAllPrintJobs(%s) failed with error %d", printer,
                        purge);
        }
        log.Log(QVLogging::LOG_INFO, __LINE__, u"FD - Deleting the device instance from the Association database");
        HRESULT hr = DMError_Unexpected;
        bool deleted = false;
        {
            Wsd::CComApartment apartment;
            CComPtr<IFunctionDiscovery> discovery;
            CComPtr<IFunctionInstanceCollection> instances;
            DWORD count = 0;
            if (FAILED(Wsd::CreateFunctionDiscovery(discovery)) || !discovery) {
                log.Log(QVLogging::LOG_ERROR, __LINE__, u"FD - Failed to CoCreate an FD instance");
            } else if (FAILED(Wsd::GetPnpInstances(discovery, instances)) || FAILED(instances->GetCount(&count))) {
                log.Log(QVLogging::LOG_ERROR, __LINE__, u"FD - Failed to get InstanceCollection");
            } else {
                bool matched = false;
                // The loop ends at the first identity match even if deleting it fails, so a second
                // instance with the same identity is never tried.
                for (DWORD i = 0; i < count && !matched; ++i) {
                    CComPtr<IFunctionInstance> instance;
                    if (FAILED(instances->Item(i, &instance)) || !instance) {
                        log.Log(QVLogging::LOG_ERROR, __LINE__,
                                u"FD - pFunctionInstanceCollection->Item(i, &pFunctionInstance); failed for i =%d", i);
                        continue;
                    }
                    CComPtr<IPropertyStore> store;
                    if (FAILED(instance->OpenPropertyStore(STGM_READ, &store)) || !store) {
                        log.Log(QVLogging::LOG_ERROR, __LINE__, u"FD - Open Store failed for i = %d", i);
                        continue;
                    }
                    std::u16string identity;
                    if (!Wsd::ReadText(store, PKEY_PNPX_GlobalIdentity, identity)) {
                        log.Log(QVLogging::LOG_ERROR, __LINE__,
                                u"FD - pPropertyStore->GetValue(PKEY_PNPX_FriendlyName, &propVar); failed for i =%d", i);
                        continue;
                    }
                    // An empty m_sGUID skips every instance, which leaves matched false and sends
                    // removal to the spooler fallback.
                    if (m_sGUID.empty() || !Wsd::EqualsNoCase(identity, m_sGUID)) continue;
                    matched = true;
                    CComPtr<IPNPXAssociation> association;
                    if (FAILED(instance->QueryService(SID_PNPXAssociation, IID_IPNPXAssociation,
                                                      reinterpret_cast<void**>(&association))) ||
                        !association) {
                        log.Log(QVLogging::LOG_ERROR, __LINE__, u"FD - pFunctionInstance->QueryService(); failed for i =%d", i);
                    } else if (SUCCEEDED(association->Delete(nullptr))) {
                        log.Log(QVLogging::LOG_INFO, __LINE__, u"FD - Succeeded deleting device");
                        // 0 rather than S_OK is this file's success code, as the fallback and the
                        // forced return also use.
                        hr = 0;
                        deleted = true;
                    } else {
                        log.Log(QVLogging::LOG_ERROR, __LINE__, u"FD - Failed to delete device");
                    }
                }
                if (!matched)
                    log.Log(QVLogging::LOG_ERROR, __LINE__, u"FD - Failed to the IFunctionInstance of the device to delete.");
            }
        }
        // hr is reset here, so DMError_Unexpected from the Function Discovery block never leaves
        // this method. The result is either 0 or DMError_NotFound.
        if (!deleted) {
            // The spooler fallback deletes this device's queue only; with nothing to tell it by,
            // it deletes nothing.
            hr = DMError_NotFound;
            for (const Wsd::PrinterEntry& printer : Wsd::EnumPrinters()) {
                // A queue on a port that is not WSD is skipped before any printer data is read.
                if (!CPrintUtil::IsWSDPrinter(printer.port)) {
                    log.Log(QVLogging::LOG_INFO, __LINE__, u"Its not a WSD Printer, port Name=%s", printer.port);
                    continue;
                }
                log.Log(QVLogging::LOG_INFO, __LINE__, u"Its a WSD Printer, port Name=%s", printer.port);
                std::u16string instanceId;
                // A queue must pass both checks: the product's WSD queue, and a PnPData instance
                // ID equal to the one recorded at install. A product queue belonging to another
                // device is left alone.
                if (!Wsd::IsProductWsdQueue(printer, instanceId) || !IsOwnWsdQueue(printer.name, printer.port)) continue;
                std::u16string name = printer.name;
                // Deleting a printer needs the all-access handle; opening with default rights
                // would make DeletePrinter fail.
                PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
                HANDLE handle = nullptr;
                if (!QVWinApi::g_pSpoolerApi->OpenPrinterW(name.data(), &handle, &defaults)) {
                    log.Log(QVLogging::LOG_ERROR, __LINE__,
                            u"CNetworkDevice::UninstallWSDPrint() - Failed to OpenPrinter() - %08X",
                            static_cast<DWORD>(HRESULT_FROM_WIN32(GetLastError())));
                } else {
                    if (QVWinApi::g_pSpoolerApi->DeletePrinter(handle)) {
                        hr = 0;
                    } else {
                        log.Log(QVLogging::LOG_ERROR, __LINE__,
                                u"CNetworkDevice::UninstallWSDPrint() - Failed to DeletePrinter() - %08X",
                                static_cast<DWORD>(HRESULT_FROM_WIN32(GetLastError())));
                    }
                    // Closed whether or not the delete succeeded, because the handle was opened
                    // either way.
                    QVWinApi::g_pSpoolerApi->ClosePrinter(handle);
                }
                // Only the first own queue is attempted. If its open or delete fails, hr stays
                // DMError_NotFound and no other queue is tried.
                break;
            }
        }
        // Runs on every path that reaches it, whether or not anything was deleted, so the print
        // function is gone even after a failed uninstall.
        ClearFunction(FunctionType_Print);
        // A forced uninstall reports 0 whatever happened. log.m_hr records the value actually
        // returned.
        return log.m_hr = forced ? 0 : hr;
    } catch (const std::bad_alloc&) {
        // An allocation failure before this point skips ClearFunction, so the print function stays
        // in place.
        return log.m_hr = DMError_OutOfMemory;
    }
}

}  // namespace QVDeviceManager

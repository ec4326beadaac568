// The network printers of the product that Windows installed through WSD.
#include "devicemanager/WSDNetworkDevice.h"

#include "devicemanager/DeviceManagerLog.h"
#include "devicemanager/PrintUtil.h"
#include "devicemanager/WsdUtil.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/utils/Progress.h"

#include <functional>
#include <new>
#include <vector>

namespace QVDeviceManager {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"WSDNetworkDevice");

// Visits every PnP instance whose property store opens; the logs name the failing step by index.
void ForEachPnpStore(QVLogging::CLogFunction& log, const std::function<void(DWORD, IPropertyStore*)>& visit) {
    // Needs COM initialised on the calling thread; each caller holds a Wsd::CComApartment around
    // the call. Instances are visited in the collection's order.
    CComPtr<IFunctionDiscovery> discovery;
    if (FAILED(Wsd::CreateFunctionDiscovery(discovery)) || !discovery) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"CoCreateInstance failed for Function discovery");
        return;
    }
    CComPtr<IFunctionInstanceCollection> instances;
    DWORD count = 0;
    // GetPnpInstances fails when no collection came back, so the short-circuit keeps GetCount from
    // running on a null pointer. A count of zero visits nothing.
    if (FAILED(Wsd::GetPnpInstances(discovery, instances)) || FAILED(instances->GetCount(&count))) return;
    log.Log(QVLogging::LOG_INFO, __LINE__, u"FunctionInstanceCollection count = %d", count);
    for (DWORD i = 0; i < count; ++i) {
        CComPtr<IFunctionInstance> instance;
        // A failing item is only logged and skipped; the loop goes on with the next index.
        if (FAILED(instances->Item(i, &instance)) || !instance) {
            log.Log(QVLogging::LOG_ERROR, __LINE__,
                    u"pFunctionInstanceCollection->Item(i, &pFunctionInstance); failed for i =%d", i);
            continue;
        }
        CComPtr<IPropertyStore> store;
        if (FAILED(instance->OpenPropertyStore(STGM_READ, &store)) || !store) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"Open Store failed for i = %d", i);
            continue;
        }
        // The index is passed only so the visitor's log lines can name the instance.
        visit(i, store);
    }
}

}  // namespace

HRESULT CWSDNetworkDevice::Init(LPCWSTR name, QVUtils::IProgress* progress) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CWSDNetworkDevice::Init",
                                __LINE__);
    if (!name || !*name) return log.m_hr = DMError_InvalidArg;
    try {
        // Set before the search, so the device counts as installed even when GetWSDDevice returns
        // DMError_NotFound.
        m_bInstalled = true;
        return log.m_hr = GetWSDDevice(name, progress);
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    }
}

void CWSDNetworkDevice::Reset() {
    const std::u16string printerInstanceId = m_sPrinterInstanceID, printerPort = m_sPrinterPortName;
    // The reference count is saved here and written back atomically after the base reset. Whatever
    // CNetworkDevice::Reset does to m_lRefCount, the count afterwards is the one from before, so
    // resetting state does not change the object's lifetime.
    const LONG references = m_lRefCount;
    CNetworkDevice::Reset();
    InterlockedExchange(&m_lRefCount, references);
    m_sPrinterInstanceID = printerInstanceId;
    m_sPrinterPortName = printerPort;
    // The queue's port and the found flag are cleared. The friendly and driver names survive the
    // reset.
    m_sPortName.clear();
    m_bInstalled = false;
}

bool CWSDNetworkDevice::IsInstalled() {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CWSDNetworkDevice::IsInstalled", __LINE__);
    log.Log(QVLogging::LOG_INFO, __LINE__, u"Device is installed? = %d", m_bInstalled ? 1 : 0);
    return m_bInstalled;
}

HRESULT CWSDNetworkDevice::Install(QVUtils::IProgress*) {
    return m_bInstalled ? DMError_AlreadyInstalled : DMError_FunctionNotFound;
}

HRESULT CWSDNetworkDevice::GetWSDDevice(const std::u16string& serialNumber, QVUtils::IProgress* progress) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CWSDNetworkDevice::GetWSDDevice", __LINE__);
    const std::vector<Wsd::PrinterEntry> printers = Wsd::EnumPrinters();
    // With no printers at all, nothing in the object is touched.
    if (printers.empty()) return log.m_hr = DMError_NotFound;
    // One progress step per spooler printer, counting queues that are not the product's.
    QVUtils::CProgressAggregator aggregator(progress, static_cast<DWORD>(printers.size()));
    for (const Wsd::PrinterEntry& printer : printers) {
        std::u16string instanceId;
        if (Wsd::IsProductWsdQueue(printer, instanceId)) {
            // Every queue starts from nothing: what an earlier queue's device had (functions,
            // address, identity, online state) must not pass for this one's.
            DeleteFunctions();
            m_sSerialNumber.clear();
            m_sGUID.clear();
            m_sContainerID.clear();
            m_sIPAddress.clear();
            m_bOnline = false;
            supportedServiceList.clear();
            m_sDriverName.clear();
            m_sModelName.clear();
            std::u16string text;
            // A non-zero result leaves the driver name empty, as cleared above.
            if (CPrintUtil::GetPrinterDataValue(printer.name.c_str(), u"DsSpooler", u"driverName", text) == 0)
                m_sDriverName = text;
            // Emptied so that the model read starts from nothing rather than from the driver name.
            text.clear();
            if (CPrintUtil::GetPrinterDataValue(printer.name.c_str(), u"PrinterDriverData", u"Model", text) == 0)
                m_sModelName = text;
            m_sFriendlyName = printer.name;
            m_sPortName = printer.port;
            log.Log(QVLogging::LOG_INFO, __LINE__, u"*****Firendly Nmae of the device before init = %s", m_sFriendlyName);
            // Init(node) uses the names set just above. The friendly name is the fallback for
            // finding the GUID, and the driver name goes into every function it creates.
            HRESULT hr = Init(CDevNode(instanceId.c_str()), &aggregator);
            log.Log(QVLogging::LOG_INFO, __LINE__, u"m_sSerialNumber = %s", m_sSerialNumber);
            // The serial number is compared exactly, so case matters. On the first match the
            // search stops, with this queue's state left in the object.
            if (hr == 0 && m_sSerialNumber == serialNumber) {
                m_bInstalled = true;
                return log.m_hr = 0;
            }
            // These two results end the search. Any other failure moves on to the next queue. When
            // no queue matches, the object keeps the fields of the last product queue examined.
            if (hr == DMError_OutOfMemory || hr == DMError_Cancelled) break;
        }
        // A cancel through the progress object also ends with DMError_NotFound.
        if (!aggregator.NextStep(0)) break;
    }
    return log.m_hr = DMError_NotFound;
}

HRESULT CWSDNetworkDevice::Init(const CDevNode& node, QVUtils::IProgress*) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CWSDNetworkDevice::Init(node)", __LINE__);
    try {
        m_bInstalled = true;
        std::u16string part;
        // The device ID part is only checked for presence; its text is not used.
        if (!node.GetDeviceIDPart(part)) return log.m_hr = DMError_InvalidArg;
        // The result is ignored. This call fills the container ID, GUID, serial number, address
        // and online flag, and FindDeviceSupportedService below needs the GUID it sets, so the
        // order of the two calls matters.
        GetWSDSerialNumber(node);
        supportedServiceList = FindDeviceSupportedService(node);
        // When no instance announced service types (none matched the GUID, or none had types), the
        // print function is still assumed.
        if (supportedServiceList.empty()) supportedServiceList.push_back(kWsdPrintDeviceType);
        std::u16string instanceId;
        // Read only to check that the node has an instance ID.
        if (!node.GetInstanceID(instanceId)) return log.m_hr = DMError_InvalidArg;
        // Types other than the two recognised ones are passed over. A type announced by several
        // instances is met once per announcement.
        for (const std::u16string& type : supportedServiceList) {
            if (type == kWsdPrintDeviceType)
                InitFunction(FunctionType_Print, m_sFriendlyName, m_sDriverName, m_sIPAddress);
            else if (type == kWsdScanDeviceType)
                InitFunction(FunctionType_Scan, m_sFriendlyName, m_sDriverName, m_sIPAddress);
        }
        // The configuration channel is added whatever the service types were.
        InitFunction(FunctionType_ConfigurationChannel, m_sFriendlyName, m_sDriverName, m_sIPAddress);
        log.Log(QVLogging::LOG_INFO, __LINE__, u"LoadPrinterInfo succeeded");
        log.Log(QVLogging::LOG_INFO, __LINE__, u"LoadScannerInfo succeeded");
        return log.m_hr = 0;
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    }
}

HRESULT CWSDNetworkDevice::GetWSDSerialNumber(const CDevNode& node) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CWSDNetworkDevice::GetWSDSerialNumber", __LINE__);
    try {
        std::u16string container;
        // The result is ignored; a failed read leaves the container ID empty.
        node.GetEnumValue(u"ContainerID", container);
        m_sContainerID = container;
        log.Log(QVLogging::LOG_INFO, __LINE__, u"CWSDNetworkDevice::GetWSDSerialNumber m_sContainerID = %s", m_sContainerID);
        // Example: a container ID of "{1234}" (6 characters) gives substr(1, 4) = "1234", so the
        // GUID becomes "urn:uuid:1234". Below 3 characters nothing would be left between the first
        // and last characters, so the GUID is looked up by friendly name instead.
        if (m_sContainerID.size() < 3) {
            m_sGUID = GetDeviceGUID(m_sFriendlyName);
            log.Log(QVLogging::LOG_INFO, __LINE__, u"*****Device GUID is:  %s ", m_sGUID);
        } else {
            m_sGUID = u"urn:uuid:" + m_sContainerID.substr(1, m_sContainerID.size() - 2);
            log.Log(QVLogging::LOG_INFO, __LINE__, u"CWSDNetworkDevice::GetWSDSerialNumber m_sGUID = %s", m_sGUID);
        }
        // Keeps COM initialised for both enumerations that run while this function does.
        Wsd::CComApartment apartment;
        bool matched = false;
        ForEachPnpStore(log, [&](DWORD i, IPropertyStore* store) {
            std::u16string identity;
            if (!Wsd::ReadText(store, PKEY_PNPX_GlobalIdentity, identity)) {
                log.Log(QVLogging::LOG_ERROR, __LINE__,
                        u"pPropertyStore->GetValue(PKEY_PNPX_FriendlyName, &propVar); failed for i =%d", i);
                return;
            }
            // The identity is compared with the GUID without regard to case.
            if (!Wsd::EqualsNoCase(identity, m_sGUID)) {
                log.Log(QVLogging::LOG_INFO, __LINE__, u"Did not match the firendly name for m_sGUID i =%d", i);
                return;
            }
            std::u16string serial, address;
            Wsd::ReadText(store, PKEY_PNPX_SerialNumber, serial);
            std::vector<std::u16string> addresses;
            // Only the first announced address is kept.
            if (Wsd::ReadList(store, PKEY_PNPX_IpAddress, addresses) && !addresses.empty()) address = addresses.front();
            // What a device announces is checked as any found device's texts are; a second instance
            // with the same identity but another serial number or address is not this device.
            if (!IsFileNameSafe(serial) || HasControlCharacter(address)) {
                log.Log(QVLogging::LOG_ERROR, __LINE__, u"Instance %d refused: its serial number or address is unfit", i);
                return;
            }
            // Only the first accepted instance sets the fields. Later ones change nothing and are
            // logged only when their serial number or address differs.
            if (matched) {
                if (serial != m_sSerialNumber || address != m_sIPAddress)
                    log.Log(QVLogging::LOG_ERROR, __LINE__, u"Instance %d ignored: another serial number or address", i);
                return;
            }
            matched = true;
            m_bOnline = true;
            log.Log(QVLogging::LOG_INFO, __LINE__, u"Match the GUID for m_sGUID i =%d", i);
            log.Log(QVLogging::LOG_INFO, __LINE__, u"Here is the GlobalIdentity szFinal = %s", identity);
            m_sSerialNumber = serial;
            // An instance that announces no address leaves the earlier address in place.
            // GetWSDDevice empties it before each queue, but a direct Init(node) call does not.
            if (!address.empty()) m_sIPAddress = address;
            log.Log(QVLogging::LOG_INFO, __LINE__, u"Here is the SN = %s", m_sSerialNumber);
        });
        // Returns success even when no instance matched. The serial number and online flag then
        // stay as they were.
        return log.m_hr = 0;
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    }
}

// An empty result means no instance's friendly name matched.
std::u16string CWSDNetworkDevice::GetDeviceGUID(const std::u16string& friendlyName) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CWSDNetworkDevice::GetDeviceGUID", __LINE__);
    std::u16string guid;
    Wsd::CComApartment apartment;
    ForEachPnpStore(log, [&](DWORD i, IPropertyStore* store) {
        std::u16string name;
        if (!Wsd::ReadText(store, PKEY_Device_FriendlyName, name) || !Wsd::EqualsNoCase(name, friendlyName)) {
            log.Log(QVLogging::LOG_INFO, __LINE__, u"Did not match the firendly name = %s for i =%d", friendlyName, i);
            return;
        }
        log.Log(QVLogging::LOG_INFO, __LINE__, u"Here is the Friendly name");
        std::u16string identity;
        Wsd::ReadText(store, PKEY_PNPX_GlobalIdentity, identity);
        // Each matching instance overwrites the result, so the last match wins. A match without a
        // readable identity sets the GUID to empty.
        guid = identity;
        log.Log(QVLogging::LOG_INFO, __LINE__, u"Here is the GUID");
    });
    return guid;
}

// The node is not used; instances are matched by the m_sGUID that GetWSDSerialNumber has set.
std::list<std::u16string> CWSDNetworkDevice::FindDeviceSupportedService(const CDevNode&) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CWSDNetworkDevice::FindDeviceSupportedService", __LINE__);
    std::list<std::u16string> services;
    Wsd::CComApartment apartment;
    ForEachPnpStore(log, [&](DWORD, IPropertyStore* store) {
        std::u16string identity;
        if (!Wsd::ReadText(store, PKEY_PNPX_GlobalIdentity, identity) || !Wsd::EqualsNoCase(identity, m_sGUID)) return;
        // Any instance carrying the GUID marks the device online, even one that announces no
        // types.
        m_bOnline = true;
        log.Log(QVLogging::LOG_INFO, __LINE__, u"****Here is the GlobalIdentity szFinal = %s", identity);
        std::vector<std::u16string> types;
        Wsd::ReadList(store, PKEY_PNPX_Types, types);
        log.Log(QVLogging::LOG_INFO, __LINE__, u"Going to fill supportedServiceList %d ", static_cast<INT>(types.size()));
        for (const std::u16string& type : types) {
            log.Log(QVLogging::LOG_INFO, __LINE__, u"supportedServiceList %d = %s", static_cast<INT>(services.size()), type);
            // The types of every matching instance are appended in order, without removing
            // duplicates.
            services.push_back(type);
        }
    });
    return services;
}

bool CWSDNetworkDevice::IsOwnWsdQueue(const std::u16string& printerName, const std::u16string& portName) {
    // The queue's own port is compared without regard to case. An empty port never matches here
    // and leaves the decision to the base class.
    if (!m_sPortName.empty() && Wsd::EqualsNoCase(portName, m_sPortName)) return true;
    return CNetworkDevice::IsOwnWsdQueue(printerName, portName);
}

HRESULT CWSDNetworkDevice::Uninstall(QVUtils::IProgress* progress, bool forced) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CWSDNetworkDevice::Uninstall",
                                __LINE__);
    try {
        if (!m_bInstalled) return log.m_hr = DMError_NoFunctions;
        if (progress && !progress->ReportMessage(6)) return log.m_hr = DMError_Cancelled;
        // Example: print and scan both present gives 2 steps. With neither present the aggregator
        // still gets 1 step and the loop does nothing.
        DWORD count = (SupportsFunction(FunctionType_Print) ? 1 : 0) + (SupportsFunction(FunctionType_Scan) ? 1 : 0);
        bool restart = false;
        QVUtils::CProgressAggregator aggregator(progress, count ? count : 1);
        // Print is handled before scan.
        for (FunctionType type : {FunctionType_Print, FunctionType_Scan}) {
            if (!SupportsFunction(type)) continue;
            HRESULT hr = 0;
            if (type == FunctionType_Print)
                hr = UninstallWSDPrint(forced);
            else
                ClearFunction(FunctionType_Scan);
            // A restart request is remembered and does not stop the scan function from being
            // cleared.
            if (hr == DMError_RestartNeeded) {
                restart = true;
                hr = 0;
            }
            // Any other failure returns at once, leaving the scan function in place.
            if (hr != 0) return log.m_hr = hr;
            if (!aggregator.NextStep(0)) return log.m_hr = DMError_Cancelled;
        }
        return log.m_hr = restart ? DMError_RestartNeeded : 0;
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    }
}

}  // namespace QVDeviceManager

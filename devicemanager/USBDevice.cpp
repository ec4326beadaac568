// A device attached by USB, built from its composite device node and the nodes below it.
#include "devicemanager/USBDevice.h"

#include "devicemanager/DeviceManagerLog.h"
#include "devicemanager/PrintUtil.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/utils/SxSConfig.h"
#include "foundation/winapi/SetupApi.h"

#include <cstring>
#include <new>

namespace QVDeviceManager {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"USBDevice");

constexpr GUID kPrinterClass = {0x4D36E979, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
constexpr GUID kImageClass = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
constexpr GUID kUsbClass = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
constexpr GUID kDiskDriveClass = {0x4D36E967, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// The imaging interface path is looked up with the same GUID value as the image class.
constexpr GUID kImagingInterface = kImageClass;
constexpr GUID kUsbPrintInterface = {0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// Folds only ASCII A to Z. For example u'Q' (0x51) becomes u'q' (0x71), while any other character
// must match exactly.
char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

std::u16string Folded(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) c = Fold(c);
    return out;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) { return Folded(a) == Folded(b); }

// Folding keeps the length, so the returned index is also valid in the unfolded text.
size_t FindNoCase(std::u16string_view text, std::u16string_view part, size_t from = 0) {
    return Folded(text).find(Folded(part), from);
}

// The parent's USB printing interface path; empty without cache, parent or interface.
std::u16string ParentPrintPath(const CDevNode& node) {
    std::u16string path;
    CDevNode parent;
    if (node.GetParent(parent)) parent.GetDevicePath(kUsbPrintInterface, path);
    return path;
}

// Gives an empty string when the value cannot be read; the callers treat empty as missing.
std::u16string DriverValue(const CDevNode& node, LPCWSTR name) {
    std::u16string value;
    node.GetDriverValue(name, value);
    return value;
}

}  // namespace

bool CUSBDevice::IsInstalled() { return m_devNode.Exists(); }

// A node that reports a problem still counts as online, unless the problem is that it is disabled,
// not present or a phantom.
bool CUSBDevice::IsOnline() {
    if (!IsInstalled()) return false;
    ULONG status = 0, problem = 0;
    if (QVWinApi::g_pSetupApi->CM_Get_DevNode_Status(&status, &problem, m_devNode.GetHandle(), 0) != CR_SUCCESS)
        return false;
    if (!(status & DN_HAS_PROBLEM)) return true;
    return problem != CM_PROB_DISABLED && problem != CM_PROB_DEVICE_NOT_THERE && problem != CM_PROB_PHANTOM;
}

HRESULT CUSBDevice::Install(QVUtils::IProgress*) {
    // Nothing is installed here: a present node reports DMError_AlreadyInstalled, otherwise
    // DMError_FunctionNotFound.
    return IsInstalled() ? DMError_AlreadyInstalled : DMError_FunctionNotFound;
}

HRESULT CUSBDevice::Init(LPCWSTR name, QVUtils::IProgress* progress) {
    if (!name || !*name) return DMError_InvalidArg;
    try {
        // Progress is split into three steps: enumerating the USB nodes, searching them, and the
        // Init of the node that was found.
        QVUtils::CProgressAggregator aggregator(progress, 3);
        std::u16string wanted(name);
        CDevNodeManager manager;
        // A USB printer port ("USB001", case respected): the device is the port node's grandparent.
        if (wanted.size() == 6 && wanted.compare(0, 3, u"USB") == 0) {
            DevNodeList ports;
            HRESULT hr = manager.GetDevices(nullptr, u"USBPRINT", &ports, nullptr);
            if (FAILED(hr)) return hr;
            // With no USBPRINT nodes at all, the port-like name itself is sought as an instance
            // part below, and no port mapping is tried.
            if (!ports.empty()) {
                bool found = false;
                for (const CDevNode& port : ports) {
                    std::u16string portName, serial;
                    CDevNode parent, grandparent;
                    if (!port.GetPortName(portName) || !EqualNoCase(portName, wanted)) continue;
                    // The grandparent's instance part replaces the port name as the value sought;
                    // a port whose ancestors cannot be read is skipped.
                    if (port.GetParent(parent) && parent.GetParent(grandparent) && grandparent.GetInstancePart(serial)) {
                        wanted = serial;
                        found = true;
                        break;
                    }
                }
                if (!found) return DMError_NotFound;
            }
        }
        DevNodeList nodes;
        HRESULT hr = manager.GetDevices(nullptr, u"USB", &nodes, &aggregator);
        if (FAILED(hr)) return hr;
        if (!aggregator.NextStep(0)) return DMError_Cancelled;
        CDevNode taken;
        bool found = false;
        {
            // Uses at least one step, so an empty list still gets a valid split.
            QVUtils::CProgressAggregator steps(&aggregator, nodes.empty() ? 1 : DWORD(nodes.size()));
            for (const CDevNode& node : nodes) {
                if (!steps.NextStep(0)) return DMError_Cancelled;
                std::u16string part;
                // The first node whose instance part matches, letter case ignored, is taken; any
                // later match is ignored.
                if (node.GetInstancePart(part) && EqualNoCase(part, wanted)) {
                    taken = node;
                    found = true;
                    break;
                }
            }
        }
        if (!aggregator.NextStep(0)) return DMError_Cancelled;
        if (!found) return DMError_NotFound;
        hr = Init(taken, &aggregator);
        if (SUCCEEDED(hr) && !aggregator.NextStep(0)) return DMError_Cancelled;
        return hr;
    } catch (const std::bad_alloc&) {
        return DMError_OutOfMemory;
    }
}

// Accepts only a composite USB device node. Example: "USB\VID_1234&PID_5678" passes, while a
// device ID without "&PID_" or a node with a hub compatible ID gets DMError_InvalidArg.
HRESULT CUSBDevice::Init(const CDevNode& node, QVUtils::IProgress* progress) {
    try {
        std::u16string deviceId;
        if (!node.GetDeviceIDPart(deviceId)) return DMError_InvalidArg;
        if (deviceId.size() < 8 || !EqualNoCase(std::u16string_view(deviceId).substr(0, 8), u"USB\\VID_"))
            return DMError_InvalidArg;
        // The PID marker is sought only after the 8-character prefix, and the interface marker
        // only after the PID.
        size_t pid = FindNoCase(deviceId, u"&PID_", 8);
        if (pid == std::u16string::npos) return DMError_InvalidArg;
        if (FindNoCase(deviceId, u"&MI_", pid) != std::u16string::npos) return DMError_InvalidArg;  // an interface
        const std::u16string usbId = QVUtils::CSxSConfig::GetUSBID();
        // An empty configured USB ID accepts any model; otherwise that ID must occur somewhere in
        // the device ID, letter case ignored.
        if (!usbId.empty() && FindNoCase(deviceId, usbId) == std::u16string::npos) return DMError_WrongModel;
        std::list<std::u16string> compatible;
        if (node.GetRegistryPropertyList(CM_DRP_COMPATIBLEIDS, compatible))
            for (const auto& id : compatible)
                if (EqualNoCase(id, u"USB\\Class_09") || EqualNoCase(id, u"USB\\HubClass")) return DMError_InvalidArg;
        std::u16string serial, instanceId;
        if (!node.GetInstancePart(serial) || !node.GetInstanceID(instanceId)) return DMError_InvalidArg;
        // The members are set only after every check has passed, so a rejected node leaves the
        // object as it was.
        m_sSerialNumber = serial;
        m_sDevNodeInstanceID = instanceId;
        m_devNode = node;
        return Refresh(progress);
    } catch (const std::bad_alloc&) {
        return DMError_OutOfMemory;
    }
}

HRESULT CUSBDevice::Refresh(QVUtils::IProgress* progress) {
    try {
        // Two steps: collecting the child nodes, then scanning them.
        QVUtils::CProgressAggregator aggregator(progress, 2);
        // The cancel answer is honoured only after the ContainerID has been refreshed.
        const bool goOn = aggregator.ReportMessage(4);
        std::u16string container;
        // A missing ContainerID clears the stored one instead of keeping the old value.
        if (m_devNode.GetEnumValue(u"ContainerID", container)) m_sContainerID = container;
        else m_sContainerID.clear();
        if (!goOn) return DMError_Cancelled;
        // The composite node itself starts the list, so its config flags, driver and class are
        // checked like those of its children.
        DevNodeList nodes{m_devNode};
        CDevNodeManager manager;
        HRESULT hr = manager.GetDeviceChildren(m_devNode, &nodes, nullptr);
        if (FAILED(hr)) return hr;
        if (!aggregator.NextStep(0)) return DMError_Cancelled;
        // Functions and problem flags are reset before the scan, because ScanDevNode only sets a
        // function while it is absent.
        DeleteFunctions();
        m_bInstallProblem = false;
        m_bMissingDriver = false;
        m_badDevNodeInstanceIDs.clear();
        {
            QVUtils::CProgressAggregator steps(&aggregator, DWORD(nodes.size()));
            for (const CDevNode& node : nodes) {
                std::u16string id;
                node.GetInstanceID(id);
                DWORD flags = 0;
                // Config flags of 0, or only the finish-install action, count as healthy. Flags
                // that cannot be read, or any other bit, mark the node as bad. A healthy node
                // without a DriverDesc is counted as missing its driver. Either way every node is
                // still scanned.
                if (!node.GetRegistryPropertyDword(CM_DRP_CONFIGFLAGS, flags) ||
                    (flags != 0 && flags != CONFIGFLAG_FINISHINSTALL_ACTION)) {
                    m_bInstallProblem = true;
                    m_badDevNodeInstanceIDs.push_back(id);
                } else if (DriverValue(node, u"DriverDesc").empty()) {
                    m_bInstallProblem = true;
                    m_bMissingDriver = true;
                    m_badDevNodeInstanceIDs.push_back(id);
                }
                ScanDevNode(node);
                if (!steps.NextStep(0)) return DMError_Cancelled;
            }
        }
        if (!aggregator.NextStep(0)) return DMError_Cancelled;
        // The print node's ModelName driver value wins. Otherwise the driver name comes from the
        // first supported function, in this fixed order, that has one.
        if (!m_sDriverModelName.empty()) {
            m_sModelName = m_sDriverModelName;
        } else {
            for (FunctionType type : {FunctionType(1), FunctionType(6), FunctionType(5), FunctionType(2),
                                      FunctionType(3), FunctionType(4)}) {
                if (SupportsFunction(type) && !m_pFunctions[type]->GetDriverName().empty()) {
                    m_sModelName = m_pFunctions[type]->GetDriverName();
                    break;
                }
            }
        }
        return S_OK;
    } catch (const std::bad_alloc&) {
        return DMError_OutOfMemory;
    }
}

// For each kind, the first qualifying node in list order defines the function. Every branch checks
// SupportsFunction, so later nodes of the same kind are ignored. A node whose class cannot be read
// adds nothing.
void CUSBDevice::ScanDevNode(const CDevNode& node) {
    GUID cls{};
    if (!node.GetClassGuid(cls)) return;
    DWORD value = 0;
    std::u16string id;
    node.GetInstanceID(id);
    // A printer-class node is examined while print or fax is still free. Its queue is the spooler
    // printer tied to its instance ID; the lookup's result is ignored, so the queue stays empty
    // when none is found.
    if (SameGuid(cls, kPrinterClass) && (!SupportsFunction(FunctionType_Print) || !SupportsFunction(FunctionType_Fax))) {
        std::u16string queue;
        CPrintUtil::FindPrinterName(id.c_str(), queue);
        const std::u16string driver = DriverValue(node, u"DriverDesc");
        const bool read = node.GetDeviceParameter(u"Fax", value);
        // Fax=1 makes the node the fax function. Fax=0, or no readable Fax parameter, makes it the
        // print function. Any other value leaves the node unused.
        if (read && value == 1) {
            if (!SupportsFunction(FunctionType_Fax))
                SetFunction(FunctionType_Fax, queue.c_str(), driver.c_str(), ParentPrintPath(node).c_str());
        } else if (!read || value == 0) {
            if (!SupportsFunction(FunctionType_Print)) {
                const std::u16string address = ParentPrintPath(node);
                std::u16string model;
                // Only the first print node's ModelName is kept, and only if it can be read.
                if (m_sDriverModelName.empty() && node.GetDriverValue(u"ModelName", model)) m_sDriverModelName = model;
                SetFunction(FunctionType_Print, queue.c_str(), driver.c_str(), address.c_str());
            }
        }
    } else if (SameGuid(cls, kImageClass) && !SupportsFunction(FunctionType_Scan)) {
        std::u16string path;
        node.GetDevicePath(kImagingInterface, path);
        // The scan function's name comes from the driver's FriendlyName value, and its address is
        // the imaging interface path.
        SetFunction(FunctionType_Scan, DriverValue(node, u"FriendlyName").c_str(), DriverValue(node, u"DriverDesc").c_str(),
                    path.c_str());
    } else if (SameGuid(cls, kUsbClass) && node.GetDeviceParameter(u"REST", value) && value == 1 &&
               !SupportsFunction(FunctionType_ConfigurationChannel)) {
        // Example: CreateFileName "abc" gives the name "REST(abc)"; without that value the name
        // stays empty. A USB node that fails this branch is still tested for FaxStub below.
        std::u16string file, path, name;
        if (node.GetDriverValue(u"CreateFileName", file)) name = u"REST(" + file + u")";
        node.GetDevicePath(kImagingInterface, path);
        SetFunction(FunctionType_ConfigurationChannel, name.c_str(), DriverValue(node, u"DriverDesc").c_str(), path.c_str());
    } else if (SameGuid(cls, kUsbClass) && node.GetDeviceParameter(u"FaxStub", value) && value == 1 &&
               !SupportsFunction(FunctionType_Fax)) {
        // A fax stub has the fixed name "FaxStub" and the parent's USB printing interface path as
        // its address.
        SetFunction(FunctionType_Fax, u"FaxStub", DriverValue(node, u"DriverDesc").c_str(), ParentPrintPath(node).c_str());
    } else if (SameGuid(cls, kDiskDriveClass) && !SupportsFunction(FunctionType_Storage)) {
        std::u16string name, drive;
        // For storage, the address is the drive letter; the name and the drive stay empty if they
        // cannot be read.
        node.GetRegistryProperty(CM_DRP_FRIENDLYNAME, name);
        node.GetDriveLetter(drive);
        SetFunction(FunctionType_Storage, name.c_str(), DriverValue(node, u"DriverDesc").c_str(), drive.c_str());
    }
}

HRESULT CUSBDevice::Uninstall(QVUtils::IProgress* progress) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CUSBDevice::Uninstall",
                                __LINE__);
    // A device whose node no longer exists reports DMError_NoFunctions, and no queue or driver is
    // touched.
    if (!IsInstalled()) return DMError_NoFunctions;
    try {
        QVUtils::CProgressAggregator aggregator(progress, 1);
        if (!aggregator.ReportMessage(6)) return DMError_Cancelled;
        IDeviceFunction* print = SupportsFunction(FunctionType_Print) ? m_pFunctions[FunctionType_Print].get() : nullptr;
        if (print) {
            // A purge failure is only logged and does not stop the uninstall; the print queue is
            // purged before any device node is removed.
            HRESULT hr = CPrintUtil::DeleteAllPrintJobs(print->GetFriendlyName().c_str());
            if (FAILED(hr))
                log.Log(QVLogging::LOG_ERROR, __LINE__, u"CPrintUtil::DeleteAllPrintJobs(%s) failed with error %d",
                        print->GetFriendlyName().c_str(), hr);
        }
        // Both passes run: the composite's tree, then every node of its container. A failure of
        // either ends the operation (the composite's first); a restart asked by either is kept.
        std::u16string container;
        // The ContainerID is read before the composite node is uninstalled. Without one, the
        // container pass is skipped and counts as S_OK.
        const bool hasContainer = m_devNode.GetEnumValue(u"ContainerID", container);
        CDevNodeManager manager;
        const HRESULT nodeResult = manager.UninstallDevice(m_devNode, progress);
        const HRESULT containerResult =
            hasContainer ? manager.UninstallDeviceContainerNodes(container.c_str(), nullptr) : S_OK;
        bool restart = false;
        // The warning is logged once, even when both passes ask for a restart.
        for (HRESULT hr : {nodeResult, containerResult}) {
            if (hr == DMError_RestartNeeded) {
                if (!restart)
                    log.Log(QVLogging::LOG_WARNING, __LINE__, u"Deleting devnode for %s requires reboot",
                            m_sSerialNumber.c_str());
                restart = true;
            }
        }
        for (HRESULT hr : {nodeResult, containerResult})
            if (FAILED(hr) && hr != DMError_RestartNeeded) return hr;
        if (print) {
            // The print driver is removed only after both node passes have succeeded or asked for
            // a restart. A failure here is only logged, while a restart request carries into the
            // final result.
            HRESULT hr = CPrintUtil::UninstallPrinterDriver(print->GetDriverName().c_str());
            if (hr == DMError_RestartNeeded) {
                log.Log(QVLogging::LOG_WARNING, __LINE__, u"CPrintUtil::UninstallPrinterDriver(%s) requires reboot",
                        print->GetDriverName().c_str());
                restart = true;
            } else if (FAILED(hr)) {
                log.Log(QVLogging::LOG_ERROR, __LINE__, u"CPrintUtil::UninstallPrinterDriver(%s) failed with error %d",
                        print->GetDriverName().c_str(), hr);
            }
        }
        if (SupportsFunction(FunctionType_Fax)) {
            IDeviceFunction* fax = m_pFunctions[FunctionType_Fax].get();
            // The fax queue is purged, and its driver removed, even when the print function took
            // the same steps.
            HRESULT hr = CPrintUtil::DeleteAllPrintJobs(fax->GetFriendlyName().c_str());
            if (FAILED(hr))
                log.Log(QVLogging::LOG_ERROR, __LINE__, u"CPrintUtil::DeleteAllPrintJobs(%s) failed with error %d",
                        fax->GetFriendlyName().c_str(), hr);
            hr = CPrintUtil::UninstallPrinterDriver(fax->GetDriverName().c_str());
            if (hr == DMError_RestartNeeded) {
                log.Log(QVLogging::LOG_WARNING, __LINE__, u"CPrintUtil::UninstallPrinterDriver(%s) requires reboot",
                        fax->GetDriverName().c_str());
                // A restart needed by the fax driver is returned at once. A plain failure is only
                // logged.
                return DMError_RestartNeeded;
            }
            if (FAILED(hr))
                log.Log(QVLogging::LOG_ERROR, __LINE__, u"CPrintUtil::UninstallPrinterDriver(%s) failed with error %d",
                        fax->GetDriverName().c_str(), hr);
        }
        // Reports a restart if any node pass or the print driver removal asked for one.
        return restart ? DMError_RestartNeeded : S_OK;
    } catch (const std::bad_alloc&) {
        return DMError_OutOfMemory;
    }
}

}  // namespace QVDeviceManager

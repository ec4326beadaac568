// Listing device nodes, collecting descendants and removing nodes.
#include "devicemanager/DevNode.h"

#include "devicemanager/DeviceManagerErrors.h"
#include "devicemanager/DeviceManagerLog.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/winapi/SetupApi.h"

#include <algorithm>
#include <new>

namespace QVDeviceManager {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"DevNodeManager");

// A linear search comparing handles through CDevNode::operator==, so each check costs the length
// of the list.
bool Listed(const DevNodeList& list, const CDevNode& node) {
    return std::find(list.begin(), list.end(), node) != list.end();
}

}  // namespace

// Translates a Win32 error into a DMError code; any value not listed becomes DMError_Unexpected.
HRESULT CDevNodeManager::MapWin32Error(DWORD error) {
    switch (error) {
    case 5: return DMError_AccessDenied;
    case 8:
    case 14: return DMError_OutOfMemory;
    case 20:
    case 15299: return DMError_NotFound;
    case 55: return DMError_NoFunctions;
    case 87: return DMError_InvalidArg;
    default: return DMError_Unexpected;
    }
}

// Nodes are appended after what the list already holds, with no duplicate check. Without a class
// GUID, DIGCF_ALLCLASSES is added. DIGCF_PRESENT is never set, so absent devices are listed as
// well.
HRESULT CDevNodeManager::GetDevices(const GUID* classGuid, LPCWSTR enumerator, DevNodeList* list,
                                    QVUtils::IProgress* progress) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CDevNodeManager::GetDevices",
                                __LINE__);
    if (!list) return DMError_InvalidArg;
    QVWinApi::ISetupApi* setup = QVWinApi::g_pSetupApi;
    HDEVINFO set = INVALID_HANDLE_VALUE;
    try {
        QVUtils::CProgressAggregator aggregator(progress, 1);
        set = setup->SetupDiGetClassDevsW(classGuid, enumerator, nullptr,
                                          DIGCF_PROFILE | (classGuid ? 0 : DIGCF_ALLCLASSES));
        if (set == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"GetClassDevs failed, err=%d", error);
            return MapWin32Error(error);
        }
        HRESULT hr = S_OK;
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof(data);
        for (DWORD index = 0; setup->SetupDiEnumDeviceInfo(set, index, &data); ++index) {
            // A false return from the progress means cancel. The nodes appended so far stay in the
            // list, and DMError_Cancelled is returned once the set has been destroyed.
            if (!aggregator.ReportMessage(0)) {
                hr = DMError_Cancelled;
                break;
            }
            list->push_back(CDevNode(data.DevInst));
        }
        if (SUCCEEDED(hr) && !aggregator.NextStep(0)) hr = DMError_Cancelled;
        if (!setup->SetupDiDestroyDeviceInfoList(set))
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"DestroyDeviceInfoList failed, err=%d", GetLastError());
        return hr;
    } catch (const std::bad_alloc&) {
        if (set != INVALID_HANDLE_VALUE) setup->SetupDiDestroyDeviceInfoList(set);
        return DMError_OutOfMemory;
    } catch (...) {
        if (set != INVALID_HANDLE_VALUE) setup->SetupDiDestroyDeviceInfoList(set);
        return DMError_Internal;
    }
}

// Appends the descendants of `node` in depth-first pre-order. A node already in the list, and the
// node the walk started from, are never appended again, so the walk ends on any snapshot.
HRESULT CDevNodeManager::CollectChildren(DEVINST root, const CDevNode& node, DevNodeList& list,
                                         QVUtils::IProgress* progress) {
    // Three steps are declared: one after the first child is found, one after its subtree, and one
    // per sibling subtree after that. Nested calls report into this aggregator.
    QVUtils::CProgressAggregator aggregator(progress, 3);
    CDevNode child;
    // A node with no children, or one missing from the snapshot, ends the branch with success.
    if (!node.GetFirstChild(child)) return S_OK;
    if (!aggregator.NextStep(0)) return DMError_Cancelled;
    auto take = [&](const CDevNode& next) -> HRESULT {
        // The root check keeps the start node out, even though UninstallDevice already places it
        // at the head of the list. The Listed check stops a cycle in the snapshot from recursing
        // forever.
        if (next.GetHandle() == root || Listed(list, next)) return S_OK;
        list.push_back(next);
        return CollectChildren(root, next, list, &aggregator);
    };
    HRESULT hr = take(child);
    if (FAILED(hr)) return hr;
    if (!aggregator.NextStep(0)) return DMError_Cancelled;
    CDevNode sibling;
    // Advances child to each sibling it takes, so every call asks the cache for the one after the
    // last sibling appended.
    while (child.GetNextSibling(sibling)) {
        // A sibling already listed means the sibling chain came round again.
        if (sibling.GetHandle() == root || Listed(list, sibling)) break;
        hr = take(sibling);
        if (FAILED(hr)) return hr;
        if (!aggregator.NextStep(0)) return DMError_Cancelled;
        child = sibling;
    }
    return S_OK;
}

// A node that does not exist is rejected as InvalidArg. Descendants are appended after whatever
// the list already holds.
HRESULT CDevNodeManager::GetDeviceChildren(const CDevNode& node, DevNodeList* list, QVUtils::IProgress* progress) {
    if (!list || !node.Exists()) return DMError_InvalidArg;
    return CollectChildren(node.GetHandle(), node, *list, progress);
}

HRESULT CDevNodeManager::UninstallDevice(const CDevNode& node, QVUtils::IProgress* progress) {
    try {
        QVUtils::CProgressAggregator aggregator(progress, 2);
        // The list holds the start node first and its descendants after it in pre-order.
        // RemoveDevNodes walks it backwards, so children go before their parents and the start
        // node goes last. Example: list A, B, C, with C a child of B, is removed as C, B, A.
        DevNodeList list{node};
        HRESULT hr = GetDeviceChildren(node, &list, &aggregator);
        if (FAILED(hr)) return hr;
        if (!aggregator.NextStep(0)) return DMError_Cancelled;
        hr = RemoveDevNodes(list, &aggregator);
        // Cancellation replaces only success or restart-needed; any other failure from the removal
        // is returned as it is.
        if ((hr == S_OK || hr == DMError_RestartNeeded) && !aggregator.NextStep(0)) return DMError_Cancelled;
        return hr;
    } catch (const std::bad_alloc&) {
        return DMError_OutOfMemory;
    } catch (...) {
        return DMError_Internal;
    }
}

HRESULT CDevNodeManager::UninstallDeviceContainerNodes(LPCWSTR containerId, QVUtils::IProgress* progress) {
    try {
        QVUtils::CProgressAggregator aggregator(progress, 1);
        QVWinApi::ISetupApi* setup = QVWinApi::g_pSetupApi;
        // All classes, with absent nodes included, since DIGCF_PRESENT is not set.
        HDEVINFO set = setup->SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
        if (set == INVALID_HANDLE_VALUE) return S_OK;
        // A null ID becomes empty text, which then matches only nodes whose ContainerID value
        // reads as empty.
        const std::u16string wanted = containerId ? containerId : u"";
        DevNodeList list;
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof(data);
        for (DWORD index = 0; setup->SetupDiEnumDeviceInfo(set, index, &data); ++index) {
            // On cancel the enumeration stops, but the nodes collected so far are still passed on
            // for removal.
            if (!aggregator.ReportMessage(0)) break;
            CDevNode node(data.DevInst);
            std::u16string container;
            if (node.GetEnumValue(u"ContainerID", container) && container == wanted) list.push_back(node);
        }
        setup->SetupDiDestroyDeviceInfoList(set);
        HRESULT hr = RemoveDevNodes(list, &aggregator);
        if ((hr == S_OK || hr == DMError_RestartNeeded) && !aggregator.NextStep(0)) return DMError_Cancelled;
        return hr;
    } catch (...) {
        return DMError_Internal;
    }
}

// An empty list succeeds without touching the progress. Nodes are removed from the back of the
// list. A restart-needed from any node is remembered and returned at the end. A hard failure or a
// cancel returns at once, and the nodes earlier in the list stay in place.
HRESULT CDevNodeManager::RemoveDevNodes(const DevNodeList& list, QVUtils::IProgress* progress) {
    if (list.empty()) return S_OK;
    QVUtils::CProgressAggregator aggregator(progress, DWORD(list.size()));
    bool restart = false;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        HRESULT hr = RemoveDevNode(*it);
        if (hr == DMError_RestartNeeded) restart = true;
        else if (FAILED(hr)) return hr;
        if (!aggregator.NextStep(0)) return DMError_Cancelled;
    }
    return restart ? DMError_RestartNeeded : S_OK;
}

// A node whose instance ID cannot be read is treated as already removed. Otherwise the node is
// opened by ID in a fresh info list, bound to its class when that is known, and the class
// installer is asked for DIF_REMOVE.
HRESULT CDevNodeManager::RemoveDevNode(const CDevNode& node) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CDevNodeManager::RemoveDevNode",
                                __LINE__);
    std::u16string id;
    if (!node.GetInstanceID(id)) return S_OK;
    QVWinApi::ISetupApi* setup = QVWinApi::g_pSetupApi;
    GUID cls{};
    const bool hasClass = node.GetClassGuid(cls);
    HDEVINFO set = setup->SetupDiCreateDeviceInfoList(hasClass ? &cls : nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"CreateDeviceInfoList failed, err=%d", error);
        return MapWin32Error(error);
    }
    HRESULT hr = S_OK;
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof(data);
    if (!setup->SetupDiOpenDeviceInfoW(set, id.c_str(), nullptr, 0, &data)) {
        DWORD error = GetLastError();
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"OpenDeviceInfo(%s) failed, err=%d", id.c_str(), error);
        hr = MapWin32Error(error);
    } else {
        SP_REMOVEDEVICE_PARAMS params{};
        params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
        params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
        // Global scope removes the device from every hardware profile; HwProfile is read only for
        // a configuration-specific scope.
        params.Scope = DI_REMOVEDEVICE_GLOBAL;
        params.HwProfile = 0;
        // A failure here is only logged; the class installer is called anyway.
        if (!setup->SetupDiSetClassInstallParamsW(set, &data, &params.ClassInstallHeader, sizeof(params)))
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"SetClassInstallParams failed, err=%d", GetLastError());
        if (setup->SetupDiCallClassInstaller(DIF_REMOVE, set, &data)) {
            SP_DEVINSTALL_PARAMS_W install{};
            install.cbSize = sizeof(install);
            // After a successful removal, a restart or reboot flag in the device's install
            // parameters turns the result into DMError_RestartNeeded.
            if (setup->SetupDiGetDeviceInstallParamsW(set, &data, &install) &&
                (install.Flags & (DI_NEEDRESTART | DI_NEEDREBOOT)))
                hr = DMError_RestartNeeded;
        } else {
            DWORD error = GetLastError();
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"CallClassInstaller(DIF_REMOVE) failed, err=%d", error);
            // A node that vanished in the meantime counts as removed.
            hr = error == ERROR_NO_SUCH_DEVINST ? S_OK : MapWin32Error(error);
        }
    }
    if (!setup->SetupDiDestroyDeviceInfoList(set))
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DestroyDeviceInfoList failed, err=%d", GetLastError());
    return hr;
}

}  // namespace QVDeviceManager

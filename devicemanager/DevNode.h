// The device-node layer: one node of the system's device tree (CDevNode), the process-wide
// snapshot of which node is whose child (CDevNodeCache) and the listing, walking and removal of
// nodes (CDevNodeManager).
#pragma once

#include <windows.h>

#include "foundation/utils/Progress.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>

namespace QVDeviceManager {

// One device node, by its configuration-manager handle (0: no node). A small value type; every
// query returns true on success and leaves its output untouched on failure. Reentrant: the
// relation queries go through the process-wide cache, which locks itself.
class CDevNode {
public:
    CDevNode() = default;
    explicit CDevNode(DEVINST handle) : m_handle(handle) {}
    // Locates the node of the instance ID, also when its device is absent; 0 when none.
    explicit CDevNode(LPCWSTR instanceId);
    virtual ~CDevNode() = default;
    CDevNode(const CDevNode&) = default;
    CDevNode& operator=(const CDevNode&) = default;

    DEVINST GetHandle() const { return m_handle; }
    bool operator==(const CDevNode& other) const { return m_handle == other.m_handle; }

    bool Exists() const;
    bool GetInstanceID(std::u16string& id) const;
    // The instance ID before its last backslash.
    bool GetDeviceIDPart(std::u16string& part) const;
    // The instance ID after its last backslash.
    bool GetInstancePart(std::u16string& part) const;
    bool GetClassGuid(GUID& guid) const;
    // A REG_SZ property of the configuration manager (CM_DRP_*).
    bool GetRegistryProperty(ULONG property, std::u16string& value) const;
    // A REG_MULTI_SZ property; the list is replaced by its strings.
    bool GetRegistryPropertyList(ULONG property, std::list<std::u16string>& values) const;
    // A REG_DWORD property of exactly four bytes.
    bool GetRegistryPropertyDword(ULONG property, DWORD& value) const;
    // A text value of the node's Enum key.
    bool GetEnumValue(LPCWSTR name, std::u16string& value) const;
    // A DWORD value of the node's "Device Parameters".
    bool GetDeviceParameter(LPCWSTR name, DWORD& value) const;
    // The device parameter "PortName".
    bool GetPortName(std::u16string& portName) const;
    // The driver key below Control\Class, when its "MatchingDeviceId" is one of this node's
    // hardware or compatible IDs.
    bool GetDriverKeyPath(std::u16string& path) const;
    bool GetDriverValue(LPCWSTR name, std::u16string& value) const;
    // The path of the node's first device interface of the interface class.
    bool GetDevicePath(const GUID& interfaceClass, std::u16string& path) const;
    // The drive of the node's volume ("E:"), searched down the first-child chain.
    bool GetDriveLetter(std::u16string& drive) const;
    bool GetParent(CDevNode& parent) const;
    bool GetFirstChild(CDevNode& child) const;
    bool GetNextSibling(CDevNode& sibling) const;

private:
    bool EnumKeyPath(std::u16string& path) const;
    bool DriveOfInterface(std::u16string& drive) const;

    DEVINST m_handle = 0;
};

using DevNodeList = std::list<CDevNode>;

// Whether an instance part belongs below the prefix: it begins with the prefix (letter case
// ignored) and "&" follows it.
bool MatchesParentIdPrefix(const std::u16string& instancePart, const std::u16string& prefix);

// The process-wide snapshot of parents and children, built from the nodes' ParentIdPrefix values.
// Thread-safe: the children map's lock is always taken before the parent map's.
class CDevNodeCache {
public:
    CDevNodeCache() = default;
    ~CDevNodeCache() = default;
    CDevNodeCache(const CDevNodeCache&) = delete;
    CDevNodeCache& operator=(const CDevNodeCache&) = delete;

    // Validates the snapshot for the node and rebuilds it when stale or forced.
    void RefreshMap(DEVINST node, QVUtils::IProgress* progress, bool force);
    // How many times the snapshot was built: a caller that keeps what it read through the
    // snapshot knows by it that the snapshot is the same.
    uint64_t Rebuilds() const { return m_rebuilds.load(std::memory_order_acquire); }
    bool GetParent(DEVINST node, DEVINST& parent);
    bool GetFirstChild(DEVINST node, DEVINST& child);
    bool GetNextSibling(DEVINST node, DEVINST& sibling);

private:
    bool IsStale(DEVINST node);
    void Rebuild();

    std::mutex m_childrenLock;
    std::mutex m_parentLock;
    std::map<DEVINST, std::list<DEVINST>> m_children;
    std::map<DEVINST, DEVINST> m_parents;
    std::atomic<uint64_t> m_rebuilds{0};
};

// Listing, walking and removing nodes. No state: reentrant.
class CDevNodeManager {
public:
    virtual ~CDevNodeManager() = default;                                                        // 0
    // Appends the nodes of the class (null: all) and enumerator (null: all), absent ones too.
    virtual HRESULT GetDevices(const GUID* classGuid, LPCWSTR enumerator, DevNodeList* list,
                               QVUtils::IProgress* progress);                                     // 1
    // Appends every descendant of the node, depth first, never one already in the list.
    virtual HRESULT GetDeviceChildren(const CDevNode& node, DevNodeList* list, QVUtils::IProgress* progress);  // 2
    // Removes the node and its descendants, deepest first.
    virtual HRESULT UninstallDevice(const CDevNode& node, QVUtils::IProgress* progress);          // 3
    // Removes every node whose "ContainerID" equals the text (letter case respected).
    virtual HRESULT UninstallDeviceContainerNodes(LPCWSTR containerId, QVUtils::IProgress* progress);  // 4

    HRESULT RemoveDevNodes(const DevNodeList& list, QVUtils::IProgress* progress);
    HRESULT RemoveDevNode(const CDevNode& node);
    static HRESULT MapWin32Error(DWORD error);

private:
    HRESULT CollectChildren(DEVINST root, const CDevNode& node, DevNodeList& list, QVUtils::IProgress* progress);
};

// The library count and the cache it creates (IDeviceManager.h holds the whole library API).
// Not thread-safe: initialise and terminate from one thread while nothing else uses the library.
HRESULT InitDeviceManagerLib();
HRESULT TermDeviceManagerLib();
// The cache of the initialised library; null when not initialised.
CDevNodeCache* DevNodeCache();

}  // namespace QVDeviceManager

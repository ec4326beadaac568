// The device manager library: its process-wide state (count, device-node cache, open managers)
// and the manager that opens, lists and finds devices for its client.
#include "devicemanager/DeviceManager.h"

#include "devicemanager/AllDevices.h"
#include "devicemanager/DevNode.h"
#include "devicemanager/DeviceManagerLog.h"
#include "devicemanager/NetworkDevices.h"
#include "devicemanager/WSDNetworkDevice.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/utils/Progress.h"
#include "foundation/utils/SxSConfig.h"

#include "platform/filestamp.h"
#include "platform/regstamp.h"
#include "platform/spoolstamp.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace QVDeviceManager {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"DeviceManager");

LONG g_initCount = 0;
CDevNodeCache* g_pCache = nullptr;
std::set<IDeviceManager*>* g_pManagers = nullptr;

bool EqualsNoCase(const std::u16string& a, const std::u16string& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Detaches the first device of the collection that matches; DMError_NotFound when none does.
template <class Match>
HRESULT DetachFirst(CAllDevices& devices, Match matches, IDevice** device) {
    for (DWORD index = 0; index < devices.GetCount(); ++index)
        if (matches(devices.GetDevice(index))) return devices.Detach(index, device);
    return DMError_NotFound;
}

// Deletes an object the manager handed out and still owns; DMError_InvalidArg for any other.
template <class T>
HRESULT DeleteOwned(std::set<T*>& owned, T* item) {
    if (!item || owned.erase(item) == 0) return DMError_InvalidArg;
    delete item;
    return 0;
}

// What an open by friendly name depends on, as cheaply as it can be asked again: the registry (the
// device nodes and their driver keys, the printer ports), the spooler (the queues and their data),
// the network devices' INI files (their names in the folder's order, and each file's identity,
// size, last-write and change times), the product's configuration and the process's device-node
// snapshot. Equal stamps mean that a listing would find what it found before.
struct CInstallationStamp {
    uint64_t registry = 0;  // 0: unknown
    plat::spool::ChangeStamp spooler;
    // Read without opening the files. A copy that keeps the size and last-write time (cp -p,
    // rsync -t, tar x, touch -r, a file renamed over the name) still moves the change time or
    // puts another file in the name's place.
    plat::files::FilesStamp files;
    std::u16string model, usbId;
    uint64_t nodeSnapshots = 0;
    // Nothing in it changed within the last two seconds: a file rewritten within one tick of the
    // file system's clock may keep its size and time, a file rewritten later cannot.
    bool settled = false;

    bool operator==(const CInstallationStamp& other) const {
        return registry != 0 && registry == other.registry && spooler == other.spooler && files == other.files &&
               model == other.model && usbId == other.usbId && nodeSnapshots == other.nodeSnapshots;
    }

    static CInstallationStamp Now() {
        CInstallationStamp stamp;
        stamp.registry = plat::RegistryChangeStamp();
        stamp.spooler = plat::spool::SpoolerChangeStamp();
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        const uint64_t settledBefore = Ticks(now) - kSettleTicks;
        stamp.files = plat::files::FilesChangeStamp(CNetworkDevice::GetNetworkDevicesFolder(), u"*.ini");
        uint64_t newest = 0;
        for (const plat::files::StampedFile& file : stamp.files.files) newest = std::max(newest, file.written);
        stamp.settled = newest < settledBefore;
        stamp.model = QVUtils::CSxSConfig::GetModelName();
        stamp.usbId = QVUtils::CSxSConfig::GetUSBID();
        if (CDevNodeCache* cache = DevNodeCache()) stamp.nodeSnapshots = cache->Rebuilds();
        return stamp;
    }

private:
    static constexpr uint64_t kSettleTicks = 2 * 10000000ull;  // 2 s in 100 ns units
    static uint64_t Ticks(const FILETIME& time) { return uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime; }
};

}  // namespace

struct CDeviceManager::CFriendlyNameAnswer {
    std::u16string name;
    FunctionType type = FunctionType_Print;
    std::u16string file;
    CInstallationStamp stamp;
};

// ---- the library ----

HRESULT InitDeviceManagerLib() {
    if (g_initCount > 0 || g_pCache) {
        ++g_initCount;
        return S_OK;
    }
    g_pCache = new (std::nothrow) CDevNodeCache;
    if (!g_pCache) return DMError_OutOfMemory;
    ++g_initCount;
    return S_OK;
}

HRESULT TermDeviceManagerLib() {
    if (g_initCount == 0) return DMError_Internal;
    if (--g_initCount == 0) {
        if (g_pManagers) {
            for (IDeviceManager* manager : *g_pManagers) delete manager;
            delete g_pManagers;
            g_pManagers = nullptr;
        }
        delete g_pCache;
        g_pCache = nullptr;
    }
    return S_OK;
}

CDevNodeCache* DevNodeCache() { return g_pCache; }

HRESULT OpenDeviceManager(IDeviceManager** out) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::OpenDeviceManager", __LINE__);
    if (g_initCount == 0) return log.m_hr = DMError_Internal;
    if (!out) return log.m_hr = DMError_InvalidArg;
    std::unique_ptr<CDeviceManager> manager;
    try {
        manager = std::make_unique<CDeviceManager>();
        if (!g_pManagers) g_pManagers = new std::set<IDeviceManager*>;
        g_pManagers->insert(manager.get());
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    } catch (...) {
        return log.m_hr = DMError_Unexpected;
    }
    *out = manager.release();
    return log.m_hr = 0;
}

HRESULT CloseDeviceManager(IDeviceManager* manager) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CloseDeviceManager", __LINE__);
    if (g_initCount == 0) return log.m_hr = DMError_Internal;
    if (!manager || !g_pManagers || g_pManagers->erase(manager) == 0) return log.m_hr = DMError_InvalidArg;
    delete manager;
    return log.m_hr = 0;
}

// ---- the manager ----

CDeviceManager::CDeviceManager() = default;

CDeviceManager::~CDeviceManager() {
    for (IDevices* devices : m_collections) delete devices;
    for (IDevice* device : m_devices) delete device;
}

HRESULT CDeviceManager::HandOut(IDevice* device, IDevice** out) {
    try {
        m_devices.insert(device);
    } catch (const std::bad_alloc&) {
        delete device;
        return DMError_OutOfMemory;
    }
    *out = device;
    return 0;
}

HRESULT CDeviceManager::GetInstalledDevices(DWORD mask, IDevices** out, QVUtils::IProgress* progress) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CDeviceManager::GetInstalledDevices", __LINE__);
    if ((mask & DeviceTypeMask_All) == 0 || !out) return log.m_hr = DMError_InvalidArg;
    try {
        auto devices = std::make_unique<CAllDevices>();
        HRESULT hr = devices->GetInstalledDevices(mask, progress);
        if (hr != 0) return log.m_hr = hr;
        m_collections.insert(devices.get());
        *out = devices.release();
        return log.m_hr = 0;
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    }
}

HRESULT CDeviceManager::DestroyDevices(IDevices* devices) { return DeleteOwned(m_collections, devices); }

HRESULT CDeviceManager::OpenDevice(LPCWSTR friendlyName, FunctionType type, IDevice** out, QVUtils::IProgress* progress) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CDeviceManager::OpenDevice(friendly name)", __LINE__);
    if (!friendlyName || !*friendlyName || !out) return log.m_hr = DMError_InvalidArg;
    try {
        QVUtils::CProgressAggregator aggregator(progress, 1);
        if (!aggregator.ReportMessage(3)) return log.m_hr = DMError_Cancelled;
        const std::u16string wanted(friendlyName);
        auto matches = [&](IDevice* candidate) {
            IDeviceFunction* function = nullptr;
            return candidate->GetFunction(type, &function) == 0 && EqualsNoCase(function->GetFriendlyName(), wanted);
        };
        // What the installation is before it is read: a change from here on makes the answer found
        // below one that is not kept.
        CInstallationStamp stamp = CInstallationStamp::Now();
        // The same question about an unchanged installation: the device found last, loaded alone.
        // It is still checked to answer the name; anything else lists every device again.
        if (m_pAnswer && m_pAnswer->type == type && EqualsNoCase(m_pAnswer->name, wanted) && m_pAnswer->stamp == stamp) {
            auto device = std::make_unique<CNetworkDevice>();
            HRESULT hr = device->InitFromFile(m_pAnswer->file, nullptr, &aggregator);
            if (hr == DMError_Cancelled || hr == DMError_OutOfMemory) return log.m_hr = hr;
            if (hr == 0 && matches(device.get())) return log.m_hr = HandOut(device.release(), out);
        }
        m_pAnswer.reset();
        CAllDevices devices;
        HRESULT hr = devices.GetInstalledDevices(DeviceTypeMask_All, &aggregator);
        if (hr != 0) return log.m_hr = hr;
        IDevice* device = nullptr;
        hr = DetachFirst(devices, matches, &device);
        if (hr != 0) return log.m_hr = hr;
        // The snapshot of the device nodes the listing read through (it may have built it).
        if (CDevNodeCache* cache = DevNodeCache()) stamp.nodeSnapshots = cache->Rebuilds();
        // Kept only for a device of an INI file (loaded again alone, the same way) found in a
        // settled installation.
        auto* record = dynamic_cast<CNetworkDevice*>(device);
        if (stamp.settled && record && !device->IsWSDDevice()) {
            std::u16string file = record->GetLoadedFile();
            if (!file.empty())
                m_pAnswer.reset(new CFriendlyNameAnswer{wanted, type, std::move(file), std::move(stamp)});
        }
        return log.m_hr = HandOut(device, out);
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    }
}

HRESULT CDeviceManager::OpenDevice(LPCWSTR name, ConnectionType type, IDevice** out, QVUtils::IProgress* progress) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CDeviceManager::OpenDevice(name)", __LINE__);
    if (!name || !*name || !out) return log.m_hr = DMError_InvalidArg;
    try {
        QVUtils::CProgressAggregator aggregator(progress, 1);
        if (!aggregator.ReportMessage(3)) return log.m_hr = DMError_Cancelled;
        if (EqualsNoCase(name, u"MYDUT")) return log.m_hr = OpenMYDUT(type, out, &aggregator);
        std::unique_ptr<CDevice> device;
        if (type == ConnectionType_USB)
            device = std::make_unique<CUSBDevice>();
        else if (type == ConnectionType_Network)
            device = std::make_unique<CNetworkDevice>();
        else if (type == ConnectionType_Simulated)
            return log.m_hr = DMError_NotFound;
        else
            return log.m_hr = DMError_InvalidArg;
        HRESULT hr = device->Init(name, &aggregator);
        if (hr == DMError_NotFound && type == ConnectionType_Network) {
            device.reset();
            return log.m_hr = OpenWSDDevice(name, out, &aggregator);
        }
        if (hr != 0) return log.m_hr = hr;
        IDevice* opened = type == ConnectionType_USB ? static_cast<IDevice*>(static_cast<CUSBDevice*>(device.get()))
                                                     : static_cast<IDevice*>(static_cast<CNetworkDevice*>(device.get()));
        device.release();
        return log.m_hr = HandOut(opened, out);
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    }
}

HRESULT CDeviceManager::OpenWSDDevice(LPCWSTR name, IDevice** out, QVUtils::IProgress* progress) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CDeviceManager::OpenWSDDevice",
                                __LINE__);
    try {
        auto device = std::make_unique<CWSDNetworkDevice>();
        HRESULT hr = device->Init(name, progress);
        if (hr != 0) return log.m_hr = hr;
        return log.m_hr = HandOut(static_cast<IDevice*>(device.release()), out);
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    }
}

HRESULT CDeviceManager::OpenMYDUT(DWORD mask, IDevice** out, QVUtils::IProgress* progress) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CDeviceManager::OpenMYDUT",
                                __LINE__);
    try {
        CAllDevices devices;
        HRESULT hr = devices.GetInstalledDevices(mask, progress);
        if (hr != 0) return log.m_hr = hr;
        const QVIOStack::FunctionTypeList wanted{FunctionType_ConfigurationChannel, FunctionType_Fax, FunctionType_Scan};
        IDevice* device = nullptr;
        hr = DetachFirst(
            devices, [&](IDevice* candidate) { return candidate->SupportsAnyFunction(wanted); }, &device);
        if (hr != 0) return log.m_hr = hr;
        return log.m_hr = HandOut(device, out);
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    }
}

HRESULT CDeviceManager::CloseDevice(IDevice* device) { return DeleteOwned(m_devices, device); }

HRESULT CDeviceManager::FindNetworkDevice(LPCWSTR address, IDevice** out, IDeviceDiscoveryCallback* callback) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CDeviceManager::FindNetworkDevice", __LINE__);
    if (!address || !*address || !out) return log.m_hr = DMError_InvalidArg;
    try {
        auto device = std::make_unique<CNetworkDevice>();
        CDeviceDiscovery discovery(callback);
        HRESULT hr = discovery.SearchByAddress(address, device.get());
        if (hr != 0) return log.m_hr = hr;
        return log.m_hr = HandOut(device.release(), out);
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    } catch (...) {
        return log.m_hr = DMError_Internal;
    }
}

HRESULT CDeviceManager::FindNetworkDevices(IDevices** out, IDeviceDiscoveryCallback* callback) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CDeviceManager::FindNetworkDevices", __LINE__);
    if (!out) return log.m_hr = DMError_InvalidArg;
    try {
        auto devices = std::make_unique<CNetworkDevices>();
        CDeviceDiscovery discovery(callback);
        // No type: every kind of device of the product.
        HRESULT hr = discovery.SearchByType(nullptr, devices.get());
        if (hr != 0) return log.m_hr = hr;
        m_collections.insert(devices.get());
        *out = devices.release();
        return log.m_hr = 0;
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    } catch (...) {
        return log.m_hr = DMError_Internal;
    }
}

HRESULT CDeviceManager::GetModelNameFromFriendlyName(LPCWSTR friendlyName, FunctionType type, std::u16string* out) {
    if (!out) return DMError_InvalidArg;
    IDevice* device = nullptr;
    HRESULT hr = OpenDevice(friendlyName, type, &device, nullptr);
    if (hr != 0) return hr;
    try {
        *out = device->GetModelName();
    } catch (const std::bad_alloc&) {
        CloseDevice(device);
        return DMError_OutOfMemory;
    }
    return CloseDevice(device);
}

void CDeviceManager::RefreshDevNodeCache(QVUtils::IProgress* progress) {
    if (CDevNodeCache* cache = DevNodeCache()) cache->RefreshMap(0, progress, true);
}

HRESULT CDeviceManager::GetFriendlyNameFromSerialNumber(std::u16string serialNumber, ConnectionType connectionType,
                                                        FunctionType functionType, std::u16string* out) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CDeviceManager::GetFriendlyNameFromSerialNumber", __LINE__);
    if (!out) return log.m_hr = DMError_InvalidArg;
    IDevice* device = nullptr;
    HRESULT hr = OpenDevice(serialNumber.c_str(), connectionType, &device, nullptr);
    if (hr != 0) return log.m_hr = hr;
    // A device without the asked function reports the lookup's own result; the output stays.
    IDeviceFunction* function = nullptr;
    HRESULT found = device->GetFunction(functionType, &function);
    if (found == 0) {
        try {
            *out = function->GetFriendlyName();
        } catch (const std::bad_alloc&) {
            found = DMError_OutOfMemory;
        }
    }
    HRESULT closed = CloseDevice(device);
    return log.m_hr = found != 0 ? found : closed;
}

}  // namespace QVDeviceManager

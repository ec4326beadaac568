// CWiaHost: the image acquisition service's part for one device and its minidriver.
#include "tools/wiahost/WiaHost.h"

#include "platform/clock.h"
#include "platform/unique_bstr.h"
#include "tools/wiahost/HostObjects.h"

#include <cstring>
#include <new>

namespace QVTools {

namespace {

// Joined after kClassKey and before the device index to form the device's subkey path, and placed
// before the index again to form the device id handed to the minidriver.
constexpr const WCHAR* kImageClass = u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
constexpr const WCHAR* kClassKey = u"System\\CurrentControlSet\\Control\\Class\\";
// The longest port name read from the registry, in characters.
constexpr DWORD kMaxPortName = 1024;

// Returns the text of a REG_SZ or REG_EXPAND_SZ value as stored, without expansion, or an empty
// string when the value is missing, too long for the buffer, unreadable or of another type.
std::u16string ReadText(HKEY key, const WCHAR* name) {
    std::vector<WCHAR> buffer(kMaxPortName + 1, 0);
    DWORD type = 0;
    // The size offered is one character short of the zeroed buffer, so the last character always
    // ends the string, even when the stored value carries no terminator of its own.
    DWORD size = kMaxPortName * sizeof(WCHAR);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::u16string();
    return std::u16string(buffer.data());
}

// Calls one of the item's BSTR getters through a member pointer; a failed call gives an empty
// string, and the holder frees the BSTR either way.
std::u16string TextOf(IWiaDrvItem* item, HRESULT (STDMETHODCALLTYPE IWiaDrvItem::*get)(BSTR*)) {
    plat::unique_bstr text;
    return SUCCEEDED((item->*get)(text.put())) ? text.str() : std::u16string();
}

// Tolerates null and always nulls the pointer, so Close can run it again on a member already given
// back.
template <class T>
void ReleaseAndClear(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

}  // namespace

CWiaHost::CWiaHost() = default;

CWiaHost::~CWiaHost() { Close(); }

// A linear search that returns the first item with that name; the pointer refers into m_items and
// stays valid only until the next Close, or the Close inside Open, clears the list.
const WiaHostItem* CWiaHost::FindItem(const std::u16string& name) const {
    for (const WiaHostItem& item : m_items)
        if (item.name == name) return &item;
    return nullptr;
}

HRESULT CWiaHost::Open(const WiaHostDevice& device) {
    // Closing first gives back any device opened earlier, so one host object can be reopened for
    // another device.
    Close();
    HRESULT hr = Start(device);
    // Start returns at its first failure with whatever it acquired still held; Close releases
    // exactly what was set, since every member it checks starts null or false.
    if (FAILED(hr)) Close();
    return hr;
}

HRESULT CWiaHost::Start(const WiaHostDevice& device) {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // RPC_E_CHANGED_MODE means the thread already belongs to another apartment; COM is usable, but
    // m_comInitialized stays false so Close makes no CoUninitialize for an initialization this
    // host did not make.
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return hr;
    m_comInitialized = SUCCEEDED(hr);

    // The device's image class subkey: its port name, and the parameters key of IStiUSD.
    std::u16string keyPath = std::u16string(kClassKey) + kImageClass + u"\\" + device.index;
    LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_ALL_ACCESS, &m_deviceKey);
    if (status != ERROR_SUCCESS) {
        // The output handle is not relied on after a failure, so it is cleared to keep Close from
        // passing it to RegCloseKey.
        m_deviceKey = nullptr;
        return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
    }
    std::u16string portName = ReadText(m_deviceKey, u"CreateFileName");
    m_deviceId = std::u16string(kImageClass) + u"\\" + device.index;
    m_rootName = device.index + u"\\Root";

    IUnknown* driver = nullptr;
    hr = CoCreateInstance(device.driverClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                          reinterpret_cast<void**>(&driver));
    if (FAILED(hr)) return hr;
    // The minidriver object must expose both interfaces; the second query runs only if the first
    // succeeded, and the temporary IUnknown is released either way while the members keep their
    // own references.
    hr = driver->QueryInterface(IID_IStiUSD, reinterpret_cast<void**>(&m_stiDriver));
    if (SUCCEEDED(hr)) hr = driver->QueryInterface(IID_IWiaMiniDrv, reinterpret_cast<void**>(&m_miniDriver));
    driver->Release();
    if (FAILED(hr)) return hr;

    // The STI side: the device control, the capabilities, the notification event.
    auto* control = new (std::nothrow) CHostStiDeviceControl(portName);
    if (!control) return E_OUTOFMEMORY;
    // The member takes the creation reference; Close gives it back after the STI driver is
    // released.
    m_stiDeviceControl = static_cast<IStiDeviceControl*>(control);
    hr = m_stiDriver->Initialize(control, STI_VERSION_3 | STI_VERSION_FLAG_UNICODE, m_deviceKey);
    if (FAILED(hr)) return hr;
    m_stiDriver->GetCapabilities(&m_stiCaps);
    // An auto-reset event created unsignalled: each signal from the driver satisfies exactly one
    // wait in WaitForNotification.
    m_notification = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_notification) return HRESULT_FROM_WIN32(GetLastError());
    hr = m_stiDriver->SetNotificationHandle(m_notification);
    if (FAILED(hr)) return hr;

    // The WIA side: drvInitializeWia with an STI device that locks, then every item's properties.
    auto* stiDevice = new (std::nothrow) CHostStiDevice(m_stiDriver);
    if (!stiDevice) return E_OUTOFMEMORY;
    m_stiDevice = static_cast<IStiDevice*>(stiDevice);
    plat::unique_bstr serviceName(std::u16string(u"Device"));
    BYTE* unused = nullptr;
    // Creates the device-type driver item whose context serves as the service context for
    // drvInitializeWia and drvUnInitializeWia; the driver item context returned through `unused`
    // is not kept.
    hr = wiasCreateDrvItem(WiaItemTypeDevice, serviceName.get(), serviceName.get(), m_miniDriver, 0, &unused,
                           &m_serviceContext);
    if (FAILED(hr)) return hr;
    plat::unique_bstr deviceId(m_deviceId);
    plat::unique_bstr rootName(m_rootName);
    IWiaDrvItem* root = nullptr;
    IUnknown* inner = nullptr;
    LONG deviceError = 0;
    hr = m_miniDriver->drvInitializeWia(plat::wia::ContextOf(m_serviceContext), 0, deviceId.get(), rootName.get(),
                                        m_stiDevice, nullptr, &root, &inner, &deviceError);
    // Recorded even when initialization fails, so LastDeviceError explains a failed Open.
    m_lastDeviceError = deviceError;
    // The host does not aggregate the minidriver, so any inner IUnknown it returns is released at
    // once.
    ReleaseAndClear(inner);
    if (FAILED(hr)) return hr;
    // Set before the root is checked, so once drvInitializeWia has succeeded every later failure
    // still leads Close to call drvUnInitializeWia.
    m_initialized = true;
    // A root without a WIA context cannot be locked or read, so Open fails with E_POINTER and the
    // Close that follows uninitializes the driver.
    if (!root || !plat::wia::ContextOf(root)) return E_POINTER;
    root->AddRef();  // the minidriver keeps its own reference; this one is the host's
    m_root = root;
    CollectItems(m_root);
    // Each item is initialized under its own lock; the first failure ends Open, leaving the later
    // items uninitialized before everything is closed.
    for (const WiaHostItem& item : m_items) {
        hr = Locked(item.context, [&] {
            LONG error = 0;
            HRESULT result = m_miniDriver->drvInitItemProperties(item.context, 0, &error);
            m_lastDeviceError = error;
            return result;
        });
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

void CWiaHost::CollectItems(IWiaDrvItem* item) {
    // The reference kept in m_itemRefs holds the item, and so the context stored in m_items, alive
    // until Close.
    item->AddRef();
    m_itemRefs.push_back(item);
    WiaHostItem entry;
    entry.context = plat::wia::ContextOf(item);
    entry.name = TextOf(item, &IWiaDrvItem::GetItemName);
    entry.fullName = TextOf(item, &IWiaDrvItem::GetFullItemName);
    item->GetItemFlags(&entry.flags);
    m_items.push_back(std::move(entry));
    IWiaDrvItem* child = nullptr;
    // Any result other than S_OK ends the walk at this item.
    if (item->GetFirstChildItem(&child) != S_OK) return;
    // Pre-order walk: the item, then each child subtree in sibling order; a root with children A
    // (itself holding A1) and B gives m_items in the order root, A, A1, B.
    while (child) {
        CollectItems(child);
        IWiaDrvItem* next = nullptr;
        if (child->GetNextSiblingItem(&next) != S_OK) next = nullptr;
        // The reference from GetFirstChildItem or GetNextSiblingItem is given back once the
        // recursion has taken its own and the next sibling has been fetched.
        child->Release();
        child = next;
    }
}

void CWiaHost::Close() {
    // The driver session ends first, while every object the minidriver may still use is alive.
    if (m_miniDriver && m_initialized) m_miniDriver->drvUnInitializeWia(plat::wia::ContextOf(m_serviceContext));
    m_initialized = false;
    // The driver stops signalling the event before CloseHandle below releases it.
    if (m_stiDriver && m_notification) m_stiDriver->SetNotificationHandle(nullptr);
    // The item records go before the references that keep their contexts valid.
    m_items.clear();
    for (IWiaDrvItem* item : m_itemRefs) item->Release();
    m_itemRefs.clear();
    ReleaseAndClear(m_root);
    ReleaseAndClear(m_serviceContext);
    ReleaseAndClear(m_stiDevice);
    ReleaseAndClear(m_miniDriver);
    ReleaseAndClear(m_stiDriver);
    ReleaseAndClear(m_stiDeviceControl);
    if (m_notification) CloseHandle(m_notification);
    m_notification = nullptr;
    if (m_deviceKey) RegCloseKey(m_deviceKey);
    m_deviceKey = nullptr;
    // Every member has been reset by here, so a second Close only repeats the checks.
    if (m_comInitialized) CoUninitialize();
    m_comInitialized = false;
}

void CWiaHost::CloseWithoutUnloadPause() {
    // drvUnInitializeWia runs here on the real clock; clearing m_initialized keeps Close from
    // calling it a second time.
    if (m_miniDriver && m_initialized) m_miniDriver->drvUnInitializeWia(plat::wia::ContextOf(m_serviceContext));
    m_initialized = false;
    if (plat::clock::IsVirtual()) {
        Close();
        return;
    }
    // The clock object lives until the function returns, so every Release in Close runs while it
    // is in effect.
    plat::clock::VirtualClock clock(plat::clock::Now());
    Close();
}

HRESULT CWiaHost::Locked(BYTE* context, const std::function<HRESULT()>& call) {
    // A closed host fails every locked call before the device is touched.
    if (!m_miniDriver) return E_UNEXPECTED;
    LONG error = 0;
    HRESULT hr = m_miniDriver->drvLockWiaDevice(context, 0, &error);
    if (FAILED(hr)) {
        // Only a failed lock records its device error; the unlock's error and result are
        // discarded, so the call's own result and error stand.
        m_lastDeviceError = error;
        return hr;
    }
    HRESULT result = call();
    m_miniDriver->drvUnLockWiaDevice(context, 0, &error);
    return result;
}

HRESULT CWiaHost::ReadProperties(const WiaHostItem& item, const std::vector<PROPID>& ids,
                                 std::vector<plat::wia::PropertyRecord>& out) {
    // Cleared first, so any failure leaves `out` empty.
    out.clear();
    if (ids.empty()) return E_INVALIDARG;
    std::vector<PROPSPEC> specs(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        specs[i].ulKind = PRSPEC_PROPID;
        specs[i].propid = ids[i];
    }
    // The minidriver refreshes the requested values under the lock; the records are read from the
    // item after the lock is released.
    HRESULT hr = Locked(item.context, [&] {
        LONG error = 0;
        HRESULT result = m_miniDriver->drvReadItemProperties(item.context, 0, static_cast<ULONG>(specs.size()),
                                                              specs.data(), &error);
        m_lastDeviceError = error;
        return result;
    });
    if (FAILED(hr)) return hr;
    HRESULT result = S_OK;
    // One record per id in request order, duplicates included; a property that cannot be read
    // still gets a record carrying only its id, and turns the result into S_FALSE.
    for (PROPID id : ids) {
        plat::wia::PropertyRecord record;
        record.id = id;
        if (FAILED(plat::wia::ReadProperty(item.context, id, record))) result = S_FALSE;
        out.push_back(std::move(record));
    }
    return result;
}

HRESULT CWiaHost::WriteProperties(const WiaHostItem& item,
                                  const std::vector<std::pair<PROPID, plat::wia::PropValue>>& values) {
    if (values.empty()) return E_INVALIDARG;
    std::vector<PROPSPEC> specs(values.size());
    std::vector<PROPVARIANT> variants(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        specs[i].ulKind = PRSPEC_PROPID;
        specs[i].propid = values[i].first;
        variants[i] = values[i].second.Get();  // shallow: WriteAsApplication copies
    }
    // The write, its validation and any restoring run under one lock, so no other locked call
    // reaches the minidriver between them.
    return Locked(item.context, [&] {
        return plat::wia::WriteAsApplication(item.context, static_cast<ULONG>(specs.size()), specs.data(),
                                             variants.data(), [&] {
                                                 LONG error = 0;
                                                 HRESULT result = m_miniDriver->drvValidateItemProperties(
                                                     item.context, 0, static_cast<ULONG>(specs.size()), specs.data(),
                                                     &error);
                                                 m_lastDeviceError = error;
                                                 return result;
                                             });
    });
}

void CWiaHost::Acquire(const WiaHostItem& item, const WiaTransferScript& script, WiaTransferResult& result) {
    // Reset first, so a reused result carries nothing from an earlier transfer.
    result = WiaTransferResult();
    // Created before the lock, so an allocation failure never touches the device.
    auto* callback = new (std::nothrow) CHostTransferCallback(script);
    if (!callback) {
        result.hr = E_OUTOFMEMORY;
        return;
    }
    // When the lock fails, result.hr is the lock's result and result.deviceError stays 0, the
    // lock's error going only to LastDeviceError.
    result.hr = Locked(item.context, [&] {
        MINIDRV_TRANSFER_CONTEXT context{};
        wiasGetImageInformation(item.context, WIAS_INIT_CONTEXT, &context);  // an item without image data keeps zeros
        // Set after wiasGetImageInformation, so the size matches this structure whatever that call
        // filled in.
        context.lSize = sizeof(context);
        context.pIWiaMiniDrvCallBack = callback;
        LONG error = 0;
        HRESULT hr = m_miniDriver->drvWriteItemProperties(item.context, 0, &context, &error);
        // Acquisition runs only after the item's properties were written; both calls share
        // `error`, so deviceError is that of the last call made.
        if (SUCCEEDED(hr)) hr = m_miniDriver->drvAcquireItemData(item.context, WIA_MINIDRV_TRANSFER_DOWNLOAD, &context, &error);
        result.deviceError = error;
        m_lastDeviceError = error;
        return hr;
    });
    // Taken even when the transfer failed, so pages, answers and messages given before the failure
    // still reach the caller.
    callback->TakeRecord(result);
    // Gives back the host's reference to the callback.
    static_cast<IWiaMiniDrvCallBack*>(callback)->Release();
}

HRESULT CWiaHost::NotifyPnpEvent(const GUID& event) {
    if (!m_miniDriver) return E_UNEXPECTED;
    // The same device id that drvInitializeWia received.
    plat::unique_bstr deviceId(m_deviceId);
    return m_miniDriver->drvNotifyPnpEvent(&event, deviceId.get(), 0);
}

HRESULT CWiaHost::WaitForNotification(DWORD timeoutMs, STINOTIFY& notify) {
    if (!m_stiDriver || !m_notification) return E_UNEXPECTED;
    DWORD wait = WaitForSingleObject(m_notification, timeoutMs);
    // A timeout leaves `notify` untouched.
    if (wait == WAIT_TIMEOUT) return HRESULT_FROM_WIN32(WAIT_TIMEOUT);
    // Any other wait result is reported through GetLastError.
    if (wait != WAIT_OBJECT_0) return HRESULT_FROM_WIN32(GetLastError());
    // Zeroed with dwSize set before the driver fills it, so fields the driver leaves alone read as
    // zero.
    std::memset(&notify, 0, sizeof(notify));
    notify.dwSize = sizeof(notify);
    return m_stiDriver->GetNotificationData(&notify);
}

}  // namespace QVTools

// A small WIA minidriver for the host's tests: a root and one flatbed item, one page per
// acquisition, built on the driver's plumbing (function trace, service-call wrappers, property
// list) as the real minidriver is.
#include "tests/tools/wiahost/TestMiniDriver.h"

#include "platform/clock.h"
#include "platform/unique_bstr.h"
#include "tests/support/TestComParts.h"
#include "tests/support/WiaTestItems.h"

#include "wia/FunctionTrace.h"
#include "wia/PropertyList.h"
#include "wia/WiaLogLines.h"
#include "wia/WiaServices.h"
#include "win/stiusd.h"
#include "win/wiamindr.h"
#include "win/winternl.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

using namespace ZQWIA;
using namespace wiatest;

namespace {

// Count of live driver objects: the constructor adds one and the destructor takes one away only
// after its pause, so DllCanUnloadNow answers S_FALSE for as long as any driver is still
// releasing.
std::atomic<ULONG> g_objects{0};
// The pause a driver's release makes (0: none), and on which clock the host's drvUnInitializeWia
// and the release last ran (-1 not yet, 0 the real clock, 1 the virtual clock).
std::atomic<DWORD> g_releasePauseMs{0};
std::atomic<LONG> g_uninitializedOn{-1};
// The destructor sets this before it sleeps, so a test can read the clock of a release whose pause
// is still running.
std::atomic<LONG> g_releasedOn{-1};

// Maps the process clock to the values the two clock records hold: 1 while the virtual clock is
// active, else 0.
LONG ClockNow() { return plat::clock::IsVirtual() ? 1 : 0; }

// One object serves both IStiUSD and IWiaMiniDrv, and QueryInterface hands out either face. It
// builds its item tree once, keeps the STI device it is given, and drops both in
// drvUnInitializeWia or in its destructor.
class CTestMiniDriver final : public IStiUSD, public IWiaMiniDrv {
public:
    // m_refs starts at 1, so the new object already carries its creator's reference.
    CTestMiniDriver() { ++g_objects; }

    // ---- IUnknown ----
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        return qvtest::QueryDriverInterface(this, riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    // At zero the object deletes itself. The destructor then also runs drvUnInitializeWia, so the
    // item tree and the device go away even when the host never uninitialized.
    STDMETHODIMP_(ULONG) Release() override {
        ULONG refs = --m_refs;
        if (refs == 0) delete this;
        return refs;
    }

    // ---- IStiUSD ----
    STDMETHODIMP Initialize(PSTIDEVICECONTROL control, DWORD, HKEY key) override {
        // Both the control and the registry key are required. The port name comes from the
        // control, and the key's name gives the index the root reports. In the tests a key whose
        // name ends in "0007" gives "0007".
        if (!control || !key) return E_INVALIDARG;
        WCHAR port[MAX_PATH] = {};
        HRESULT hr = control->GetMyDevicePortName(port, MAX_PATH);
        if (FAILED(hr)) return hr;
        m_portName = port;
        m_keyIndex = KeyIndex(key);
        return S_OK;
    }
    STDMETHODIMP GetCapabilities(PSTI_USD_CAPS caps) override {
        if (!caps) return E_INVALIDARG;
        caps->dwVersion = STI_VERSION_3 | STI_VERSION_FLAG_UNICODE;
        caps->dwGenericCaps = STI_GENCAP_WIA;
        return S_OK;
    }
    STDMETHODIMP GetStatus(PSTI_DEVICE_STATUS) override { return S_OK; }
    STDMETHODIMP DeviceReset() override { return S_OK; }
    STDMETHODIMP Diagnostic(LPDIAG) override { return S_OK; }
    STDMETHODIMP Escape(STI_RAW_CONTROL_CODE, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetLastError(LPDWORD error) override {
        if (error) *error = 0;
        return S_OK;
    }
    STDMETHODIMP LockDevice() override { return S_OK; }
    STDMETHODIMP UnLockDevice() override { return S_OK; }
    STDMETHODIMP RawReadData(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
    STDMETHODIMP RawWriteData(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
    STDMETHODIMP RawReadCommand(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
    STDMETHODIMP RawWriteCommand(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
    // A handle given: one notification announced at once.
    STDMETHODIMP SetNotificationHandle(HANDLE event) override {
        if (event && event != INVALID_HANDLE_VALUE) SetEvent(event);
        return S_OK;
    }
    // Always reports a device-connected event, whatever the handle passed to SetNotificationHandle
    // was signalled for.
    STDMETHODIMP GetNotificationData(LPSTINOTIFY notify) override {
        if (!notify) return E_INVALIDARG;
        notify->dwSize = sizeof(STINOTIFY);
        notify->guidNotificationCode = WIA_EVENT_DEVICE_CONNECTED;
        return S_OK;
    }
    STDMETHODIMP GetLastErrorInfo(STI_ERROR_INFO*) override { return S_OK; }

    // ---- IWiaMiniDrv ----
    STDMETHODIMP drvInitializeWia(BYTE* context, LONG, BSTR deviceId, BSTR rootName, IUnknown* stiDevice, IUnknown*,
                                  IWiaDrvItem** root, IUnknown** inner, LONG* deviceError) override {
        FunctionTrace trace(u"CTestMiniDriver::drvInitializeWia");
        // The out-parameters are cleared only after the checks pass. From here on, a failure still
        // leaves *root null.
        if (!context || !root || !inner || !deviceError) return trace.Return(E_INVALIDARG);
        *root = nullptr;
        *inner = nullptr;
        *deviceError = 0;
        // Only the first STI device is kept. If QueryInterface fails, m_stiDevice stays null and
        // the lock entry points answer E_NOTIMPL.
        if (stiDevice && !m_stiDevice) stiDevice->QueryInterface(IID_IStiDevice, reinterpret_cast<void**>(&m_stiDevice));
        if (m_deviceId.empty() && deviceId) m_deviceId = deviceId;
        // The tree is built only on the first call; later calls hand back the same root. The
        // flatbed's full name is the root's name plus "\Flatbed": "0007\Root" gives
        // "0007\Root\Flatbed".
        if (!m_root) {
            plat::unique_bstr rootItemName(std::u16string(u"Root")), flatbedName(std::u16string(u"Flatbed")),
                flatbedFullName(std::u16string(rootName ? rootName : u"") + u"\\Flatbed");
            HRESULT hr = wiasCreateDrvItem(WiaItemTypeFolder | WiaItemTypeDevice | WiaItemTypeRoot, rootItemName.get(),
                                           rootName, this, 0, nullptr, &m_root);
            if (FAILED(hr)) return trace.Return(hr);
            IWiaDrvItem* flatbed = nullptr;
            BYTE* flatbedContext = nullptr;
            // The flatbed's driver context is sized for one GUID, and the next line stores its
            // category there.
            hr = wiasCreateDrvItem(WiaItemTypeImage | WiaItemTypeFile | WiaItemTypeTransfer, flatbedName.get(),
                                   flatbedFullName.get(), this, sizeof(GUID), &flatbedContext, &flatbed);
            if (FAILED(hr)) return trace.Return(hr);
            *reinterpret_cast<GUID*>(flatbedContext) = WIA_CATEGORY_FLATBED;
            hr = flatbed->AddItemToFolder(m_root);
            // The local reference is released whether or not the item joined the folder.
            flatbed->Release();
            if (FAILED(hr)) return trace.Return(hr);
        }
        *root = m_root;
        return trace.Return(S_OK);
    }

    STDMETHODIMP drvUnInitializeWia(BYTE* context) override {
        FunctionTrace trace(u"CTestMiniDriver::drvUnInitializeWia");
        // Only the destructor passes a null context, so this records only the host's calls, never
        // the final self-cleanup.
        if (context) g_uninitializedOn = ClockNow();
        if (m_root) {
            // The tree is unlinked as disconnected before the driver drops its reference to the
            // root.
            m_root->UnlinkItemTree(WiaItemTypeDisconnected);
            m_root->Release();
            m_root = nullptr;
        }
        // Both pointers end up null, so the destructor's second call after the host's does
        // nothing.
        if (m_stiDevice) m_stiDevice->Release();
        m_stiDevice = nullptr;
        return trace.Return(S_OK);
    }

    STDMETHODIMP drvInitItemProperties(BYTE* context, LONG, LONG* deviceError) override {
        FunctionTrace trace(u"CTestMiniDriver::drvInitItemProperties");
        if (!context || !deviceError) return trace.Return(E_INVALIDARG);
        *deviceError = 0;
        return trace.Return(GuardEntryPoint(E_OUTOFMEMORY, WIA_ERROR_EXCEPTION_IN_DRIVER, [&] {
            LONG type = 0;
            // The item type chooses the property set: the root reports what the host gave the
            // driver, and every other item gets the flatbed set.
            WiaServices::GetItemType(context, &type);
            LogItemType(type);
            PropertyList list;
            if (type & WiaItemTypeRoot) {
                list.AddGuid(WIA_IPA_ITEM_CATEGORY, u"Item Category", WIA_PROP_READ | WIA_PROP_NONE, WIA_CATEGORY_ROOT);
                list.AddString(kPortNameProperty, u"Port Name", WIA_PROP_READ | WIA_PROP_NONE, m_portName.c_str());
                list.AddString(kDeviceIdProperty, u"Device ID", WIA_PROP_READ | WIA_PROP_NONE, m_deviceId.c_str());
                list.AddString(kKeyIndexProperty, u"Key Index", WIA_PROP_READ | WIA_PROP_NONE, m_keyIndex.c_str());
                // -1 until the first acquisition writes 1 or 0 here.
                list.AddLong(kLockHeldProperty, u"Lock Held", WIA_PROP_READ | WIA_PROP_NONE, -1);
            } else {
                AddFlatbedProperties(list);
            }
            return list.ApplyToItem(context);
        }));
    }

    STDMETHODIMP drvValidateItemProperties(BYTE* context, LONG, ULONG count, const PROPSPEC* specs,
                                           LONG* deviceError) override {
        FunctionTrace trace(u"CTestMiniDriver::drvValidateItemProperties");
        // An empty property list is refused as invalid.
        if (!context || !count || !specs || !deviceError) return trace.Return(E_INVALIDARG);
        *deviceError = 0;
        return trace.Return(GuardEntryPoint(E_OUTOFMEMORY, WIA_ERROR_EXCEPTION_IN_DRIVER, [&] {
            LONG type = 0;
            WiaServices::GetItemType(context, &type);
            // Root items skip the data-type adjustment and the format update, but still go through
            // the general validation below.
            if (!(type & WiaItemTypeRoot)) {
                WiasPropContext properties(count, specs);
                // The depth names the data type when the data type itself was not written.
                WIAS_CHANGED_VALUE_INFO depth, dataType;
                WiaServices::GetChangedValueLong(context, properties.Get(), FALSE, WIA_IPA_DEPTH, &depth);
                WiaServices::GetChangedValueLong(context, properties.Get(), FALSE, WIA_IPA_DATATYPE, &dataType);
                // Only when the same write changed the depth and left the data type alone. For
                // example, depth 8 gives grayscale, 24 gives color, and any other depth (the list
                // also allows 1) gives threshold.
                if (depth.bChanged && !dataType.bChanged) {
                    LONG named = depth.Current.lVal == 8    ? WIA_DATA_GRAYSCALE
                                 : depth.Current.lVal == 24 ? WIA_DATA_COLOR
                                                            : WIA_DATA_THRESHOLD;
                    WiaServices::WritePropLong(context, WIA_IPA_DATATYPE, named);
                    // Marking the data type as changed lets the validation below check it like an
                    // application write.
                    WiaServices::SetPropChanged(context, WIA_IPA_DATATYPE, properties.Get(), TRUE);
                }
                WiaServices::UpdateValidFormat(context, properties.Get(), this);
            }
            // Its result is not passed on; this entry point returns S_OK once the guarded body
            // finishes.
            WiaServices::ValidateItemProperties(context, count, specs);
            return S_OK;
        }));
    }

    STDMETHODIMP drvReadItemProperties(BYTE* context, LONG, ULONG count, const PROPSPEC* specs,
                                       LONG* deviceError) override {
        FunctionTrace trace(u"CTestMiniDriver::drvReadItemProperties");
        if (!context || !count || !specs || !deviceError) return trace.Return(E_INVALIDARG);
        *deviceError = 0;
        return trace.Return(GuardEntryPoint(WIA_ERROR_EXCEPTION_IN_DRIVER, WIA_ERROR_EXCEPTION_IN_DRIVER, [&] {
            // Only logs which properties were asked for; this function supplies no values.
            LogRequestedProperties(context, count, specs);
            return S_OK;
        }));
    }

    // Accepts every write without acting on it.
    STDMETHODIMP drvWriteItemProperties(BYTE* context, LONG, PMINIDRV_TRANSFER_CONTEXT, LONG* deviceError) override {
        if (!context || !deviceError) return E_INVALIDARG;
        *deviceError = 0;
        return S_OK;
    }

    STDMETHODIMP drvAcquireItemData(BYTE* context, LONG flags, PMINIDRV_TRANSFER_CONTEXT pmdtc,
                                    LONG* deviceError) override {
        FunctionTrace trace(u"CTestMiniDriver::drvAcquireItemData");
        if (!context || !pmdtc || !deviceError || !pmdtc->pIWiaMiniDrvCallBack) return trace.Return(E_INVALIDARG);
        *deviceError = 0;
        // Only download transfers are served. *deviceError is already 0 when other flags are
        // refused.
        if (!(flags & WIA_MINIDRV_TRANSFER_DOWNLOAD)) return trace.Return(E_INVALIDARG);
        return trace.Return(GuardEntryPoint(E_OUTOFMEMORY, WIA_ERROR_EXCEPTION_IN_DRIVER, [&] {
            return AcquirePage(context, pmdtc);
        }));
    }

    STDMETHODIMP drvLockWiaDevice(BYTE*, LONG, LONG* deviceError) override {
        if (!deviceError) return E_INVALIDARG;
        *deviceError = 0;
        // Waits up to 1000 ms for the lock. Without an STI device there is nothing to lock.
        return m_stiDevice ? m_stiDevice->LockDevice(1000) : E_NOTIMPL;
    }
    STDMETHODIMP drvUnLockWiaDevice(BYTE*, LONG, LONG* deviceError) override {
        if (!deviceError) return E_INVALIDARG;
        *deviceError = 0;
        return m_stiDevice ? m_stiDevice->UnLockDevice() : E_NOTIMPL;
    }
    STDMETHODIMP drvAnalyzeItem(BYTE*, LONG, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP drvGetDeviceErrorStr(LONG, LONG, LPOLESTR*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP drvDeviceCommand(BYTE*, LONG, const GUID*, IWiaDrvItem**, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP drvGetCapabilities(BYTE*, LONG, LONG*, WIA_DEV_CAP_DRV**, LONG*) override { return E_NOTIMPL; }
    // The flatbed cannot be deleted.
    STDMETHODIMP drvDeleteItem(BYTE*, LONG, LONG*) override { return E_ACCESSDENIED; }
    STDMETHODIMP drvFreeDrvItemContext(LONG, BYTE*, LONG*) override { return E_NOTIMPL; }

    STDMETHODIMP drvGetWiaFormatInfo(BYTE*, LONG, LONG* count, WIA_FORMAT_INFO** formats, LONG* deviceError) override {
        if (!count || !formats || !deviceError) return E_INVALIDARG;
        *count = 1;
        *formats = &m_format;
        *deviceError = 0;
        return S_OK;
    }

    // A cancel from the service: the running acquisition gives up at its next step.
    STDMETHODIMP drvNotifyPnpEvent(const GUID* event, BSTR, ULONG) override {
        if (!event) return E_INVALIDARG;
        // Any other event is accepted and ignored. The flag is cleared only at AcquirePage's check
        // after GetNextStream; a cancel that lands later waits for the next acquisition.
        if (IsEqualGUID(*event, WIA_EVENT_CANCEL_IO)) m_cancel = true;
        return S_OK;
    }

private:
    ~CTestMiniDriver() {
        // The order matters: uninitialize, record the clock, pause, and only then lower g_objects,
        // so the library never looks unloadable mid-release.
        drvUnInitializeWia(nullptr);
        g_releasedOn = ClockNow();
        if (const DWORD pause = g_releasePauseMs.load()) Sleep(pause);
        --g_objects;
    }

    // Reads the key's kernel name and keeps its last four characters; shorter names are kept
    // whole.
    static std::u16string KeyIndex(HKEY key) {
        using NtQueryKeyFn = NTSTATUS(NTAPI*)(HANDLE, KEY_INFORMATION_CLASS, PVOID, ULONG, PULONG);
        HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
        auto query = ntdll ? reinterpret_cast<NtQueryKeyFn>(GetProcAddress(ntdll, "NtQueryKey")) : nullptr;
        if (!query) return u"";
        HANDLE handle = reinterpret_cast<HANDLE>(key);
        ULONG needed = 0;
        // The size probe must report STATUS_BUFFER_TOO_SMALL. Any other status, success included,
        // gives an empty index.
        if (query(handle, KeyNameInformation, nullptr, 0, &needed) != STATUS_BUFFER_TOO_SMALL) return u"";
        // Two bytes of slack beyond the reported size; only `needed` bytes are offered to the
        // second query.
        std::vector<BYTE> buffer(needed + 2);
        if (!NT_SUCCESS(query(handle, KeyNameInformation, buffer.data(), needed, &needed))) return u"";
        auto* info = reinterpret_cast<KEY_NAME_INFORMATION*>(buffer.data());
        // NameLength counts bytes, so it is halved to get characters.
        std::u16string name(info->Name, info->NameLength / sizeof(WCHAR));
        return name.size() >= 4 ? name.substr(name.size() - 4) : name;
    }

    // Flatbed defaults: color at 24 bits per pixel, 50 dpi out of {50, 100}, brightness 0 within
    // -1000..1000 in steps of 1. The media type and format each allow exactly one value.
    static void AddFlatbedProperties(PropertyList& list) {
        const ULONG R = WIA_PROP_READ | WIA_PROP_NONE;
        const ULONG RwList = WIA_PROP_RW | WIA_PROP_LIST;
        static const LONG kDataTypes[] = {WIA_DATA_COLOR, WIA_DATA_GRAYSCALE, WIA_DATA_THRESHOLD};
        static const LONG kDepths[] = {24, 8, 1};
        static const LONG kResolutions[] = {50, 100};
        static const LONG kTymeds[] = {TYMED_FILE};
        list.AddGuid(WIA_IPA_ITEM_CATEGORY, u"Item Category", R, WIA_CATEGORY_FLATBED);
        list.AddLong(WIA_IPA_ACCESS_RIGHTS, u"Access Rights", R, WIA_ITEM_RD);
        list.AddGuidList(WIA_IPA_FORMAT, u"Format", RwList, WiaImgFmt_BMP, WiaImgFmt_BMP, &WiaImgFmt_BMP, 1);
        list.AddGuid(WIA_IPA_PREFERRED_FORMAT, u"Preferred Format", R, WiaImgFmt_BMP);
        list.AddList(WIA_IPA_TYMED, u"Media Type", RwList, TYMED_FILE, TYMED_FILE, kTymeds, 1);
        list.AddList(WIA_IPA_DATATYPE, u"Data Type", RwList, WIA_DATA_COLOR, WIA_DATA_COLOR, kDataTypes, 3);
        list.AddList(WIA_IPA_DEPTH, u"Bits Per Pixel", RwList, 24, 24, kDepths, 3);
        list.AddFlag(WIA_IPS_CUR_INTENT, u"Current Intent", WIA_PROP_RW | WIA_PROP_FLAG, WIA_INTENT_NONE, 0x30007);
        list.AddList(WIA_IPS_XRES, u"Horizontal Resolution", RwList, 50, 50, kResolutions, 2);
        list.AddRange(WIA_IPS_BRIGHTNESS, u"Brightness", WIA_PROP_RW | WIA_PROP_RANGE, 0, 0, -1000, 1000, 1);
        list.AddLong(WIA_IPA_PIXELS_PER_LINE, u"Pixels Per Line", R, wiatest::kPageWidth);
        list.AddLong(WIA_IPA_NUMBER_OF_LINES, u"Number of Lines", R, wiatest::kPageLines);
        list.AddString(WIA_DPA_FIRMWARE_VERSION, u"Firmware Version", R, u"1.0.na");
    }

    HRESULT AcquirePage(BYTE* context, PMINIDRV_TRANSFER_CONTEXT pmdtc) {
        // Whether the service holds the device lock around this call.
        HRESULT lock = m_stiDevice ? m_stiDevice->LockDevice(0) : E_NOTIMPL;
        if (lock == S_OK) m_stiDevice->UnLockDevice();
        BYTE* root = nullptr;
        WiaServices::GetRootItem(context, &root);
        // Written on the root's context, not the item's: 1 only for STIERR_DEVICE_LOCKED, 0 for
        // anything else, including E_NOTIMPL.
        WiaServices::WritePropLong(root, wiatest::kLockHeldProperty, lock == STIERR_DEVICE_LOCKED ? 1 : 0);
        // Fills the transfer context from the item's properties; WritePage relies on its header
        // size, line count and line width.
        WiaServices::GetImageInformation(context, 0, pmdtc);
        DumpTransferContext(pmdtc);
        plat::unique_bstr name, fullName;
        WiaServices::ReadPropStr(context, WIA_IPA_ITEM_NAME, name.put());
        WiaServices::ReadPropStr(context, WIA_IPA_FULL_ITEM_NAME, fullName.put());
        IWiaMiniDrvTransferCallback* callback = nullptr;
        HRESULT hr = pmdtc->pIWiaMiniDrvCallBack->QueryInterface(IID_IWiaMiniDrvTransferCallback,
                                                                 reinterpret_cast<void**>(&callback));
        IStream* stream = nullptr;
        // Any answer other than S_OK, such as a skip or a cancel from the application, ends the
        // acquisition here and is returned unchanged.
        if (SUCCEEDED(hr)) hr = callback->GetNextStream(0, name.get(), fullName.get(), &stream);
        // exchange clears the flag, so one cancel gives up one page, which is reported as S_FALSE.
        if (hr == S_OK && m_cancel.exchange(false)) hr = S_FALSE;
        if (hr == S_OK) hr = WritePage(stream, *pmdtc, callback);
        // Released on every path, because the earlier steps fall through here instead of
        // returning.
        if (stream) stream->Release();
        if (callback) callback->Release();
        return hr;
    }

    static HRESULT WritePage(IStream* stream, const MINIDRV_TRANSFER_CONTEXT& mdtc, IWiaMiniDrvTransferCallback* callback) {
        // A zero-filled header of the size the service computed, with only the "BM" signature set.
        // That is 54 bytes at 24 bits, or 54 + 1024 with the 8-bit palette.
        std::vector<BYTE> header(static_cast<size_t>(mdtc.lHeaderSize), 0);
        if (header.size() >= 2) {
            header[0] = 'B';
            header[1] = 'M';
        }
        ULONG written = 0;
        HRESULT hr = stream->Write(header.data(), static_cast<ULONG>(header.size()), &written);
        WiaTransferParams params{};
        for (LONG line = 0; SUCCEEDED(hr) && line < mdtc.lLines; ++line) {
            std::vector<BYTE> bytes(static_cast<size_t>(mdtc.cbWidthInBytes));
            for (LONG k = 0; k < mdtc.cbWidthInBytes; ++k) bytes[static_cast<size_t>(k)] = wiatest::PageByte(line, k);
            hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
            if (FAILED(hr)) break;
            params.lMessage = WIA_TRANSFER_MSG_STATUS;
            // With 4 lines the status messages carry 25, 50, 75 and 100.
            params.lPercentComplete = (line + 1) * 100 / mdtc.lLines;
            // Counts line bytes only, not the header: 4 lines of 24 bytes end at 96.
            params.ulTransferredBytes += written;
            hr = callback->SendMessage(0, &params);
            // Any answer other than S_OK, such as S_FALSE when the application cancels, stops the
            // page and is returned.
            if (hr != S_OK) break;
        }
        return hr;
    }

    std::atomic<ULONG> m_refs{1};
    std::u16string m_portName;
    std::u16string m_keyIndex;
    std::u16string m_deviceId;
    IStiDevice* m_stiDevice = nullptr;
    IWiaDrvItem* m_root = nullptr;
    // Atomic because drvNotifyPnpEvent can set it from another thread while AcquirePage runs.
    std::atomic<bool> m_cancel{false};
    WIA_FORMAT_INFO m_format{WiaImgFmt_BMP, TYMED_FILE};
};

qvtest::CTestClassFactoryT<CTestMiniDriver> g_factory;

}  // namespace

// Passes the factory and the one class id this library serves, along with the class id asked for.
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
    return qvtest::GetClassObjectOf(g_factory, wiatest::CLSID_TestMiniDriver, clsid, riid, ppv);
}

// S_FALSE while any driver object is alive, including one still pausing in its destructor.
extern "C" HRESULT DllCanUnloadNow() { return g_objects.load() == 0 ? S_OK : S_FALSE; }

// For the tests: the pause of the next releases, and the clocks the driver's end ran on.
extern "C" void TestMiniDriverPauseOnRelease(DWORD ms) { g_releasePauseMs = ms; }
// Each record is read and reset to -1, so each call reports only what happened since the previous
// one.
extern "C" void TestMiniDriverClocks(LONG* uninitialized, LONG* released) {
    *uninitialized = g_uninitializedOn.exchange(-1);
    *released = g_releasedOn.exchange(-1);
}

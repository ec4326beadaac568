// CZQStiUSD: the IStiUSD operations, the device's parameters from its registry key, and the STI
// device control's lifetime.
#include "wia/sti/ZQStiUSD.h"

#include "wia/FunctionTrace.h"
#include "wia/WiaLog.h"
#include "wia/sti/GlyxoStiControl.h"
#include "wia/sti/RegUtil.h"

#include "platform/unique_hkey.h"
#include "win/winternl.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

namespace ZQWIA {

using Glyxo::CRegUtil;

namespace {

constexpr DWORD kStiVersionReal = STI_VERSION_REAL;
constexpr DWORD kStatusOnlineState = STI_DEVSTATUS_ONLINE_STATE;
constexpr DWORD kNotifySize = sizeof(STINOTIFY);  // 84
constexpr DWORD kPortNameChars = Glyxo::kRegTextChars + 1;

// The last four characters of the key's full name, through NtQueryKey bound from ntdll; empty when
// any step fails.
std::u16string DeviceIndexOf(HKEY key) {
    using NtQueryKeyFn = NTSTATUS(NTAPI*)(HANDLE, KEY_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    // NtQueryKey is looked up at run time in the ntdll module, which must already be loaded. If
    // either lookup fails, the index is empty.
    HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
    auto query =
        ntdll ? reinterpret_cast<NtQueryKeyFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryKey"))) : nullptr;
    if (!query) return {};
    HANDLE handle = reinterpret_cast<HANDLE>(key);
    ULONG needed = 0;
    // The first call passes no buffer and only asks for the size. Any other status, success
    // included, ends with an empty index.
    if (query(handle, KeyNameInformation, nullptr, 0, &needed) != STATUS_BUFFER_TOO_SMALL) return {};
    // `needed` must cover at least the NameLength field; otherwise `needed - sizeof(ULONG)` below
    // would wrap around.
    if (needed < sizeof(ULONG)) return {};
    std::vector<BYTE> buffer(static_cast<size_t>(needed) + sizeof(WCHAR));
    ULONG written = 0;
    if (!NT_SUCCESS(query(handle, KeyNameInformation, buffer.data(), needed, &written))) return {};
    KEY_NAME_INFORMATION info;
    // Only the length field is taken from the header. NameLength is a byte count, and the name's
    // characters are copied from their own offset below.
    std::memcpy(&info.NameLength, buffer.data(), sizeof(info.NameLength));
    // The name is never read past what was allocated, whatever length the call reports.
    const size_t chars = std::min<size_t>(info.NameLength, needed - sizeof(ULONG)) / sizeof(WCHAR);
    std::u16string name(chars, u'\0');
    std::memcpy(name.data(), buffer.data() + offsetof(KEY_NAME_INFORMATION, Name), chars * sizeof(WCHAR));
    // For example, a name ending in "0003" gives u"0003". A name of four characters or fewer is
    // returned whole.
    return name.size() > 4 ? name.substr(name.size() - 4) : name;
}

// The text is taken by value, so the copy is upper-cased in place and the caller's string is
// untouched. Both "usb" and "Usb" match.
bool ContainsUsb(std::u16string text) {
    if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text.find(u"USB") != std::u16string::npos;
}

}  // namespace

CZQStiUSD::CZQStiUSD(plat::com::ServerModule* module) : m_module(module) {}

CZQStiUSD::~CZQStiUSD() {
    // Releasing the control releases its scanner object; COM may then unload the scanner's
    // library, which the pause gives time to go idle. This library stays loaded meanwhile.
    m_pStiControl.reset();
    // The lock is taken before the unload requests and released only after both of them.
    if (m_module) m_module->Lock();
    CoFreeUnusedLibrariesEx(1000, 0);
    Sleep(1000);
    CoFreeUnusedLibrariesEx(0, 0);
    if (m_module) m_module->Unlock();
    // The parameters and the IStiDeviceControl reference are dropped only after the unload pass.
    m_params.Reset();
    m_pDeviceControl.Release();
}

STDMETHODIMP CZQStiUSD::Initialize(PSTIDEVICECONTROL pHelDcb, DWORD dwStiVersion, HKEY hParametersKey) {
    static const WCHAR* const kName = u"CZQStiUSD::Initialize";
    FunctionTrace trace(kName);
    WiaLog(kWiaLogInfo, u"%s: CallerStiVersion=%d DriverStiVersion=%d", kName, static_cast<DWORD>(LOWORD(dwStiVersion)),
           kStiVersionReal);
    // A null device control or a null key fails before any member changes.
    if (!pHelDcb || !hParametersKey) return trace.Return(E_INVALIDARG);
    // Passing the same device control again keeps it untouched. A new one is AddRef'ed, the old
    // one is released, and the new one is attached, so m_pDeviceControl ends up holding exactly
    // one reference of its own.
    if (pHelDcb != m_pDeviceControl) {
        pHelDcb->AddRef();
        m_pDeviceControl.Release();
        m_pDeviceControl.Attach(pHelDcb);
    }

    // Room for a port name of 260 characters and its terminator.
    WCHAR portName[kPortNameChars] = {};
    HRESULT hr = m_pDeviceControl->GetMyDevicePortName(portName, kPortNameChars);
    // The last slot is forced to NUL, so the log and the copy below stop inside the array even if
    // the call filled it without a terminator.
    portName[kPortNameChars - 1] = u'\0';
    WiaLog(kWiaLogInfo, u"%s: GetMyDevicePortName: %s,", kName, portName);
    if (FAILED(hr) || portName[0] == u'\0') {
        WiaLog(kWiaLogError, u"%s: GetMyDevicePortName failed.", kName);
        // A name that is empty names no device.
        return trace.Return(FAILED(hr) ? hr : E_FAIL);
    }
    // Every Initialize reads the parameters afresh: nothing of an earlier key stays.
    m_params.Reset();
    // PortName is set before GatherDeviceParameters, which uses it to choose the I/O type and the
    // default device name.
    m_params.PortName = portName;
    hr = GatherDeviceParameters(hParametersKey);
    if (FAILED(hr)) return trace.Return(hr);

    // A second Initialize keeps the existing control and initializes it again with the freshly
    // read parameters.
    if (!m_pStiControl) {
        m_pStiControl.reset(new (std::nothrow) CGlyxoStiControl());
        if (!m_pStiControl) return trace.Return(E_OUTOFMEMORY);
    }
    // m_dwGenericCaps is the key's Capabilities value if it was read. Otherwise it is the earlier
    // value, which starts as STI_GENCAP_WIA.
    return trace.Return(m_pStiControl->Initialize(m_params, m_dwGenericCaps, hParametersKey));
}

// When a single value fails to read, CRegUtil logs it and the field keeps its earlier value. The
// only failure this method returns is from CLSIDFromString on a GlyxoCLSID that is present but
// malformed.
HRESULT CZQStiUSD::GatherDeviceParameters(HKEY key) {
    static const WCHAR* const kName = u"CZQStiUSD::GatherDeviceParameters";
    FunctionTrace trace(kName);
    m_params.DeviceIndex = DeviceIndexOf(key);
    WiaLog(kWiaLogInfo, u"STI Device index is %s", m_params.DeviceIndex.c_str());

    CRegUtil::GetRegValue(key, u"FriendlyName", m_params.FriendlyName);
    CRegUtil::GetRegValue(key, u"Capabilities", m_dwGenericCaps);

    std::u16string clsidText;
    plat::unique_hkey deviceData;
    // If DeviceData cannot be opened read-only, none of its six values is read and the derivations
    // below run on the fields as they are.
    LONG result = RegOpenKeyExW(key, u"DeviceData", 0, KEY_READ, deviceData.put());
    if (result != ERROR_SUCCESS) {
        WiaLog(kWiaLogError, u"%s: Failed to open %s key for read access. lResult=%d", kName, u"DeviceData", result);
    } else {
        CRegUtil::GetRegValue(deviceData.get(), u"GlyxoCLSID", clsidText);
        CRegUtil::GetRegValue(deviceData.get(), u"GlyxoDevNameType", m_params.DevNameType);
        CRegUtil::GetRegValue(deviceData.get(), u"GlyxoIOType", m_params.IOType);
        CRegUtil::GetRegValue(deviceData.get(), u"ModelString", m_params.ModelString);
        CRegUtil::GetRegValue(deviceData.get(), u"ExactModelString", m_params.ExactModelString);
        CRegUtil::GetRegValue(deviceData.get(), u"NetworkDeviceID", m_params.NetworkDeviceID);
        // Closing the handle here lets the same holder be reused for the all-access open further
        // down.
        deviceData.reset();
    }

    if (!clsidText.empty()) {
        const HRESULT hr = CLSIDFromString(clsidText.c_str(), &m_params.clsidGlyxo);
        if (FAILED(hr)) {
            WiaLog(kWiaLogError, u"%s: CLSIDFromString failed on GlyxoCLSID", kName);
            return trace.Return(hr);
        }
    }

    // An IOType of 0 means none is stored. It is derived from the port name: one containing "USB"
    // in any case gives USB, anything else gives network. The result is written back to DeviceData
    // so the next Initialize reads it. A failed open or write is only logged.
    if (m_params.IOType == 0) {
        m_params.IOType = ContainsUsb(m_params.PortName) ? kIOTypeUsb : kIOTypeNetwork;
        result = RegOpenKeyExW(key, u"DeviceData", 0, KEY_ALL_ACCESS, deviceData.put());
        if (result != ERROR_SUCCESS)
            WiaLog(kWiaLogError, u"%s: Failed to open %s key for all access. lResult=%d", kName, u"DeviceData", result);
        else
            CRegUtil::SetRegValue(deviceData.get(), u"GlyxoIOType", m_params.IOType);
    }
    // DevNameType 0 is derived. A network device with a NetworkDeviceID is named by that ID; a USB
    // device, or a network device without an ID, is named by its port name. This choice is not
    // written back.
    if (m_params.DevNameType == 0)
        m_params.DevNameType =
            m_params.IOType == kIOTypeNetwork && !m_params.NetworkDeviceID.empty() ? kDevNameNetworkId : kDevNamePort;

    // Any type other than index or network ID, including an unknown stored value, falls back to
    // the port name.
    switch (m_params.DevNameType) {
    case kDevNameIndex:
        m_params.DevName = m_params.DeviceIndex;
        break;
    case kDevNameNetworkId:
        m_params.DevName = m_params.NetworkDeviceID;
        break;
    default:
        m_params.DevName = m_params.PortName;
        break;
    }
    WiaLog(kWiaLogInfo, u"%s: GlyxoDevName=%s", kName, m_params.DevName.c_str());
    return trace.Return(S_OK);
}

STDMETHODIMP CZQStiUSD::GetCapabilities(PSTI_USD_CAPS pDevCaps) {
    FunctionTrace trace(u"CZQStiUSD::GetCapabilities");
    if (!pDevCaps) return trace.Return(E_INVALIDARG);
    *pDevCaps = {};
    pDevCaps->dwVersion = m_dwStiVersion;
    pDevCaps->dwGenericCaps = m_dwGenericCaps;
    return trace.Return(S_OK);
}

STDMETHODIMP CZQStiUSD::GetStatus(PSTI_DEVICE_STATUS pDevStatus) {
    FunctionTrace trace(u"CZQStiUSD::GetStatus");
    if (!pDevStatus) return trace.Return(E_INVALIDARG);
    // Only the online state is answered, and it is always operational. Other status fields the
    // caller asked for are left as the caller set them.
    if (pDevStatus->StatusMask & kStatusOnlineState) pDevStatus->dwOnlineState = STI_ONLINESTATE_OPERATIONAL;
    return trace.Return(S_OK);
}

STDMETHODIMP CZQStiUSD::DeviceReset() {
    FunctionTrace trace(u"CZQStiUSD::DeviceReset");
    return trace.Return(S_OK);
}

STDMETHODIMP CZQStiUSD::Diagnostic(LPDIAG pBuffer) {
    FunctionTrace trace(u"CZQStiUSD::Diagnostic");
    if (!pBuffer) return trace.Return(E_INVALIDARG);
    // Reports an all-zero diagnostic result.
    std::memset(pBuffer, 0, sizeof(*pBuffer));
    return trace.Return(S_OK);
}

STDMETHODIMP CZQStiUSD::Escape(STI_RAW_CONTROL_CODE, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) {
    FunctionTrace trace(u"CZQStiUSD::Escape");
    // Escape and the four raw read and write calls all return E_NOTIMPL. No data path goes through
    // this object.
    return trace.Return(E_NOTIMPL);
}

STDMETHODIMP CZQStiUSD::GetLastError(LPDWORD pdwLastDeviceError) {
    FunctionTrace trace(u"CZQStiUSD::GetLastError");
    if (!pdwLastDeviceError) return trace.Return(E_INVALIDARG);
    *pdwLastDeviceError = 0;
    return trace.Return(S_OK);
}

// Locking and unlocking do nothing and always succeed.
STDMETHODIMP CZQStiUSD::LockDevice() {
    FunctionTrace trace(u"CZQStiUSD::LockDevice");
    return trace.Return(S_OK);
}

STDMETHODIMP CZQStiUSD::UnLockDevice() {
    FunctionTrace trace(u"CZQStiUSD::UnLockDevice");
    return trace.Return(S_OK);
}

STDMETHODIMP CZQStiUSD::RawReadData(LPVOID, LPDWORD, LPOVERLAPPED) {
    FunctionTrace trace(u"CZQStiUSD::RawReadData");
    return trace.Return(E_NOTIMPL);
}

STDMETHODIMP CZQStiUSD::RawWriteData(LPVOID, DWORD, LPOVERLAPPED) {
    FunctionTrace trace(u"CZQStiUSD::RawWriteData");
    return trace.Return(E_NOTIMPL);
}

STDMETHODIMP CZQStiUSD::RawReadCommand(LPVOID, LPDWORD, LPOVERLAPPED) {
    FunctionTrace trace(u"CZQStiUSD::RawReadCommand");
    return trace.Return(E_NOTIMPL);
}

STDMETHODIMP CZQStiUSD::RawWriteCommand(LPVOID, DWORD, LPOVERLAPPED) {
    FunctionTrace trace(u"CZQStiUSD::RawWriteCommand");
    return trace.Return(E_NOTIMPL);
}

STDMETHODIMP CZQStiUSD::SetNotificationHandle(HANDLE hEvent) {
    FunctionTrace trace(u"CZQStiUSD::SetNotificationHandle");
    // Before Initialize has created the control, the handle is ignored. Afterwards, a real handle
    // turns monitoring on, and null or INVALID_HANDLE_VALUE turns it off with deviceDisconnected
    // 0. The control's results are ignored, and S_OK is always returned.
    if (m_pStiControl) {
        m_pStiControl->SetStiEventHandle(hEvent);
        if (hEvent && hEvent != INVALID_HANDLE_VALUE)
            m_pStiControl->EnableStiEventMonitoring();
        else
            m_pStiControl->DisableStiEventMonitoring(0);
    }
    return trace.Return(S_OK);
}

STDMETHODIMP CZQStiUSD::GetNotificationData(LPSTINOTIFY lpNotify) {
    FunctionTrace trace(u"CZQStiUSD::GetNotificationData");
    if (!lpNotify) return trace.Return(E_INVALIDARG);
    std::memset(lpNotify, 0, sizeof(*lpNotify));
    lpNotify->dwSize = kNotifySize;
    if (m_pStiControl) m_pStiControl->GetStiEventGuid(&lpNotify->guidNotificationCode);
    // The GUID stays GUID_NULL from the memset when there is no control, or when the control does
    // not fill it. Either way the call reports STIERR_NOEVENTS.
    if (IsEqualGUID(lpNotify->guidNotificationCode, GUID_NULL)) return trace.Return(STIERR_NOEVENTS);
    return trace.Return(S_OK);
}

STDMETHODIMP CZQStiUSD::GetLastErrorInfo(STI_ERROR_INFO* pLastErrorInfo) {
    FunctionTrace trace(u"CZQStiUSD::GetLastErrorInfo");
    if (!pLastErrorInfo) return trace.Return(E_INVALIDARG);
    std::memset(pLastErrorInfo, 0, sizeof(*pLastErrorInfo));
    return trace.Return(S_OK);
}

// Without a control these forwarders report zero events, E_FAIL for event information, and S_OK
// for monitoring.
DWORD CZQStiUSD::GetNumStiEvents() { return m_pStiControl ? m_pStiControl->GetNumStiEvents() : 0; }

HRESULT CZQStiUSD::GetStiEventInfo(DWORD index, GUID* guid, std::u16string* name) {
    return m_pStiControl ? m_pStiControl->GetStiEventInfo(index, guid, name) : E_FAIL;
}

HRESULT CZQStiUSD::EnableStiEventMonitoring() {
    return m_pStiControl ? m_pStiControl->EnableStiEventMonitoring() : S_OK;
}

HRESULT CZQStiUSD::DisableStiEventMonitoring(LONG deviceDisconnected) {
    return m_pStiControl ? m_pStiControl->DisableStiEventMonitoring(deviceDisconnected) : S_OK;
}

}  // namespace ZQWIA

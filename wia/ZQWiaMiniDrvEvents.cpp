// CZQWiaMiniDrvBase: the capability lists (standard events, the build-device-tree command and the
// device's STI events), device commands, plug-and-play and power events, and the scan cancel.
#include "wia/ZQWiaMiniDrvBase.h"

#include "wia/FunctionTrace.h"
#include "wia/WiaLog.h"
#include "wia/sti/ZQStiUSD.h"

namespace ZQWIA {

namespace {

// This is the longest time CancelScan(true) waits for a running acquisition to signal the
// acquisition-done event, in milliseconds.
constexpr DWORD kAcquisitionWaitMs = 60000;
constexpr const WCHAR* kEventIcon = u"sti.dll,-1001";
constexpr const WCHAR* kCommandIcon = u"sti.dll,-2006";

// Each row gives one advertised capability: its GUID, the text used as both name and description,
// the WIA flags, and the icon resource.
struct StandardCapability {
    const GUID* guid;
    const WCHAR* name;
    ULONG flags;
    const WCHAR* icon;
};

// Five notification events come first, then one command with flags 0. The rows are added in this
// order.
const StandardCapability kStandardCapabilities[] = {
    {&WIA_EVENT_DEVICE_CONNECTED, u"Device connected", WIA_NOTIFICATION_EVENT, kEventIcon},
    {&WIA_EVENT_DEVICE_DISCONNECTED, u"Device disconnected", WIA_NOTIFICATION_EVENT, kEventIcon},
    {&WIA_EVENT_POWER_RESUME, u"Power resumed", WIA_NOTIFICATION_EVENT, kEventIcon},
    {&WIA_EVENT_POWER_SUSPEND, u"Power suspended", WIA_NOTIFICATION_EVENT, kEventIcon},
    {&WIA_EVENT_CANCEL_IO, u"Cancel", WIA_NOTIFICATION_EVENT, kEventIcon},
    {&WIA_CMD_BUILD_DEVICE_TREE, u"Build device tree", 0, kCommandIcon},
};

}  // namespace

// A non-zero count counts as already built, so repeated calls, and a build that failed part way,
// keep whatever was added. Without an STI side only the six standard entries exist; each STI event
// is added as both a notification and an action event.
HRESULT CZQWiaMiniDrvBase::BuildCapabilities() {
    FunctionTrace trace(u"CZQWiaMiniDrvBase::BuildCapabilities");
    if (m_Capabilities.Count() != 0) return trace.Return(S_OK);
    for (const StandardCapability& c : kStandardCapabilities) {
        const HRESULT hr = m_Capabilities.AddCapability(*c.guid, c.name, c.name, c.flags, c.icon);
        if (FAILED(hr)) return trace.Return(hr);
    }
    const DWORD events = m_pStiUSD ? m_pStiUSD->GetNumStiEvents() : 0;
    for (DWORD i = 0; i < events; ++i) {
        GUID guid = GUID_NULL;
        std::u16string name;
        HRESULT hr = m_pStiUSD->GetStiEventInfo(i, &guid, &name);
        if (SUCCEEDED(hr))
            hr = m_Capabilities.AddCapability(guid, name.c_str(), name.c_str(),
                                              WIA_NOTIFICATION_EVENT | WIA_ACTION_EVENT, kEventIcon);
        if (FAILED(hr)) return trace.Return(hr);
    }
    return trace.Return(S_OK);
}

// The capability lists are built on demand, so this works before drvInitializeWia has succeeded.
// Commands and events each return a pointer into the driver's lists.
STDMETHODIMP CZQWiaMiniDrvBase::drvGetCapabilities(BYTE*, LONG ulFlags, LONG* pcelt,
                                                   WIA_DEV_CAP_DRV** ppCapabilities, LONG* plDevErrVal) {
    static const WCHAR* const kName = u"CZQWiaMiniDrvBase::drvGetCapabilities";
    FunctionTrace trace(kName);
    if (!pcelt || !ppCapabilities || !plDevErrVal) return trace.Return(E_INVALIDARG);
    *pcelt = 0;
    *ppCapabilities = nullptr;
    *plDevErrVal = 0;
    const HRESULT hr = BuildCapabilities();
    if (FAILED(hr)) return trace.Return(hr);
    switch (ulFlags) {
    case WIA_DEVICE_COMMANDS:
        *pcelt = m_Capabilities.CommandCount();
        *ppCapabilities = m_Capabilities.Commands();
        WiaLog(kWiaLogInfo, u"%s: ulFlags=WIA_DEVICE_COMMANDS NumCommands=%d", kName, *pcelt);
        break;
    case WIA_DEVICE_EVENTS:
        *pcelt = m_Capabilities.EventCount();
        *ppCapabilities = m_Capabilities.Events();
        WiaLog(kWiaLogInfo, u"%s: ulFlags=WIA_DEVICE_EVENTS NumEvents=%d", kName, *pcelt);
        break;
    // The combined list comes from GetAllCapabilities; a null result is reported as E_OUTOFMEMORY.
    // With three STI events, for example, the count is 6 + 3 = 9.
    case WIA_DEVICE_COMMANDS | WIA_DEVICE_EVENTS:
        *ppCapabilities = m_Capabilities.GetAllCapabilities();
        if (!*ppCapabilities) return trace.Return(E_OUTOFMEMORY);
        *pcelt = m_Capabilities.Count();
        WiaLog(kWiaLogInfo, u"%s: ulFlags=(WIA_DEVICE_COMMANDS | WIA_DEVICE_EVENTS) NumCapabilities=%d", kName,
               *pcelt);
        break;
    // Any other value, including 0, is rejected, leaving the outputs cleared.
    default:
        WiaLog(kWiaLogError, u"%s: Invalid ulFlags=0x%x", kName, static_cast<DWORD>(ulFlags));
        return trace.Return(E_INVALIDARG);
    }
    return trace.Return(S_OK);
}

// The arguments are checked, and then every command, including the advertised build-device-tree
// command, gets E_NOTIMPL.
STDMETHODIMP CZQWiaMiniDrvBase::drvDeviceCommand(BYTE* pWiasContext, LONG, const GUID* pGUIDCommand, IWiaDrvItem**,
                                                 LONG* plDevErrVal) {
    FunctionTrace trace(u"CZQWiaMiniDrvBase::drvDeviceCommand");
    if (!pWiasContext || !pGUIDCommand || !plDevErrVal) return trace.Return(E_INVALIDARG);
    *plDevErrVal = 0;
    return trace.Return(E_NOTIMPL);
}

// The device ID is logged before the GUID is checked. Suspend and disconnect stop STI event
// monitoring (with 0 and 1 respectively), cancel the scan and wait for it. Resume restarts
// monitoring. Cancel-IO cancels without waiting. Any other GUID is only logged. Every non-null
// event returns S_OK.
STDMETHODIMP CZQWiaMiniDrvBase::drvNotifyPnpEvent(const GUID* pEventGUID, BSTR bstrDeviceID, ULONG) {
    static const WCHAR* const kName = u"CZQWiaMiniDrvBase::drvNotifyPnpEvent";
    FunctionTrace trace(kName);
    if (bstrDeviceID) WiaLog(kWiaLogInfo, u"%s: DeviceID=%s", kName, bstrDeviceID);
    if (!pEventGUID) return trace.Return(E_INVALIDARG);
    const GUID& event = *pEventGUID;
    if (IsEqualGUID(event, WIA_EVENT_POWER_SUSPEND)) {
        WiaLog(kWiaLogInfo, u"%s: WIA_EVENT_POWER_SUSPEND", kName);
        if (m_pStiUSD) m_pStiUSD->DisableStiEventMonitoring(0);
        CancelScan(true);
    } else if (IsEqualGUID(event, WIA_EVENT_POWER_RESUME)) {
        WiaLog(kWiaLogInfo, u"%s: WIA_EVENT_POWER_RESUME", kName);
        if (m_pStiUSD) m_pStiUSD->EnableStiEventMonitoring();
    } else if (IsEqualGUID(event, WIA_EVENT_DEVICE_DISCONNECTED)) {
        WiaLog(kWiaLogInfo, u"%s: WIA_EVENT_DEVICE_DISCONNECTED", kName);
        if (m_pStiUSD) m_pStiUSD->DisableStiEventMonitoring(1);
        CancelScan(true);
    } else if (IsEqualGUID(event, WIA_EVENT_DEVICE_CONNECTED)) {
        WiaLog(kWiaLogInfo, u"%s: WIA_EVENT_DEVICE_CONNECTED", kName);
    } else if (IsEqualGUID(event, WIA_EVENT_CANCEL_IO)) {
        WiaLog(kWiaLogInfo, u"%s: WIA_EVENT_CANCEL_IO", kName);
        CancelScan(false);
    } else {
        // 39 characters hold the 38-character braced GUID text plus its terminator.
        WCHAR text[39] = {};
        StringFromGUID2(event, text, 39);
        WiaLog(kWiaLogInfo, u"%s: %s (most likely button event)", kName, text);
    }
    return trace.Return(S_OK);
}

// Cancel is signalled to the device even when nothing is scanning. The wait happens only when
// asked for and while m_IsScanning is still 1.
void CZQWiaMiniDrvBase::CancelScan(bool wait) {
    static const WCHAR* const kName = u"CZQWiaMiniDrvBase::CancelScan";
    FunctionTrace trace(kName);
    WiaLog(kWiaLogInfo, u"%s: m_IsScanning=%d", kName, m_IsScanning.load());
    // Marked before the device hears of it: whatever the device answers after the cancel, the
    // acquisition sees the cancel.
    if (m_IsScanning.load()) m_CancelSeen.exchange(1);
    // The guard keeps the device control alive while the cancel reaches it.
    EnterCriticalSection(&m_devControlLock);
    // ScanCancel runs while the lock is held, so SetDevControl cannot delete the control during
    // the call.
    if (IWiaDevControl* control = m_pDevControl.load()) control->ScanCancel();
    LeaveCriticalSection(&m_devControlLock);
    if (!wait || !m_IsScanning.load()) return;
    // A timeout or a failed wait is only logged; CancelScan returns either way.
    switch (WaitForSingleObject(m_hAcquisitionDone, kAcquisitionWaitMs)) {
    case WAIT_OBJECT_0:
        WiaLog(kWiaLogInfo, u"%s: Scan completed.", kName);
        break;
    case WAIT_TIMEOUT:
        WiaLog(kWiaLogError, u"%s: Scan did not complete within timeout.", kName);
        break;
    default:
        WiaLog(kWiaLogError, u"%s: WaitForSingleObject failed. GetLastError()=%d", kName, ::GetLastError());
        break;
    }
}

}  // namespace ZQWIA

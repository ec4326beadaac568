// The scanner object's front-panel properties, application events, STI forwarding without a
// handler, the inert lamp, gamma and initialisation methods, and the HRESULT-to-driver-error
// mapping.
#include "scanner/object/GlyxoRestScanner.h"

#include "devicemodel/scan/IWalkupScan.h"
#include "scanner/log2/CallTracer.h"

#include <cmath>
#include <cstring>

namespace {

// The scanner's failure results, compared by exact value in the switch below; several pairs share
// one driver error code.
constexpr HRESULT kScanAdfCoverOpen = static_cast<HRESULT>(0x83E8EBF3u);
constexpr HRESULT kScanMotorFailure = static_cast<HRESULT>(0x83E8EBF4u);
constexpr HRESULT kScanCalibrationFailure = static_cast<HRESULT>(0x83E8EBF5u);
constexpr HRESULT kScanAdfPickFailure = static_cast<HRESULT>(0x83E8EBF6u);
constexpr HRESULT kScanAdfJam = static_cast<HRESULT>(0x83E8EBF7u);
constexpr HRESULT kScanAdfEmpty = static_cast<HRESULT>(0x83E8EBF8u);
constexpr HRESULT kScanCancelledHost = static_cast<HRESULT>(0x83E8EBFBu);
constexpr HRESULT kScanCancelled = static_cast<HRESULT>(0x83E8EBFCu);
constexpr HRESULT kScanUnspecified = static_cast<HRESULT>(0x83E8EBFDu);
constexpr HRESULT kScanBusy = static_cast<HRESULT>(0x83E8EBFFu);

// The log line written by every method here that only checks its arguments and reports success.
constexpr const WCHAR* kNothing = u"Function does nothing currently";

// True only when tag is non-null and holds the same characters as known; a null tag matches
// nothing, so an unknown or missing property name falls through to the invalid-property branches.
bool SameTag(const WCHAR* tag, const WCHAR* known) {
    return tag && std::u16string_view(tag) == std::u16string_view(known);
}

}  // namespace

// Converts the device's user-action timeout to a ULONG by rounding to the nearest whole number,
// e.g. 2.5 gives 3 and 2.4 gives 2.
ULONG FrontPanelUserTimeout(double value) {
    // NaN, infinities and negative values all yield 0 instead of an undefined conversion.
    if (!std::isfinite(value) || value < 0.0) return 0;
    double rounded = std::round(value);  // halves away from zero
    // A value above the ULONG range also yields 0 rather than wrapping.
    if (rounded > 4294967295.0) return 0;
    return static_cast<ULONG>(rounded);
}

// Sets the not-implemented driver code and returns E_NOTIMPL; a null out-pointer gives E_POINTER
// and writes nothing.
HRESULT CGlyxoRestScanner::NotImplemented(ULONG* pdwErrorCode) {
    if (!pdwErrorCode) return E_POINTER;
    *pdwErrorCode = GERR_NOT_IMPLEMENTED;
    return E_NOTIMPL;
}

// ---- HRESULT to driver error ----

void CGlyxoRestScanner::MapHResultToError(HRESULT hr, ULONG* pdwErrorCode) {
    // A result with no case below keeps GERR_UNKNOWN and a null text, which selects the
    // hex-formatted log line further down.
    ULONG code = GERR_UNKNOWN;
    const WCHAR* text = nullptr;
    switch (hr) {
    case S_OK:
        code = GERR_NONE;
        text = u"S_OK passed into error mapping.. no error to report";
        break;
    case kScanAdfCoverOpen:
        code = GERR_ADF_HATCH_OPEN;
        text = u"ADF cover open";
        break;
    // Motor and calibration failures are deliberately folded into one driver code.
    case kScanMotorFailure:
    case kScanCalibrationFailure:
        code = GERR_CALIBRATION_FAILED;
        text = u"Scanner calibration or motor failure";
        break;
    case kScanAdfPickFailure:
        code = GERR_ADF_PICK_FAILED;
        text = u"ADF pick failed";
        break;
    case kScanAdfJam:
        code = GERR_ADF_JAMMED;
        text = u"ADF paper jam";
        break;
    case kScanAdfEmpty:
        code = GERR_ADF_EMPTY;
        text = u"ADF empty, surprise page removal?";
        break;
    // Both cancel results give GERR_CANCEL_PRESSED; only the log text tells host cancels from
    // others.
    case kScanCancelledHost:
        code = GERR_CANCEL_PRESSED;
        text = u"Scan was cancelled by the host";
        break;
    case kScanCancelled:
        code = GERR_CANCEL_PRESSED;
        text = u"Scan was cancelled - probably at front panel";
        break;
    case kScanUnspecified:
        code = GERR_UNKNOWN;
        text = u"Unspecified error";
        break;
    case kScanBusy:
        code = GERR_RESERVE_BUSY;
        text = u"Scanner Busy (only relevant in StartScan?), mapped to GERR_RESERVE_BUSY";
        break;
    default:
        break;
    }
    // Logging is optional; mapping still happens without a log.
    if (m_pLog) {
        if (text)
            m_pLog->LogText(text);
        else
            m_pLog->LogMessage(u"Unexpected error 0x%08x received, mapping to GERR_UNKNOWN", hr);
    }
    // A null out-pointer is allowed: the mapping is then only logged.
    if (pdwErrorCode) *pdwErrorCode = code;
}

// ---- front panel ----

HRESULT CGlyxoRestScanner::GetFrontPanelSettings(std::u16string& shortcut) {
    // Reads the walkup settings and caps in one session and caches duplex, scan caps and timeout
    // on the object for GetHWPropValue; the shortcut goes out through the reference.
    if (!m_pEngine) return E_FAIL;
    DWORD start = GetTickCount();
    // The engine lock is held from opening to closing the walkup session so no other engine call
    // runs in between.
    CAutoCriticalSection guard(&m_engineSection);
    QVDeviceModel::IWalkupScan* walkup = nullptr;
    HRESULT hr = m_pEngine->OpenWalkupScanSession(&walkup);
    // An open that reports success but yields no interface is treated as a failure: the session is
    // still closed, and E_FAIL is returned instead of the success code.
    if (FAILED(hr) || !walkup) {
        if (m_pLog) m_pLog->LogText(LOG2_CLASS_ERROR | LOG2_AREA_MESSAGE, u"error opening Walkup Session");
        if (SUCCEEDED(hr)) m_pEngine->CloseWalkupScanSession();
        return SUCCEEDED(hr) ? E_FAIL : hr;
    }
    QVDeviceModel::WalkupScanSettingsInfo settings;
    hr = walkup->GetWalkupScanSettings(settings, nullptr);
    if (FAILED(hr)) {
        if (m_pLog) m_pLog->LogText(LOG2_CLASS_ERROR | LOG2_AREA_MESSAGE, u"error getting Walkup settings");
    } else {
        shortcut = settings.Shortcut;
        // Plex value 2 is cached as duplex 1; any other value caches 0.
        m_dwFrontPanelDuplex = settings.Plex == 2 ? 1 : 0;
        QVDeviceModel::WalkupScanCapsInfo caps;
        HRESULT capsResult = walkup->GetWalkupScanCaps(caps, nullptr);
        if (SUCCEEDED(capsResult)) {
            if (m_pLog) m_pLog->LogText(u"Device supports walkupScanCaps");
            // m_dwFrontPanelScanCaps is written only when the caps report multi-item platen scans;
            // otherwise it keeps whatever value it already had.
            if (caps.SupportsMultiItemScanFromPlaten) {
                m_dwFrontPanelScanCaps = 3;
                if (m_pLog) m_pLog->LogText(u"SupportsMultiItemScanFromPlaten = TRUE");
            }
            // Converted with FrontPanelUserTimeout, so a bad or out-of-range timeout is cached as
            // 0.
            m_dwFrontPanelUserTimeout = FrontPanelUserTimeout(caps.UserActionTimeout);
        } else if (m_pLog) {
            m_pLog->LogMessage(u"error getting Walkup capabilities(hr=%lx) (not supported?)", capsResult);
        }
    }
    // Reached on both the success and the settings-failure path, so an opened session is always
    // closed here.
    m_pEngine->CloseWalkupScanSession();
    if (m_pLog)
        m_pLog->LogMessage(u"Open/Query/Close of WalkupScanSettings consumed %d ms",
                           static_cast<int>(GetTickCount() - start));
    return hr;
}

STDMETHODIMP CGlyxoRestScanner::GetHWPropString(ULONG hSession, LPWSTR pszTagString, LPWSTR* ppszString,
                                                ULONG* pdwErrorCode) {
    // The trace object records the final HRESULT through each assignment in the return statements.
    CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::GetHWPropString", hSession, pdwErrorCode, 0);
    // Both out-pointers are required; after this point *ppszString is null on every failure path.
    if (!pdwErrorCode || !ppszString) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    *ppszString = nullptr;
    if (!CheckSession(hSession, true, pdwErrorCode)) return trace = E_FAIL;
    // Only the front-panel shortcut tag is recognised; any other or null tag sets
    // GERR_INVALID_PROPERTY.
    if (!SameTag(pszTagString, PROPSTR_AIO_FRONTPANEL_SHORTCUT)) {
        if (m_pLog)
            m_pLog->LogMessage(u"Error: Not a recognized string property request pszTagString=%s",
                               pszTagString ? pszTagString : u"");
        *pdwErrorCode = GERR_INVALID_PROPERTY;
        return trace = E_FAIL;
    }
    if (m_pLog) m_pLog->LogText(u"Getting property front panel shortcut");
    std::u16string shortcut;
    // Queries the device each time and refreshes the cached duplex, caps and timeout values as a
    // side effect.
    HRESULT hr = GetFrontPanelSettings(shortcut);
    if (FAILED(hr)) {
        if (m_pLog) m_pLog->LogText(u"Error getting front panel settings");
        return trace = hr;
    }
    // The string is allocated with CoTaskMemAlloc, so the caller owns it and frees it with
    // CoTaskMemFree; the size includes the terminator, e.g. a 5-character shortcut takes 12 bytes.
    auto* text = static_cast<LPWSTR>(CoTaskMemAlloc((shortcut.size() + 1) * sizeof(WCHAR)));
    if (!text) {
        if (m_pLog) m_pLog->LogText(u"Memory error allocating space for property string");
        *pdwErrorCode = GERR_OUT_OF_MEMORY;
        return trace = E_FAIL;
    }
    // Copies the terminating null too, so the returned string is always terminated, even when
    // empty.
    std::memcpy(text, shortcut.c_str(), (shortcut.size() + 1) * sizeof(WCHAR));
    *ppszString = text;
    return trace = hr;
}

// Duplex, scan caps and user timeout come from the values cached by the last GetFrontPanelSettings
// run and stay 0 or stale until one has run; only flow state queries the device live.
STDMETHODIMP CGlyxoRestScanner::GetHWPropValue(ULONG hSession, LPWSTR pszTagString, ULONG* pdwValue,
                                               ULONG* pdwErrorCode) {
    CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::GetHWPropValue", hSession, pdwErrorCode, 0);
    if (!pdwErrorCode || !pdwValue) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    *pdwValue = 0;
    if (!CheckSession(hSession, true, pdwErrorCode)) return trace = E_FAIL;
    if (SameTag(pszTagString, PROPVAL_AIO_FRONTPANEL_DUPLEX)) {
        if (m_pLog) m_pLog->LogText(u"Getting property front panel duplex");
        *pdwValue = m_dwFrontPanelDuplex;
        return trace = S_OK;
    }
    if (SameTag(pszTagString, PROP_AIO_FRONTPANEL_SCAN_CAPS)) {
        if (m_pLog) m_pLog->LogText(u"Getting property front panel scan capabilities");
        *pdwValue = m_dwFrontPanelScanCaps;
        return trace = S_OK;
    }
    if (SameTag(pszTagString, PROP_AIO_FRONTPANEL_USER_TIMEOUT)) {
        if (m_pLog) m_pLog->LogText(u"Getting property front panel user timeout");
        *pdwValue = m_dwFrontPanelUserTimeout;
        return trace = S_OK;
    }
    // Flow state opens its own walkup session under the engine lock, like GetFrontPanelSettings.
    if (SameTag(pszTagString, PROP_AIO_FRONTPANEL_FLOW_STATE)) {
        if (m_pLog) m_pLog->LogText(u"Getting property front panel flow state");
        // Without an engine the flow state is reported as 0 with success.
        if (!m_pEngine) return trace = S_OK;
        CAutoCriticalSection guard(&m_engineSection);
        QVDeviceModel::IWalkupScan* walkup = nullptr;
        HRESULT open = m_pEngine->OpenWalkupScanSession(&walkup);
        HRESULT hr = S_OK;
        // A failed open leaves hr at S_OK, so the caller gets success with value 0.
        if (SUCCEEDED(open) && walkup) {
            bool received = false;
            LONG eventType = 0;
            hr = walkup->IsScanEventReceived(received, eventType);
            // Only a received event is mapped: type 4 reports 3, type 3 reports 2, type 2 reports
            // 1 and any other type reports 0.
            if (SUCCEEDED(hr) && received)
                *pdwValue = eventType == 4 ? 3 : eventType == 3 ? 2 : eventType == 2 ? 1 : 0;
        }
        // The session is closed whenever the open succeeded, even if no interface came back.
        if (SUCCEEDED(open)) m_pEngine->CloseWalkupScanSession();
        return trace = hr;
    }
    if (m_pLog)
        m_pLog->LogMessage(u"Error: Not a recognized value property request pszTagString=%s",
                           pszTagString ? pszTagString : u"");
    *pdwErrorCode = GERR_INVALID_PROPERTY;
    return trace = E_FAIL;
}

// ---- application events ----

STDMETHODIMP CGlyxoRestScanner::GetEventCapabilities(ULONG dwSession, EVENT_CAPABILITIES* pEventCaps,
                                                     ULONG* pdwErrorCode) {
    // Reports which application events the driver accepts and which driver events it can raise.
    CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::GetEventCapabilities", dwSession, pdwErrorCode, 0);
    if (!pEventCaps || !pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    // The caps are cleared before the session check, so a caller sees zeroed caps even when the
    // session is rejected.
    std::memset(pEventCaps, 0, sizeof(*pEventCaps));
    if (!CheckSession(dwSession, true, pdwErrorCode)) return trace = E_FAIL;
    // Software cancel is the only application event SendAppEvent acts on.
    pEventCaps->dwAppEventsSupported = T_EVENT_SW_CANCEL;
    pEventCaps->dwDriverEventsSupported = T_EVENT_PERCENT_COMPLETE | T_EVENT_SCAN;
    return trace = S_OK;
}

// A cancel sets m_bCancelRequested, which the read-ahead, ReadScanEx and StopScan check after each
// engine call to end the scan with GERR_CANCEL_PRESSED; StartScan clears the flag.
STDMETHODIMP CGlyxoRestScanner::SendAppEvent(ULONG dwSession, GLYXO_EVENT event, ULONG* pdwErrorCode) {
    CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::SendAppEvent", dwSession, pdwErrorCode, 0);
    if (!pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    if (!CheckSession(dwSession, true, pdwErrorCode)) return trace = E_FAIL;
    // Tested as a bit, so an event value that combines cancel with other bits still cancels; other
    // events are accepted and ignored.
    if (static_cast<ULONG>(event) & T_EVENT_SW_CANCEL) {
        if (m_pLog) m_pLog->LogText(u"Cancel Event received, firing event");
        m_bCancelRequested = true;
        if (m_pEngine) m_pEngine->SetCancel(TRUE);  // safe from any thread
        // The call blocks for half a second after signalling the cancel before returning.
        Sleep(500);
    }
    return trace = S_OK;
}

// Stores one callback per session; a new subscription replaces the previous callback and its event
// mask, and a null callback clears it.
STDMETHODIMP CGlyxoRestScanner::SubscribeDriverEvents(ULONG dwSession, IEventCallback* pIEvent, GLYXO_EVENT events,
                                                      ULONG* pdwErrorCode) {
    CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::SubscribeDriverEvents", dwSession, pdwErrorCode, 0);
    if (!pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    ScannerSessionRef session = CheckSession(dwSession, true, pdwErrorCode);
    if (!session) return trace = E_FAIL;
    // The new callback is referenced before the swap, so subscribing the same callback again
    // cannot drop it to zero references between Release and AddRef.
    if (pIEvent) pIEvent->AddRef();
    IEventCallback* previous;
    {
        // The swap happens under the session's state lock; the old callback is released only after
        // the lock is left.
        CAutoCriticalSection state(&session->StateSection());
        previous = session->State().eventCallback;
        session->State().eventCallback = pIEvent;
        session->State().subscribedEvents = static_cast<ULONG>(events);
    }
    if (previous) previous->Release();
    return trace = S_OK;
}

// Only clears the given bits from the session's mask; the callback stays stored until
// SubscribeDriverEvents replaces it.
STDMETHODIMP CGlyxoRestScanner::UnsubscribeDriverEvents(ULONG dwSession, GLYXO_EVENT events, ULONG* pdwErrorCode) {
    CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::UnsubscribeDriverEvents", dwSession, pdwErrorCode, 0);
    if (!pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    ScannerSessionRef session = CheckSession(dwSession, true, pdwErrorCode);
    if (!session) return trace = E_FAIL;
    {
        CAutoCriticalSection state(&session->StateSection());
        session->State().subscribedEvents &= ~static_cast<ULONG>(events);
    }
    if (m_pLog) m_pLog->LogText(kNothing);
    return trace = S_OK;
}

// ---- inert methods ----

STDMETHODIMP CGlyxoRestScanner::GetLampStatus(ULONG hSession, BYTE* pbLampOn, ULONG* pdwErrorCode) {
    // Always reports the lamp as on, without checking the session.
    CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::GetLampStatus", hSession, pdwErrorCode, 0);
    if (!pbLampOn || !pdwErrorCode) return trace = E_POINTER;
    *pbLampOn = 1;
    *pdwErrorCode = GERR_NONE;
    if (m_pLog) m_pLog->LogText(kNothing);
    return trace = S_OK;
}

// Defines methods that check only the error-code pointer and report success; unlike the feeder
// no-ops, they do not validate the session.
#define QV_INERT_METHOD(name)                                                         \
    STDMETHODIMP CGlyxoRestScanner::name(ULONG hSession, ULONG* pdwErrorCode) {       \
        CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::" #name, hSession, pdwErrorCode, 0); \
        if (!pdwErrorCode) return trace = E_POINTER;                                  \
        *pdwErrorCode = GERR_NONE;                                                    \
        if (m_pLog) m_pLog->LogText(kNothing);                                        \
        return trace = S_OK;                                                          \
    }
// LampOn, LampOff, InitializeScanner and ResetScanner all expand to the same argument check, log
// line and S_OK.
QV_INERT_METHOD(LampOn)
QV_INERT_METHOD(LampOff)
QV_INERT_METHOD(InitializeScanner)
QV_INERT_METHOD(ResetScanner)
#undef QV_INERT_METHOD

STDMETHODIMP CGlyxoRestScanner::SetGammaTable(ULONG hSession, ULONG, BYTE* pbyRed, BYTE* pbyGreen, BYTE* pbyBlue,
                                              ULONG* pdwErrorCode) {
    CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::SetGammaTable", hSession, pdwErrorCode, 0);
    // All three tables must be non-null although their contents are never read.
    if (!pbyRed || !pbyGreen || !pbyBlue || !pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    if (m_pLog) m_pLog->LogText(kNothing);
    return trace = S_OK;
}

// Reports state 1 once the session is valid; the stored state is never consulted.
STDMETHODIMP CGlyxoRestScanner::GetLampInstantWarmupState(ULONG hSession, BYTE* pbyState, ULONG* pdwErrorCode) {
    CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::GetLampInstantWarmupState", hSession, pdwErrorCode, 0);
    if (!pbyState || !pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    if (!CheckSession(hSession, true, pdwErrorCode)) return trace = E_FAIL;
    *pbyState = 1;
    if (m_pLog) m_pLog->LogText(kNothing);
    return trace = S_OK;
}

STDMETHODIMP CGlyxoRestScanner::SetLampInstantWarmupState(ULONG hSession, BYTE, ULONG* pdwErrorCode) {
    CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::SetLampInstantWarmupState", hSession, pdwErrorCode, 0);
    if (!pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    if (!CheckSession(hSession, true, pdwErrorCode)) return trace = E_FAIL;
    if (m_pLog) m_pLog->LogText(kNothing);
    return trace = S_OK;
}

// ---- STI: forwarded to the object's handler ----

STDMETHODIMP CGlyxoRestScanner::StiInitialize(LPWSTR, ULONG dwDevIOType, ULONG dwStiCapabilities,
                                              HANDLE hParametersKey, ULONG* pdwErrorCode) {
    // Runs the REST initialisation from the parameters key and then hands the resulting port name
    // to the STI handler, if one exists.
    static const WCHAR* const kFunction = u"CGlyxoRestScanner::StiInitialize";
    CHRESULT2 trace(m_pLog, kFunction, 0, pdwErrorCode, 0);
    if (!pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    // I/O type 5 only adds a warning to the log; initialisation continues.
    if (dwDevIOType == 5 && m_pLog)
        m_pLog->LogMessage(u"%s WARNING: This is a networked device - no Sti handler supported", kFunction);
    HRESULT hr;
    std::u16string portName;
    {
        // The port name is copied under the engine lock, so the handler call below runs on a
        // stable copy without holding the lock.
        CAutoCriticalSection guard(&m_engineSection);
        hr = InitForRestScan(reinterpret_cast<HKEY>(hParametersKey));
        portName = m_portName;
    }
    // Any initialisation failure is reported as GERR_INVALID_PARAMETER with the initialisation
    // HRESULT.
    if (FAILED(hr)) {
        *pdwErrorCode = GERR_INVALID_PARAMETER;
        if (m_pLog) m_pLog->LogMessage(u"%s could not init rest scan", kFunction);
        return trace = hr;
    }
    // The REST initialisation has already run at this point, so a missing handler still leaves the
    // object initialised.
    if (!m_pStiHandler) {
        *pdwErrorCode = GERR_NOT_IMPLEMENTED;
        if (m_pLog) m_pLog->LogMessage(u"%s null sti handler", kFunction);
        return trace = E_NOTIMPL;
    }
    if (portName.empty()) {
        if (m_pLog) m_pLog->LogMessage(u"%s Error: port name is empty - was device disconnected?", kFunction);
        *pdwErrorCode = GERR_INVALID_PARAMETER;
        return trace = S_OK;
    }
    // The handler's HRESULT is returned unchanged and *pdwErrorCode is not touched by it.
    hr = m_pStiHandler->StiInitialize(portName.c_str(), dwDevIOType, dwStiCapabilities,
                                      reinterpret_cast<HKEY>(hParametersKey));
    if (m_pLog) {
        m_pLog->LogMessage(u"result of StiInitialize(USBPort=%s) hr=0x%08X pdwErrorCode=%d", portName.c_str(), hr,
                           *pdwErrorCode);
        m_pLog->LogMessage(u"%s: Finished hr=0x%08X", kFunction, hr);
    }
    return trace = hr;
}

// The six forwarding methods: the handler's result, or S_OK without a handler.
#define QV_FORWARD_TO_STI_HANDLER(name, call)                                                      \
    do {                                                                                           \
        if (!m_pStiHandler) {                                                                      \
            if (m_pLog)                                                                            \
                m_pLog->LogMessage(u"%s null sti handler - ok if network device", u"CGlyxoRestScanner::" name); \
            return S_OK;                                                                           \
        }                                                                                          \
        return m_pStiHandler->call;                                                                \
    } while (0)

STDMETHODIMP CGlyxoRestScanner::GetNumStiEvents(ULONG* pdwNumEvents) {
    QV_FORWARD_TO_STI_HANDLER("GetNumStiEvents", GetNumStiEvents(pdwNumEvents));
}
STDMETHODIMP CGlyxoRestScanner::GetStiEventInfo(ULONG dwEventIndex, STI_EVENT_INFO* pEventInfo) {
    QV_FORWARD_TO_STI_HANDLER("GetStiEventInfo", GetStiEventInfo(dwEventIndex, pEventInfo));
}
STDMETHODIMP CGlyxoRestScanner::SetStiEventHandle(HANDLE hEvent) {
    QV_FORWARD_TO_STI_HANDLER("SetStiEventHandle", SetStiEventHandle(hEvent));
}
STDMETHODIMP CGlyxoRestScanner::GetStiEventGuid(GUID* pEventGUID) {
    QV_FORWARD_TO_STI_HANDLER("GetStiEventGuid", GetStiEventGuid(pEventGUID));
}
STDMETHODIMP CGlyxoRestScanner::EnableStiEventMonitoring() {
    QV_FORWARD_TO_STI_HANDLER("EnableStiEventMonitoring", EnableStiEventMonitoring());
}
STDMETHODIMP CGlyxoRestScanner::DisableStiEventMonitoring(LONG IsDeviceDisconnected) {
    QV_FORWARD_TO_STI_HANDLER("DisableStiEventMonitoring", DisableStiEventMonitoring(IsDeviceDisconnected));
}
#undef QV_FORWARD_TO_STI_HANDLER

// CScanGlyxo: creation of the scanner object, the session and its capability records, network
// reservation, the feeder's readiness, the lamp, gamma tables and hardware properties.
#include "wia/client/ScanGlyxo.h"

#include "scanner/contract/DriverErrors.h"
#include "wia/FunctionTrace.h"
#include "wia/WiaLog.h"
#include "wia/client/ScannerLockGuard.h"

#include <cstring>

namespace Glyxo {

using ZQWIA::FunctionTrace;
using ZQWIA::kWiaLogError;
using ZQWIA::kWiaLogInfo;
using ZQWIA::WiaLog;

namespace {

// Reservation locks wait as long as the lock guard's calls do.
constexpr ULONG kLockTimeoutMs = CScannerLockGuard::kLockTimeoutMs;

// A fixed field's text up to its NUL, never past the field.
template <size_t N>
std::u16string_view FieldText(const WCHAR (&field)[N]) {
    // Stops at the first NUL or at N, so a field without a NUL yields all N characters and never
    // reads past the array.
    size_t length = 0;
    while (length < N && field[length]) ++length;
    return std::u16string_view(field, length);
}

// The one capability call of an optional interface, into a record nobody reads again.
template <class I>
HRESULT ReadOnce(I* optional, ULONG session, DWORD* error) {
    // A zero-filled stack record of the interface's declared size; only the HRESULT and error code
    // are kept, so the call counts only by whether it succeeds.
    BYTE record[I::kRecordBytes] = {};
    return optional->GetCapabilities(session, record, error);
}

// Releases first so a reopened session keeps no pointer from the last one; on a failed or null
// query the pointer stays empty, which later code reads as the feature being absent.
template <class T>
void Query(IScanner* scanner, REFIID iid, CComPtr<T>& pointer) {
    pointer.Release();
    T* raw = nullptr;
    if (SUCCEEDED(scanner->QueryInterface(iid, reinterpret_cast<void**>(&raw))) && raw) pointer.Attach(raw);
}

}  // namespace

// The manual-reset event starts signalled, so the gate starts idle.
CScanGlyxo::CScanGlyxo() {
    InitializeCriticalSection(&m_gateSection);
    m_hGateIdle = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

// The session is closed while the interfaces are still held; the event and critical section go
// last because CloseSession still uses the gate.
CScanGlyxo::~CScanGlyxo() {
    DWORD error = 0;
    CloseSession(&error);
    ReleaseInterfaces();
    if (m_hGateIdle) CloseHandle(m_hGateIdle);
    DeleteCriticalSection(&m_gateSection);
}

HRESULT CScanGlyxo::CreateScanner(const GLYXO_DEV_INFO* info, IScanner** scanner) {
    FunctionTrace trace(u"CScanGlyxo::CreateScanner");
    if (!info || !scanner) return trace.Return(E_POINTER);
    *scanner = nullptr;
    // A non-empty model string tries the class factory; if the class object lacks that factory,
    // creation falls back to CoCreateInstance.
    if (info->ModelString[0]) {
        CComPtr<IScannerClassFactory> factory;
        if (SUCCEEDED(CoGetClassObject(info->clsidGlyxo, CLSCTX_INPROC_SERVER, nullptr, IID_IScannerClassFactory,
                                       reinterpret_cast<void**>(&factory))) &&
            factory) {
            WCHAR model[16];
            // The model is copied through FieldText, so the factory gets a NUL-ended string even
            // when the record's field has none.
            CopyDevInfoText(model, FieldText(info->ModelString));
            const HRESULT hr = factory->CreateScanner(model, scanner);
            if (FAILED(hr))
                WiaLog(kWiaLogError, u"Scanner Custom Class Factory failed, hr = 0x%08x", static_cast<DWORD>(hr));
            // The factory's result is returned as is, with no fallback to CoCreateInstance when it
            // fails.
            return trace.Return(hr);
        }
    }
    const HRESULT hr = CoCreateInstance(info->clsidGlyxo, nullptr, CLSCTX_INPROC_SERVER, IID_IScanner,
                                        reinterpret_cast<void**>(scanner));
    if (FAILED(hr))
        WiaLog(kWiaLogError, u"CoCreateInstance(pDevInfo->clsidGlyxo) failed, hr = 0x%08x", static_cast<DWORD>(hr));
    return trace.Return(hr);
}

HRESULT CScanGlyxo::OpenSession(const GLYXO_DEV_INFO* info, DWORD* error) {
    FunctionTrace trace(u"CScanGlyxo::OpenSession");
    if (!error) return trace.Return(E_POINTER);
    *error = 0;
    // An attached scanner, even from an open that failed after creation, makes a second
    // OpenSession E_UNEXPECTED until CloseSession releases it.
    if (m_pScanner) return trace.Return(E_UNEXPECTED);
    if (!info) return trace.Return(E_POINTER);
    IScanner* created = nullptr;
    HRESULT hr = CreateScanner(info, &created);
    // A success that hands back no pointer is treated as a missing interface.
    if (SUCCEEDED(hr) && !created) hr = E_NOINTERFACE;
    if (SUCCEEDED(hr)) {
        // Attach takes over the one reference CreateScanner returned, without adding another.
        m_pScanner.Attach(created);
        WCHAR name[261];
        CopyDevInfoText(name, FieldText(info->DevName));
        hr = m_pScanner->OpenScannerSession(name, info->IOType, &m_hSession, error);
        // The read-ahead thread gets the scanner and session handle only once the session is open.
        if (SUCCEEDED(hr)) m_thread.SetScanner(m_pScanner, m_hSession);
    }
    // m_bSessionOpen false keeps CloseSession from calling CloseScannerSession for a session that
    // never opened.
    if (FAILED(hr)) {
        m_bSessionOpen = false;
        return trace.Return(hr);
    }
    m_bSessionOpen = true;
    // A failed capability read closes the whole session and releases every interface, so the
    // client is left closed.
    hr = InitGlyxoCapabilities(error);
    if (FAILED(hr)) {
        DWORD closeError = 0;
        CloseSession(&closeError);
        return trace.Return(hr);
    }
    // Stored only after a full success; UnreserveScanner reads it to decide whether to keep a
    // reservation.
    m_wIOType = static_cast<WORD>(info->IOType);
    return trace.Return(S_OK);
}

HRESULT CScanGlyxo::InitGlyxoCapabilities(DWORD* error) {
    FunctionTrace trace(u"CScanGlyxo::InitGlyxoCapabilities");
    // Cleared first, so an absent interface or a reopened session leaves no values from before.
    m_scannerCaps = {};
    m_adf2Caps = {};
    m_adf3Caps = {};
    m_adf4Caps = {};
    m_adf4ExtendedCaps = {};
    m_compressionCaps = {};
    std::memset(m_resCCDCaps, 0, sizeof(m_resCCDCaps));
    std::memset(m_resolutionCaps, 0, sizeof(m_resolutionCaps));
    m_eventCaps = {};

    // The interface queries and capability reads run under the scanner lock; a failed lock returns
    // its result and error code with nothing queried.
    CScannerLockGuard guard(m_pScanner, m_hSession);
    *error = guard.Error();
    if (!guard.Locked()) return trace.Return(guard.Result());

    IScanner* s = m_pScanner;
    Query(s, IID_IADF2, m_pADF2);
    Query(s, IID_IADF3, m_pADF3);
    Query(s, IID_IADF4, m_pADF4);
    Query(s, IID_IOptionalF2F5586B, m_pOptionalF2F5586B);
    Query(s, IID_ICompression, m_pCompression);
    Query(s, IID_IOptionalB70D71A5, m_pOptionalB70D71A5);
    Query(s, IID_INetworkScanReserve, m_pNetworkScanReserve);
    Query(s, IID_IResCCD, m_pResCCD);
    Query(s, IID_IResolution, m_pResolution);
    Query(s, IID_IOptional73C93BB4, m_pOptional73C93BB4);
    Query(s, IID_ILampInstantWarmup, m_pLampInstantWarmup);
    Query(s, IID_IHWProperty, m_pHWProperty);
    Query(s, IID_IOptional46D00E3B, m_pOptional46D00E3B);
    Query(s, IID_IOptionalE383AAD9, m_pOptionalE383AAD9);
    Query(s, IID_IOptional00A3981B, m_pOptional00A3981B);
    Query(s, IID_IOptional4D623AE3, m_pOptional4D623AE3);
    Query(s, IID_IOptional9CB47BBF, m_pOptional9CB47BBF);
    Query(s, IID_IOptional3198F15C, m_pOptional3198F15C);
    Query(s, IID_IEventNotify, m_pEventNotify);

    const ULONG session = m_hSession;
    // Each later read runs only while hr succeeds, so the first failure ends the chain and is
    // returned with its error code.
    HRESULT hr = s->GetScannerCapabilities(session, &m_scannerCaps, error);
    if (SUCCEEDED(hr) && m_pADF2) {
        hr = m_pADF2->GetADF2Capabilities(session, &m_adf2Caps, error);
        WiaLog(kWiaLogInfo, u"GetADF2Caps HasADF %d", m_adf2Caps.byHasADF);
        // A feeder interface whose record reports no feeder is released, so later checks of the
        // pointer treat the feeder as absent.
        if (SUCCEEDED(hr) && !m_adf2Caps.byHasADF) m_pADF2.Release();
    }
    if (SUCCEEDED(hr) && m_pADF3) {
        hr = m_pADF3->GetADF3Capabilities(session, &m_adf3Caps, error);
        WiaLog(kWiaLogInfo, u"GetADF3Caps HasADF %d", m_adf3Caps.byHasADF);
        if (SUCCEEDED(hr) && !m_adf3Caps.byHasADF) m_pADF3.Release();
    }
    if (SUCCEEDED(hr) && m_pADF4) {
        hr = m_pADF4->GetADF4Capabilities(session, &m_adf4Caps, error);
        WiaLog(kWiaLogInfo, u"GetADF4Caps HasADF %d", m_adf4Caps.byHasADF);
        if (SUCCEEDED(hr)) {
            if (!m_adf4Caps.byHasADF)
                m_pADF4.Release();
            else
                hr = m_pADF4->GetADF4ExtendedCapabilities(session, nullptr, &m_adf4ExtendedCaps, error);
        }
    }
    if (SUCCEEDED(hr) && m_pCompression) hr = m_pCompression->GetCompressionCapabilities(session, &m_compressionCaps, error);
    if (SUCCEEDED(hr) && m_pResolution) {
        // IResolution and IResCCD are used exclusively: the legacy flag drops IResolution and
        // keeps IResCCD; otherwise IResCCD is dropped, and the feeder record (index 1) is read
        // only when a feeder interface remains.
        hr = m_pResolution->GetResolutionCapabilities(session, 0, &m_resolutionCaps[0], error);
        if (SUCCEEDED(hr)) {
            if (m_resolutionCaps[0].bUseLegacyValues) {
                WiaLog(kWiaLogInfo, u"IResolution supported, but bUseLegacyValues is TRUE, so revert to IResCCD");
                m_pResolution.Release();
            } else {
                WiaLog(kWiaLogInfo, u"IResolution found, not using legacy values, so ignore IResCCD if available");
                m_pResCCD.Release();
                if (HasFeederInterface())
                    hr = m_pResolution->GetResolutionCapabilities(session, 1, &m_resolutionCaps[1], error);
            }
        }
    }
    if (SUCCEEDED(hr) && m_pResCCD) {
        // A failed platen read zeroes its record. With a feeder interface, hr is the feeder read
        // alone, so a platen failure does not fail the open. Without one, the platen result
        // becomes hr.
        const HRESULT platen = m_pResCCD->GetResCCDCapabilities(session, 0, &m_resCCDCaps[0], error);
        if (FAILED(platen)) m_resCCDCaps[0] = {};
        hr = HasFeederInterface() ? m_pResCCD->GetResCCDCapabilities(session, 1, &m_resCCDCaps[1], error) : platen;
    }
    if (SUCCEEDED(hr) && m_pOptional73C93BB4) hr = ReadOnce(m_pOptional73C93BB4.p, session, error);
    if (SUCCEEDED(hr) && m_pOptional46D00E3B) hr = ReadOnce(m_pOptional46D00E3B.p, session, error);
    if (SUCCEEDED(hr) && m_pOptional4D623AE3) hr = ReadOnce(m_pOptional4D623AE3.p, session, error);
    if (SUCCEEDED(hr) && m_pOptional00A3981B) hr = ReadOnce(m_pOptional00A3981B.p, session, error);
    if (SUCCEEDED(hr) && m_pOptional3198F15C) hr = ReadOnce(m_pOptional3198F15C.p, session, error);
    // Probes for a line count; its result and error code are only logged and never fail the open.
    if (SUCCEEDED(hr) && m_pHWProperty) {
        ULONG lines = 0, propertyError = 0;
        m_pHWProperty->GetHWPropValue(session, const_cast<LPWSTR>(u"Lines Last Scanned"), &lines, &propertyError);
        WiaLog(kWiaLogInfo, propertyError == 0 ? u"H/W supports line count for JPG compressed pass-thru scans"
                                               : u"H/W does not support line count for JPG compressed pass-thru scans");
    }
    if (SUCCEEDED(hr) && m_pEventNotify) hr = m_pEventNotify->GetEventCapabilities(session, &m_eventCaps, error);
    return trace.Return(hr);
}

// Releases in declaration order, the scanner first; every pointer is left empty, so the feature
// checks see nothing until the next open.
void CScanGlyxo::ReleaseInterfaces() {
    m_pScanner.Release();
    m_pADF2.Release();
    m_pADF3.Release();
    m_pADF4.Release();
    m_pOptionalF2F5586B.Release();
    m_pCompression.Release();
    m_pOptionalB70D71A5.Release();
    m_pLampInstantWarmup.Release();
    m_pNetworkScanReserve.Release();
    m_pResCCD.Release();
    m_pResolution.Release();
    m_pOptional73C93BB4.Release();
    m_pHWProperty.Release();
    m_pOptional46D00E3B.Release();
    m_pOptionalE383AAD9.Release();
    m_pOptional00A3981B.Release();
    m_pOptional4D623AE3.Release();
    m_pOptional9CB47BBF.Release();
    m_pOptional3198F15C.Release();
    m_pEventNotify.Release();
}

HRESULT CScanGlyxo::CloseSession(DWORD* error) {
    FunctionTrace trace(u"CScanGlyxo::CloseSession");
    if (!error) return trace.Return(E_POINTER);
    *error = 0;
    // With no scanner attached there is nothing to close, so the call succeeds.
    if (!m_pScanner) return trace.Return(S_OK);
    // Holds the gate so a cancel's stop cannot run concurrently. While m_bClosing is true,
    // UnreserveScanner releases a reservation it otherwise keeps.
    PageOperation operation(*this);
    m_bClosing = true;
    // The stop's result comes first; a close failure is reported only when the stop succeeded.
    HRESULT hr = DoScanStop(error, nullptr);
    // The read-ahead thread is closed before its session.
    m_thread.Close();
    if (m_bSessionOpen) {
        DWORD closeError = 0;
        const HRESULT closed = m_pScanner->CloseScannerSession(m_hSession, &closeError);
        if (SUCCEEDED(hr) && FAILED(closed)) {
            hr = closed;
            *error = closeError;
        }
    }
    ReleaseInterfaces();
    // The handle is reset after the release; the gate is given back when the operation object
    // leaves scope at the return.
    m_hSession = 0;
    m_bClosing = false;
    return trace.Return(hr);
}

// ---- network reservation ----

HRESULT CScanGlyxo::ReserveScanner(DWORD* error) {
    FunctionTrace trace(u"CScanGlyxo::ReserveScanner");
    if (!error) return trace.Return(E_POINTER);
    *error = 0;
    // A scanner without the reservation interface needs no reservation, so the call succeeds.
    if (!m_pNetworkScanReserve) return trace.Return(S_OK);
    if (m_bReserved) {
        WiaLog(kWiaLogInfo, u"Already reserved");
        return trace.Return(S_OK);
    }
    WiaLog(kWiaLogInfo, u"Not reserved yet. Calling JobReserveHW.");
    // Reserving takes a PROCESS lock that stays held while reserved; when JobReserveHW fails, the
    // lock is given back so nothing is left half taken.
    HRESULT hr = m_pScanner->LockScanner(m_hSession, PROCESS, kLockTimeoutMs, error);
    if (FAILED(hr)) return trace.Return(hr);
    hr = m_pNetworkScanReserve->JobReserveHW(m_hSession, 0, error);
    if (FAILED(hr)) {
        ULONG unlockError = 0;
        m_pScanner->UnlockScanner(m_hSession, &unlockError);
        return trace.Return(hr);
    }
    m_bReserved = true;
    return trace.Return(S_OK);
}

HRESULT CScanGlyxo::UnreserveScanner(DWORD* error) {
    FunctionTrace trace(u"CScanGlyxo::UnreserveScanner");
    if (!error) return trace.Return(E_POINTER);
    *error = 0;
    if (!m_pNetworkScanReserve) return trace.Return(S_OK);
    const bool networkScanner = m_wIOType == 5 || m_wIOType == 8;
    WiaLog(kWiaLogInfo, u"bReserved=%d bADFJobLock=%d bNetworkScanner=%d", m_bReserved, m_bADFJobLock.load(),
           networkScanner);
    // The reservation is kept when none is held, or when a feeder job lock is held or m_wIOType is
    // 5 or 8, unless closing. Example: with IO type 5, reserved and not closing, this returns S_OK
    // without JobReleaseHW.
    if (!m_bReserved || ((m_bADFJobLock || networkScanner) && !m_bClosing)) {
        WiaLog(kWiaLogInfo, u"Not calling JobReleaseHW.");
        return trace.Return(S_OK);
    }
    WiaLog(kWiaLogInfo, u"Calling JobReleaseHW.");
    HRESULT hr = m_pNetworkScanReserve->JobReleaseHW(m_hSession, error);
    // The flag is cleared and the unlock runs even when JobReleaseHW fails, pairing the lock
    // ReserveScanner took.
    m_bReserved = false;
    DWORD unlockError = 0;
    const HRESULT unlocked = m_pScanner->UnlockScanner(m_hSession, &unlockError);
    if (SUCCEEDED(hr) && FAILED(unlocked)) {
        hr = unlocked;
        *error = unlockError;
    }
    return trace.Return(hr);
}

// Reserves first when needed, then maps the scanner's answer: 1 cancel (which also unreserves), 2
// waiting, 3 ready, anything else an error state. Only a failed call makes the result a failure.
HRESULT CScanGlyxo::GetNetworkState(DWORD* state, DWORD* error) {
    FunctionTrace trace(u"CScanGlyxo::GetNetworkState");
    if (!state || !error) return trace.Return(E_POINTER);
    *error = 0;
    *state = NETWORK_SCAN_READY;
    if (!m_pNetworkScanReserve) return trace.Return(S_OK);
    HRESULT hr = S_OK;
    if (!m_bReserved) {
        hr = ReserveScanner(error);
        if (FAILED(hr)) {
            *state = NETWORK_SCAN_ERROR;
            return trace.Return(hr);
        }
    }
    ULONG answer = T_URS_DEFAULT;
    hr = m_pNetworkScanReserve->GetUserReadyToScanState(m_hSession, &answer, error);
    if (FAILED(hr)) {
        *state = NETWORK_SCAN_ERROR;
        return trace.Return(hr);
    }
    switch (answer) {
    case 1: {
        *state = NETWORK_CANCEL;
        DWORD unreserveError = 0;
        // The unreserve result is ignored; the state already reports the cancel.
        UnreserveScanner(&unreserveError);
        break;
    }
    case 2:
        *state = NETWORK_SCAN_WAITING;
        break;
    case 3:
        *state = NETWORK_SCAN_READY;
        break;
    default:
        *state = NETWORK_SCAN_ERROR;
        break;
    }
    return trace.Return(S_OK);
}

HRESULT CScanGlyxo::SetNetworkState(DWORD state, DWORD* error) {
    FunctionTrace trace(u"CScanGlyxo::SetNetworkState");
    if (!error) return trace.Return(E_POINTER);
    *error = 0;
    if (!m_pNetworkScanReserve) return trace.Return(S_OK);
    // Without a reservation there is nothing to tell the scanner, so the call succeeds.
    if (!m_bReserved) {
        WiaLog(kWiaLogInfo, u"Not reserved. Ignoring.");
        return trace.Return(S_OK);
    }
    HRESULT hr = S_OK;
    // States other than NETWORK_CANCEL and NETWORK_SCAN_READY change nothing and return S_OK.
    if (state == NETWORK_CANCEL) {
        WiaLog(kWiaLogInfo, u"NETWORK_CANCEL: SetUserReadyToScanState to T_URS_DEFAULT");
        hr = m_pNetworkScanReserve->SetUserReadyToScanState(m_hSession, T_URS_DEFAULT, error);
        DWORD unreserveError = 0;
        const HRESULT unreserved = UnreserveScanner(&unreserveError);
        if (SUCCEEDED(hr) && FAILED(unreserved)) {
            hr = unreserved;
            *error = unreserveError;
        }
    } else if (state == NETWORK_SCAN_READY) {
        WiaLog(kWiaLogInfo, u"NETWORK_SCAN_READY: SetUserReadyToScanState to T_URS_START");
        // NETWORK_SCAN_READY only sends T_URS_START and keeps the reservation.
        hr = m_pNetworkScanReserve->SetUserReadyToScanState(m_hSession, T_URS_START, error);
    }
    return trace.Return(hr);
}

// A waiting scanner is set ready and returns that result. A cancel or error state cancels the
// reservation and returns E_FAIL with GERR_RESERVE_FAILED, which MapGlyxoError turns into
// WIA_ERROR_NETWORK_RESERVATION_FAILED.
HRESULT CScanGlyxo::VerifyScannerReady(DWORD* error) {
    FunctionTrace trace(u"CScanGlyxo::VerifyScannerReady");
    if (!error) return trace.Return(E_POINTER);
    *error = 0;
    DWORD state = NETWORK_SCAN_READY;
    HRESULT hr = GetNetworkState(&state, error);
    if (FAILED(hr)) return trace.Return(hr);
    if (state == NETWORK_SCAN_READY) return trace.Return(S_OK);
    if (state == NETWORK_SCAN_WAITING) {
        WiaLog(kWiaLogInfo, u"NETWORK_SCAN_WAITING; Setting to NETWORK_SCAN_READY");
        return trace.Return(SetNetworkState(NETWORK_SCAN_READY, error));
    }
    // The cancel's own result is discarded, and its error code is overwritten on the next line.
    SetNetworkState(NETWORK_CANCEL, error);
    *error = GERR_RESERVE_FAILED;
    return trace.Return(E_FAIL);
}

// ---- feeder, lamp, gamma ----

HRESULT CScanGlyxo::GetADFReady(BYTE* ready, DWORD* error) {
    static const WCHAR* const kName = u"CScanGlyxo::GetADFReady";
    FunctionTrace trace(kName);
    if (!ready || !error) return trace.Return(E_POINTER);
    *ready = 0;
    *error = 0;
    // Without a feeder, the answer is not ready and S_OK, with no error code.
    if (!IsADFAvailable()) return trace.Return(S_OK);
    BYTE isReady = 0;
    const HRESULT hr = Locked(error, [&] { return m_pADF2->ADFIsReady(m_hSession, &isReady, error); });
    *ready = isReady ? 1 : 0;
    WiaLog(kWiaLogInfo, u"%s: bReady=%d", kName, *ready);
    // A not-ready feeder with no error code gets GERR_ADF_EMPTY, while hr stays a success, so the
    // caller can report an empty feeder.
    if (!*ready && *error == 0) *error = GERR_ADF_EMPTY;
    return trace.Return(hr);
}

bool CScanGlyxo::UsesADFLamp(WORD source) const {
    // Only source 1 on an ADF4 whose extended record reports a feeder lamp uses that lamp; every
    // other case uses the scanner's lamp.
    return source == kSourceFeeder && m_pADF4 && m_adf4ExtendedCaps.wHasADFLamp != 0;
}

HRESULT CScanGlyxo::GetLampStatus(WORD source, BYTE* on, DWORD* error) {
    FunctionTrace trace(u"CScanGlyxo::GetLampStatus");
    if (!on || !error) return trace.Return(E_POINTER);
    *on = 0;
    *error = 0;
    if (!m_pScanner) return trace.Return(E_UNEXPECTED);
    BYTE lamp = 0;
    const HRESULT hr = Locked(error, [&] {
        return UsesADFLamp(source) ? m_pADF4->GetADFLampStatus(m_hSession, &lamp, error)
                                   : m_pScanner->GetLampStatus(m_hSession, &lamp, error);
    });
    *on = lamp ? 1 : 0;
    return trace.Return(hr);
}

HRESULT CScanGlyxo::LampOn(WORD source, DWORD* error) {
    FunctionTrace trace(u"CScanGlyxo::LampOn");
    if (!error) return trace.Return(E_POINTER);
    *error = 0;
    BYTE on = 0;
    HRESULT hr = GetLampStatus(source, &on, error);
    if (FAILED(hr)) return trace.Return(hr);
    // A lamp that is already on skips the switch-on and the warm-up.
    if (!on) {
        hr = Locked(error, [&] {
            return UsesADFLamp(source) ? m_pADF4->ADFLampOn(m_hSession, error) : m_pScanner->LampOn(m_hSession, error);
        });
        if (FAILED(hr)) return trace.Return(hr);
        // The warm-up is the capability's seconds × 1000. Unsigned tick subtraction keeps the loop
        // right across a GetTickCount wrap. Example: wLampWarmupTime 3 waits 3000 ms in three
        // 1-second sleeps, possibly a fourth.
        const DWORD switchedOn = GetTickCount();
        const DWORD warmupMs =
            1000u * (UsesADFLamp(source) ? m_adf4Caps.wLampWarmupTime : m_scannerCaps.wLampWarmupTime);
        while (GetTickCount() - switchedOn < warmupMs) Sleep(1000);
        // A lamp just switched on forces InitializeScanner below.
        m_bLampReady = false;
    }
    // InitializeScanner runs outside Locked, once after each switch-on. The flag is set before the
    // call, so a failed InitializeScanner is not repeated by the next LampOn while the lamp stays
    // on.
    if (!m_bLampReady) {
        m_bLampReady = true;
        hr = m_pScanner->InitializeScanner(m_hSession, error);
    }
    return trace.Return(hr);
}

HRESULT CScanGlyxo::SetGammaTable(DWORD size, BYTE* red, BYTE* green, BYTE* blue, DWORD* error) {
    FunctionTrace trace(u"CScanGlyxo::SetGammaTable");
    if (!error) return trace.Return(E_POINTER);
    *error = 0;
    if (!m_pScanner) return trace.Return(E_UNEXPECTED);
    return trace.Return(
        Locked(error, [&] { return m_pScanner->SetGammaTable(m_hSession, size, red, green, blue, error); }));
}

// ---- hardware properties ----

template <class Call>
HRESULT CScanGlyxo::HWPropCall(const WCHAR* name, LPCWSTR tag, const void* out, DWORD* error, Call call) {
    // A missing property interface gives E_NOTIMPL with GERR_NOT_IMPLEMENTED, checked before the
    // tag and output pointers.
    FunctionTrace trace(name);
    if (!error) return trace.Return(E_POINTER);
    *error = 0;
    WiaLog(kWiaLogInfo, u"%s: pszPropTag=%s", name, tag ? tag : u"");
    if (!m_pHWProperty) {
        *error = GERR_NOT_IMPLEMENTED;
        return trace.Return(E_NOTIMPL);
    }
    if (!tag || !out) return trace.Return(E_POINTER);
    // The tag is cast to non-const because the scanner's interface takes LPWSTR.
    return trace.Return(Locked(error, [&] { return call(const_cast<LPWSTR>(tag)); }));
}

HRESULT CScanGlyxo::GetHWPropString(LPCWSTR tag, LPWSTR* value, DWORD* error) {
    static const WCHAR* const kName = u"CScanGlyxo::GetHWPropString";
    // The output is cleared before any check, so every failure leaves it null.
    if (value) *value = nullptr;
    return HWPropCall(kName, tag, value, error, [&](LPWSTR propTag) {
        const HRESULT hr = m_pHWProperty->GetHWPropString(m_hSession, propTag, value, error);
        if (SUCCEEDED(hr)) WiaLog(kWiaLogInfo, u"%s: pszPropString=%s", kName, *value ? *value : u"");
        return hr;
    });
}

HRESULT CScanGlyxo::GetHWPropValue(LPCWSTR tag, DWORD* value, DWORD* error) {
    static const WCHAR* const kName = u"CScanGlyxo::GetHWPropValue";
    // The output is zeroed first, so a failure leaves 0.
    if (value) *value = 0;
    return HWPropCall(kName, tag, value, error, [&](LPWSTR propTag) {
        const HRESULT hr = m_pHWProperty->GetHWPropValue(m_hSession, propTag, value, error);
        if (SUCCEEDED(hr)) WiaLog(kWiaLogInfo, u"%s: dwValue=%d (0x%x)", kName, *value, *value);
        return hr;
    });
}

// Copies the scanner's CoTaskMem string into a BSTR and frees the original on every path. A
// success with no string gives a success with a null BSTR; a failed SysAllocString gives
// E_OUTOFMEMORY.
HRESULT CScanGlyxo::GetHWPropStringBstr(LPCWSTR tag, BSTR* value, DWORD* error) {
    if (!value) return E_POINTER;
    *value = nullptr;
    LPWSTR text = nullptr;
    const HRESULT hr = GetHWPropString(tag, &text, error);
    if (SUCCEEDED(hr) && text) {
        *value = SysAllocString(text);
        if (!*value) {
            CoTaskMemFree(text);
            return E_OUTOFMEMORY;
        }
    }
    CoTaskMemFree(text);
    return hr;
}

// Like the BSTR form, but copies into a std::u16string, which stays empty on failure or when no
// string comes back.
HRESULT CScanGlyxo::GetHWPropStringText(LPCWSTR tag, std::u16string& value, DWORD* error) {
    value.clear();
    LPWSTR text = nullptr;
    const HRESULT hr = GetHWPropString(tag, &text, error);
    if (SUCCEEDED(hr) && text) value = text;
    CoTaskMemFree(text);
    return hr;
}

}  // namespace Glyxo

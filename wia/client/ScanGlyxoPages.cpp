// CScanGlyxo: the page sequence (parameters, start, read, stop), feeder jobs and the cancel from
// another thread.
#include "wia/client/ScanGlyxo.h"

#include "scanner/contract/DriverErrors.h"
#include "wia/FunctionTrace.h"
#include "wia/WiaLog.h"
#include "wia/client/ScannerLockGuard.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <tuple>

namespace Glyxo {

using ZQWIA::FunctionTrace;
using ZQWIA::kWiaLogError;
using ZQWIA::kWiaLogInfo;
using ZQWIA::kWiaLogPerf;
using ZQWIA::WiaLog;

namespace {

// The page lock here and the lock in CScannerLockGuard use the same wait, so both give up after
// the same time.
constexpr ULONG kLockTimeoutMs = CScannerLockGuard::kLockTimeoutMs;
// This is the longest a single m_thread.Scan call waits. If a wait times out and the whole call
// has read nothing, ScanRead returns S_FALSE.
constexpr DWORD kReadWaitMs = 250;

// Keeps the first failure (with its error code) of a sequence of steps.
class FirstFailure {
public:
    // The caller's error is written only when a failure is added. Until then it keeps whatever
    // value the caller set before, which is usually 0.
    explicit FirstFailure(DWORD* error) : m_error(error) {}
    // Only the first failing HRESULT and its error are kept; later calls change nothing. For
    // example, Add(S_OK, 0), then Add(E_FAIL, 5), then Add(E_ABORT, 7) leaves E_FAIL with error 5.
    void Add(HRESULT hr, DWORD error) {
        if (SUCCEEDED(m_hr) && FAILED(hr)) {
            m_hr = hr;
            *m_error = error;
        }
    }
    HRESULT Result() const { return m_hr; }

private:
    DWORD* m_error;
    HRESULT m_hr = S_OK;
};

// The settings of two requests are the same, member by member (the record has padding, whose bytes
// say nothing).
bool SameSettings(const GLYXO_SCAN_PARAMS& a, const GLYXO_SCAN_PARAMS& b) {
    // std::tie makes a tuple of references to the named members. Tuple == then compares their
    // values one by one and never reads the padding bytes.
    const auto members = [](const GLYXO_SCAN_PARAMS& p) {
        const TONEMAP_PARAMETERS& t = p.tonemap;
        return std::tie(p.dwLeft, p.dwTop, p.dwWidth, p.dwLength, p.dwScanMode, p.dwScanOptions, p.byBitsPerChannel,
                        p.byEdgeEraseTop, p.wXResolution, p.wYResolution, p.wGreyChannel, p.wScanMethod,
                        p.dwBWThreshold, p.wFeedEdge, t.wGamma, t.byBrightness, t.byContrast, t.wHighlight,
                        t.wShadow, p.cSharpSmoothLevel, p.byNoiseRemovalLevel, p.byContentType,
                        p.byBlankPageSensitivity, p.byEdgeEraseBottom, p.byFillColor, p.dwPageWidth, p.dwPageHeight,
                        p.byAutoCropType, p.byACDmapping, p.byACDsensitivity, p.byEdgeEraseLeft, p.byEdgeEraseRight,
                        p.byAutoOrientQualityMode, p.byACDsensitivityBW, p.byAutoOrientLanguage,
                        p.byAutoXclusionTop, p.byAutoXclusionLeft, p.byAutoXclusionRight, p.byAutoXclusionBottom,
                        p.dwADFOptions, p.dwJpegLevel, p.byJpegCompression);
    };
    // The wReserved array is not in the tuple, so it is compared element by element here.
    return members(a) == members(b) && std::equal(std::begin(a.wReserved), std::end(a.wReserved), b.wReserved);
}
// A member added to the request must be compared above.
static_assert(sizeof(SCANNER_PARAMETERS) == 84 && sizeof(GLYXO_SCAN_PARAMS) == 96);

// The feeder flows that a request's page count chooses (every sheet, or so many pages).
constexpr DWORD kPageCountFlows = T_ADF_SINGLEPAGE_FLOW | T_ADF_MULTIPAGE_FLOW;

// The settings of two requests differ at most in how many pages they ask for.
bool SameSettingsButThePageCount(const GLYXO_SCAN_PARAMS& a, const GLYXO_SCAN_PARAMS& b) {
    // The copy of b takes a's page-count flow bits, so those bits can no longer differ. If a and b
    // differ only in single-page versus multi-page flow, the comparison succeeds.
    GLYXO_SCAN_PARAMS flowOfA = b;
    flowOfA.dwADFOptions = (b.dwADFOptions & ~kPageCountFlows) | (a.dwADFOptions & kPageCountFlows);
    return SameSettings(a, flowOfA);
}

}  // namespace

// ---- the page-operation gate ----

void CScanGlyxo::BeginPageOperation() {
    // After each wake the flag is checked again under the section. Another waiter, or
    // ClaimForCancel, may have taken the gate between SetEvent and this thread's re-entry.
    EnterCriticalSection(&m_gateSection);
    while (m_bOperationRunning) {
        LeaveCriticalSection(&m_gateSection);
        WaitForSingleObject(m_hGateIdle, INFINITE);
        EnterCriticalSection(&m_gateSection);
    }
    m_bOperationRunning = true;
    // Later callers block on the event until EndPageOperation sets it again.
    ResetEvent(m_hGateIdle);
    LeaveCriticalSection(&m_gateSection);
}

// This runs the stops that ScanCancel deferred while this operation held the gate. The section is
// left during DoScanStop so that a new cancel can still set m_bStopPending, and the loop then runs
// that stop too. It returns true when at least one stop ran.
bool CScanGlyxo::EndPageOperation() {
    bool stopped = false;
    EnterCriticalSection(&m_gateSection);
    while (m_bStopPending) {
        m_bStopPending = false;
        LeaveCriticalSection(&m_gateSection);
        DWORD error = 0;
        DoScanStop(&error, nullptr);
        stopped = true;
        EnterCriticalSection(&m_gateSection);
    }
    m_bOperationRunning = false;
    SetEvent(m_hGateIdle);
    LeaveCriticalSection(&m_gateSection);
    return stopped;
}

// If a page operation holds the gate, the stop is left to that operation's end and false is
// returned. Otherwise the caller takes the gate and must release it with EndPageOperation.
bool CScanGlyxo::ClaimForCancel() {
    EnterCriticalSection(&m_gateSection);
    const bool running = m_bOperationRunning;
    if (running) {
        m_bStopPending = true;
    } else {
        m_bOperationRunning = true;
        ResetEvent(m_hGateIdle);
    }
    LeaveCriticalSection(&m_gateSection);
    return !running;
}

// A failed parameter setup or start is stopped as cancelled. With m_lCancelled set, DoScanStop
// neither counts a page nor asks the feeder, so it ends any held feeder job. If the stop was
// triggered by a cancel while the step itself succeeded, the caller gets E_FAIL and
// GERR_CANCEL_PRESSED.
HRESULT CScanGlyxo::EndParametersOrStart(PageOperation& operation, HRESULT hr, DWORD* error) {
    if (FAILED(hr)) {
        m_lCancelled.exchange(1);
        DWORD stopError = 0;
        DoScanStop(&stopError, nullptr);
    }
    if (operation.End() && SUCCEEDED(hr)) {
        hr = E_FAIL;
        *error = GERR_CANCEL_PRESSED;
    }
    return hr;
}

// In this file the flag is set only by ScanCancel and cleared only by SetScanParams. So once
// cancelled, every start fails until new parameters arrive.
bool CScanGlyxo::FeederJobCancelled(DWORD* error) const {
    if (!m_bFeederJobCancelled) return false;
    *error = GERR_CANCEL_PRESSED;
    return true;
}

// ---- parameters ----

HRESULT CScanGlyxo::SetCompression(const GLYXO_SCAN_PARAMS& params, DWORD* error) {
    // If there is no compression interface, nothing is set and the call succeeds.
    if (!m_pCompression) return S_OK;
    if (!params.byJpegCompression) return m_pCompression->SetCompressionType(m_hSession, T_COMPRESS_NONE, error);
    // JPEG is set up as type, then level, then wire-only longevity. The chain stops at the first
    // failure and returns it.
    HRESULT hr = m_pCompression->SetCompressionType(m_hSession, T_COMPRESS_JPEG, error);
    if (SUCCEEDED(hr))
        hr = m_pCompression->SetCompressionOption(m_hSession, T_COMPRESS_OPT_JPEG_LEVEL, params.dwJpegLevel, error);
    if (SUCCEEDED(hr)) hr = m_pCompression->SetCompressionLongevity(m_hSession, T_COMPRESS_WIRE_ONLY, error);
    return hr;
}

// The error pointer is checked and zeroed first, so a caller who passes a null params or
// bufferInfo still gets error 0 with E_POINTER.
HRESULT CScanGlyxo::SetScanParams(const GLYXO_SCAN_PARAMS* params, BUFFER_INFO* bufferInfo, DWORD* error) {
    FunctionTrace trace(u"PERF: SetScanParams", kWiaLogPerf);
    if (!error) return trace.Return(E_POINTER);
    *error = 0;
    if (!params || !bufferInfo) return trace.Return(E_POINTER);
    PageOperation operation(*this);
    m_bFeederJobCancelled = false;  // parameters start an acquisition
    return trace.Return(EndParametersOrStart(operation, DoSetScanParams(params, bufferInfo, error), error));
}

HRESULT CScanGlyxo::DoSetScanParams(const GLYXO_SCAN_PARAMS* params, BUFFER_INFO* bufferInfo, DWORD* error) {
    // The buffer info is zeroed before any check, so every failure returns it empty.
    std::memset(bufferInfo, 0, sizeof(*bufferInfo));
    // While m_bScanLock is set, a page is between its start and its stop, and new parameters are
    // refused.
    if (!m_pScanner || m_bScanLock) return E_UNEXPECTED;
    if (m_bADFJobLock && !SameSettingsButThePageCount(*params, m_scanParams)) {
        // The feeder job an earlier acquisition left goes on only with its own settings; for others
        // it is ended first and this acquisition starts its own.
        WiaLog(kWiaLogInfo, u"SetScanParams: other settings than the ADF Job's, ending the job");
        const HRESULT hr = EndFeederJob(error);
        if (FAILED(hr)) return hr;
    }
    // Another page count takes the held job's next side first, in the job's own flow, which ends it
    // as it would have ended (a duplex sheet's back side with the one-sheet flow); the new flow is
    // given to the scanner for the job that follows (ScanInit).
    const bool heldFlow = m_bADFJobLock && params->dwADFOptions != m_dwADFOptions;
    if (heldFlow) WiaLog(kWiaLogInfo, u"SetScanParams: another page count than the ADF Job's, its side first");
    // The guard keeps the scanner locked for the whole setup. If locking fails, its result and
    // error are returned and nothing is reserved.
    CScannerLockGuard guard(m_pScanner, m_hSession);
    *error = guard.Error();
    if (!guard.Locked()) return guard.Result();
    HRESULT hr = ReserveScanner(error);
    if (SUCCEEDED(hr)) hr = SetCompression(*params, error);
    // The flow is set only for feeder scans. If a held job continues in its own flow, ScanInit
    // sets the new flow once that job has ended.
    if (SUCCEEDED(hr) && params->wScanMethod == kSourceFeeder && !heldFlow)
        hr = SetADFOptions(params->dwADFOptions, error);
    if (SUCCEEDED(hr)) {
        // A copy goes to GetBufferInfo, so nothing it writes reaches the caller's record.
        // m_scanParams keeps the caller's values.
        GLYXO_SCAN_PARAMS request = *params;
        hr = m_pScanner->GetBufferInfo(m_hSession, &request, bufferInfo, error);
        if (SUCCEEDED(hr)) {
            // The settings are stored only on success. A failed request therefore leaves the
            // earlier settings for the next SameSettingsButThePageCount check and for ScanInit.
            m_scanParams = *params;
            m_bufferInfo = *bufferInfo;
        }
    }
    return hr;
}

HRESULT CScanGlyxo::SetADFOptions(DWORD options, DWORD* error) {
    FunctionTrace perf(u"PERF: SetADFOptions", kWiaLogPerf);
    // This path returns E_NOTIMPL when there is no ADF2 interface.
    if (!m_pADF2) {  // no feeder to set up
        *error = GERR_NOT_IMPLEMENTED;
        return perf.Return(E_NOTIMPL);
    }
    const HRESULT hr = m_pADF2->SetADFOptions(m_hSession, options, error);
    // m_dwADFOptions records the flow the scanner last accepted. SetScanParams and ScanInit
    // compare it with the requested flow.
    if (SUCCEEDED(hr)) m_dwADFOptions = options;
    return perf.Return(hr);
}

// ---- start ----

HRESULT CScanGlyxo::ScanInit(DWORD* error) {
    // The order is: readiness check, page lock, then the feeder steps, then the lamp and scan
    // parameters.
    if (m_bScanLock) return E_UNEXPECTED;
    if (FeederJobCancelled(error)) return E_FAIL;
    HRESULT hr = VerifyScannerReady(error);
    if (FAILED(hr)) return hr;
    {
        FunctionTrace perf(u"PERF: LockScanner", kWiaLogPerf);
        hr = perf.Return(m_pScanner->LockScanner(m_hSession, PROCESS, kLockTimeoutMs, error));
    }
    if (FAILED(hr)) return hr;
    // The flag is set as soon as the lock is taken, so DoScanStop unlocks even if any later step
    // fails.
    m_bScanLock = true;
    if (FeederJobCancelled(error)) return E_FAIL;  // cancelled while the lock was awaited
    const WORD method = m_scanParams.wScanMethod;
    if (method == kSourceFeeder) {
        BYTE ready = 0;
        {
            FunctionTrace perf(u"PERF: ADFReady", kWiaLogPerf);
            hr = perf.Return(GetADFReady(&ready, error));
        }
        if (FAILED(hr)) return hr;
        if (!ready) return E_FAIL;  // error 101 from GetADFReady
        // Example: a held multi-page job meets a single-page request. SetScanParams skips the
        // flow, DoScanStop then ends the job, and on the next start the differing options are sent
        // here before a new job begins.
        if (!m_bADFJobLock && m_dwADFOptions != m_scanParams.dwADFOptions) {
            // A held job that ran in its own flow has ended: this job runs in the acquisition's.
            hr = SetADFOptions(m_scanParams.dwADFOptions, error);
            if (FAILED(hr)) return hr;
        }
        // A held job goes on without a new lock or ADFStartJob.
        if (!m_bADFJobLock) {
            FunctionTrace perf(u"PERF: ADFJobBegin", kWiaLogPerf);
            hr = perf.Return(ADFJobBegin(error));
            if (FAILED(hr)) return hr;
        }
        ULONG length = 0;
        // One sheet is fed for every page. The returned length is not used here.
        hr = m_pADF2->ADF2PaperFeed(m_hSession, &length, error);
        if (FAILED(hr)) return hr;
    }
    // Only a fresh start switches on the lamp and sends the parameters. That means no held job, or
    // one with no page counted yet; later pages of a held job reuse the scanner's state. The
    // cancel mark is cleared only on this path.
    if (!(m_bADFJobLock && m_lADFPageCount > 0)) {
        m_lCancelled.store(0);
        {
            FunctionTrace perf(u"PERF: LampOn", kWiaLogPerf);
            hr = perf.Return(LampOn(method, error));
        }
        if (FAILED(hr)) return hr;
        FunctionTrace perf(u"PERF: SetScannerParameters", kWiaLogPerf);
        hr = perf.Return(m_pScanner->SetScannerParameters(m_hSession, &m_scanParams, error));
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// The page gate is held for the whole start. A failure or a cancel during it stops the page again.
HRESULT CScanGlyxo::ScanStart(DWORD* error) {
    FunctionTrace trace(u"CScanGlyxo::ScanStart");
    if (!error) return trace.Return(E_POINTER);
    *error = 0;
    PageOperation operation(*this);
    return trace.Return(EndParametersOrStart(operation, DoScanStart(error), error));
}

HRESULT CScanGlyxo::DoScanStart(DWORD* error) {
    if (!m_pScanner) return E_UNEXPECTED;
    HRESULT hr;
    {
        FunctionTrace perf(u"PERF: ScanInit", kWiaLogPerf);
        hr = perf.Return(ScanInit(error));
    }
    if (FAILED(hr)) return hr;
    if (FeederJobCancelled(error)) return E_FAIL;  // cancelled while the page was prepared
    {
        FunctionTrace perf(u"PERF: StartScan", kWiaLogPerf);
        hr = perf.Return(m_pScanner->StartScan(m_hSession, error));
    }
    if (FAILED(hr)) {
        // After these two imprinter errors the scanner is reset. The reset's own error is dropped,
        // and the caller gets the StartScan failure.
        if (*error == GERR_IMPRINTER_NO_PAPER || *error == GERR_IMPRINTER_NO_CARTRIDGE) {
            ULONG resetError = 0;
            m_pScanner->ResetScanner(m_hSession, &resetError);
        }
        return hr;
    }
    // DoScanStop uses this to send StopScan when a page was started but no read thread ran.
    m_bStartSent = true;
    // The buffer info gives the defaults. The hardware properties replace them only when the
    // height property reads nonzero with no error.
    m_lPageHeight = static_cast<LONG>(m_bufferInfo.dwPixelHeight);
    m_lBytesPerLine = static_cast<LONG>(m_bufferInfo.dwBytesPerLine);
    if (m_pHWProperty) {
        DWORD value = 0, propertyError = 0;
        hr = GetHWPropValue(u"PROPVAL_IM_PIXEL_HEIGHT", &value, &propertyError);
        if (SUCCEEDED(hr) && value != 0 && propertyError == 0) {
            m_lPageHeight = static_cast<LONG>(value);
            // A failed height query keeps the defaults. A failed bytes-per-line query, once the
            // height was taken, fails the start.
            hr = GetHWPropValue(u"PROPVAL_IM_BYTES_PER_LINE", &value, error);
            if (FAILED(hr)) return hr;
            m_lBytesPerLine = static_cast<LONG>(value);
        }
    }
    if (m_lPageHeight == 0) {
        WiaLog(kWiaLogError, u"ScanRead Error - Page Height is Zero");
        return E_UNEXPECTED;
    }
    return S_OK;
}

// ---- read ----

HRESULT CScanGlyxo::ScanRead(BYTE* buffer, LONG requested, LONG* bytesRead, DWORD* error) {
    FunctionTrace trace(u"CScanGlyxo::ScanRead");
    if (!error) return trace.Return(E_POINTER);
    *error = 0;
    PageOperation operation(*this);
    // ScanRead needs a page started by ScanStart and not yet stopped.
    if (!m_bScanLock) return trace.Return(E_UNEXPECTED);
    if (!buffer || !bytesRead) return trace.Return(E_POINTER);
    *bytesRead = 0;
    // The thread starts on the first read, with the height and line length that DoScanStart worked
    // out.
    if (!m_thread.IsStarted()) {
        // A cancel that came after the start, before the thread existed, reached no thread: the
        // page ends as the thread would have ended it.
        if (m_lCancelled.load()) {
            *error = GERR_CANCEL_PRESSED;
            return trace.Return(E_ABORT);
        }
        if (!m_thread.Start(m_lPageHeight, m_lBytesPerLine)) return trace.Return(E_FAIL);
        if (m_lCancelled.load()) m_thread.Cancel();  // it came while the thread started
    }
    HRESULT hr = S_OK;
    BOOL timedOut = FALSE;
    // The loop fills the buffer over several Scan calls. It leaves when Scan returns false (hr
    // keeps the last result), at end of page, on a failure, or on a timeout with nothing read.
    while (*bytesRead < requested) {
        ULONG given = 0, code = 0;
        HRESULT result = S_OK;
        if (!m_thread.Scan(buffer + *bytesRead, static_cast<ULONG>(requested - *bytesRead), &given, kReadWaitMs,
                           &timedOut, &code, &result))
            break;
        hr = result;
        *error = code;
        *bytesRead += static_cast<LONG>(given);
        // At end of page the caller gets the thread's result, with GERR_SCANNER_END_OF_PAGE in
        // error.
        if (code == GERR_SCANNER_END_OF_PAGE) break;
        if (FAILED(result)) {
            // A failed read marks the page cancelled, so its stop neither counts it nor keeps the
            // feeder job.
            m_lCancelled.exchange(1);
            break;
        }
        // A timeout keeps waiting once some bytes have come. Only a timeout with nothing read at
        // all returns. For example, if 4096 bytes are asked for and the first wait times out
        // empty, the result is S_FALSE with 0 bytes read.
        if (!timedOut || *bytesRead > 0) continue;
        hr = S_FALSE;
        break;
    }
    WiaLog(kWiaLogInfo, u"ScanRead: lBytesRequested=%6d *plBytesActual=%6d bTimeout=%d", requested, *bytesRead,
           timedOut);
    return trace.Return(hr);
}

// ---- stop ----

HRESULT CScanGlyxo::ScanStop(DWORD* error, LONG* morePages) {
    FunctionTrace trace(u"CScanGlyxo::ScanStop");
    if (!error) return trace.Return(E_POINTER);
    *error = 0;
    PageOperation operation(*this);
    const HRESULT hr = DoScanStop(error, morePages);
    // If a deferred cancel stop ran at the gate's end, no further pages are reported.
    if (operation.End() && morePages) *morePages = 0;  // a cancel ended the job meanwhile
    return trace.Return(hr);
}

// The steps run in order: StopScan if no thread ever ran, then stopping the thread, the page
// unlock, the feeder-job accounting, and the unreserve. Every step is attempted, and the first
// failure decides the result.
HRESULT CScanGlyxo::DoScanStop(DWORD* error, LONG* morePages) {
    *error = 0;
    // Outside a feeder job the caller always gets 1.
    if (morePages) *morePages = 1;
    if (!m_pScanner) return S_OK;
    FirstFailure result(error);
    if (!m_thread.IsStarted() && m_bStartSent) {
        WiaLog(kWiaLogInfo, u"StartScan() called but scan thread was never initiated, calling StopScan explicity");
        ULONG stopError = 0;
        const HRESULT stopped = m_pScanner->StopScan(m_hSession, &stopError);
        if (FAILED(stopped))
            WiaLog(kWiaLogError, u"StopScan() failed 0x%08x, glyxo error %d", static_cast<DWORD>(stopped), stopError);
    }
    m_bStartSent = false;
    // A failed thread stop counts as E_FAIL with error 0.
    if (!m_thread.Stop()) result.Add(E_FAIL, 0);
    if (m_bScanLock) {
        ULONG unlockError = 0;
        result.Add(m_pScanner->UnlockScanner(m_hSession, &unlockError), unlockError);
        m_bScanLock = false;
    }
    if (m_bADFJobLock) {
        LONG more = 0;
        // A page is counted and the feeder asked for more only when the stop is clean. A cancel,
        // closing or failure leaves more at 0, which ends the job below.
        if (!m_lCancelled.load() && !m_bClosing && SUCCEEDED(result.Result())) {
            BYTE ready = 0;
            DWORD readyError = 0;
            const HRESULT hr = GetADFReady(&ready, &readyError);
            if (FAILED(hr)) {
                result.Add(hr, readyError);
            } else {
                // A readiness error that is not a failure, and is not an empty feeder, reaches the
                // caller through error. A later failure added to result would overwrite it.
                if (readyError != 0 && readyError != GERR_ADF_EMPTY) *error = readyError;
                more = ready;
            }
            ++m_lADFPageCount;
            WiaLog(kWiaLogInfo, u"Page %d in ADF Job.", m_lADFPageCount);
        }
        // One side is used up per stop. In the single-page flow a duplex sheet (2 sides) ends the
        // job on its second stop and a simplex sheet on its first. In any flow an empty feeder
        // ends it.
        --m_lSidesToScan;
        if (!more || ((m_dwADFOptions & T_ADF_SINGLEPAGE_FLOW) && m_lSidesToScan <= 0)) {
            DWORD endError = 0;
            result.Add(ADFJobEnd(&endError), endError);
        }
        if (morePages) *morePages = more;
    }
    DWORD unreserveError = 0;
    // The scanner is unreserved on every stop, feeder job or not.
    result.Add(UnreserveScanner(&unreserveError), unreserveError);
    return result.Result();
}

// ---- the end of an acquisition ----

HRESULT CScanGlyxo::EndAcquisition(bool completed, DWORD* error) {
    FunctionTrace trace(u"CScanGlyxo::EndAcquisition");
    if (!error) return trace.Return(E_POINTER);
    *error = 0;
    PageOperation operation(*this);
    if (!m_pScanner) return trace.Return(S_OK);
    FirstFailure result(error);
    // Each of these flags shows a page left between its start and its stop.
    if (m_bScanLock || m_bStartSent || m_thread.IsStarted()) {
        // A page that the acquisition left between its start and its stop: stopped as cancelled,
        // which also ends its feeder job.
        m_lCancelled.exchange(1);
        DWORD stopError = 0;
        result.Add(DoScanStop(&stopError, nullptr), stopError);
    }
    // Only a completed acquisition leaves the job held, so the next acquisition can continue it.
    if (m_bADFJobLock && !completed) {
        // After a cancel or a failure no later acquisition continues the job's sides or sheets.
        DWORD endError = 0;
        result.Add(EndFeederJob(&endError), endError);
    } else if (m_bADFJobLock) {
        WiaLog(kWiaLogInfo, u"ADF Job kept for the next acquisition (page %d)", m_lADFPageCount);
    }
    return trace.Return(result.Result());
}

// The unreserve is attempted even if ending the job fails, and the first failure is returned.
HRESULT CScanGlyxo::EndFeederJob(DWORD* error) {
    FirstFailure result(error);
    DWORD callError = 0;
    result.Add(ADFJobEnd(&callError), callError);
    callError = 0;
    result.Add(UnreserveScanner(&callError), callError);
    return result.Result();
}

// ---- feeder jobs ----

HRESULT CScanGlyxo::ADFJobBegin(DWORD* error) {
    // A second begin inside a held job does nothing.
    if (m_bADFJobLock) {
        WiaLog(kWiaLogInfo, u"ADFJobBegin: ADF Job already locked.");
        return S_OK;
    }
    // The job holds a lock of its own, taken apart from the page lock in ScanInit; ADFJobEnd
    // releases it.
    HRESULT hr = m_pScanner->LockScanner(m_hSession, PROCESS, kLockTimeoutMs, error);
    if (FAILED(hr)) return hr;
    m_bADFJobLock = true;
    m_lADFPageCount = 0;
    // This is the number of sides one sheet needs before the single-page flow ends the job.
    m_lSidesToScan = (m_dwADFOptions & T_ADF_DUPLEX) ? 2 : 1;
    // Without an ADF3 interface no job is started on the scanner, and the lock's result is
    // returned.
    if (m_pADF3) hr = m_pADF3->ADFStartJob(m_hSession, error);
    return hr;
}

HRESULT CScanGlyxo::ADFJobEnd(DWORD* error) {
    *error = 0;
    if (!m_bADFJobLock) return S_OK;
    FirstFailure result(error);
    ULONG callError = 0;
    // Every step is attempted and the flag is cleared even after failures, so the job is never
    // ended twice.
    if (m_pADF3) result.Add(m_pADF3->ADFEndJob(m_hSession, &callError), callError);
    callError = 0;
    if (m_pADF2) result.Add(m_pADF2->ADFEjectMedia(m_hSession, &callError), callError);
    callError = 0;
    result.Add(m_pScanner->UnlockScanner(m_hSession, &callError), callError);
    m_bADFJobLock = false;
    return result.Result();
}

// ---- cancel, from any thread ----

void CScanGlyxo::ScanCancel() {
    static const WCHAR* const kName = u"CScanGlyxo::ScanCancel";
    FunctionTrace trace(kName);
    // These are snapshots. The flags may change after they are read, and the rest of the method
    // goes by the snapshots.
    const bool scanLock = m_bScanLock.load();
    const bool jobLock = m_bADFJobLock.load();
    WiaLog(kWiaLogInfo, u"%s: m_bScanLock=%d m_bADFJobLock=%d", kName, scanLock, jobLock);
    if (!scanLock && !jobLock) return;
    LONG cancelledYet = 0;
    // Only the first cancel gets past this point. cancelledYet receives the earlier value, so a
    // repeated cancel returns at once.
    m_lCancelled.compare_exchange_strong(cancelledYet, 1);
    WiaLog(kWiaLogInfo, u"%s: CancelledYet=%d", kName, cancelledYet);
    if (cancelledYet) return;
    if (jobLock) m_bFeederJobCancelled = true;
    if (scanLock) {
        // During a page only the thread is cancelled. ScanRead and ScanStop then end the page and,
        // through m_lCancelled, the job.
        m_thread.Cancel();
        WiaLog(kWiaLogInfo, u"%s: Cancelled thread", kName);
        return;
    }
    // Between the pages of a feeder job: stopped here when no page operation runs, else by the
    // running operation when it ends.
    if (ClaimForCancel()) {
        DWORD error = 0;
        DoScanStop(&error, nullptr);
        EndPageOperation();
    }
    WiaLog(kWiaLogInfo, u"%s: Cancelled Job (between threads)", kName);
}

}  // namespace Glyxo

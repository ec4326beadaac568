// The status session: the job's events and session mutex, the status thread that runs the outside
// status component, and the holds of the monitor's StartDocPort and EndDocPort.
#include "status/statusui/StatusInfc.h"

#include "status/CancelPrintJob.h"
#include "status/LoadLibraryNoUIError.h"
#include "status/StatusEvents.h"
#include "status/statusui/InstallFinder.h"
#include "status/statusui/StatusLog.h"
#include "status/statusui/StatusWait.h"

#include "devicemanager/IDeviceManager.h"
#include "foundation/utils/PathUtils.h"

namespace QVStatusBL {

namespace {

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVLogging::LOG_INFO;

QVLogging::CLogSourceFile g_sourceFile(u"StatusInfc");

constexpr DWORD kInterfaceVersion = 4;
// Time given to a newly started status thread to fail early, before ProcessStartDoc decides
// whether to wait for it.
constexpr DWORD kStartSettleMs = 20;
// Interval at which WaitForEndDoc rechecks the spooler job while it waits for the end-doc event.
constexpr DWORD kEndDocPollMs = 2000;

bool Lookup(const QVUtils::InputMap& input, const char16_t* key, std::u16string& value) {
    auto found = input.find(key);
    if (found == input.end()) return false;
    value = found->second;
    return true;
}

// Parses in base 10; text that is not a number gives 0 and trailing characters are ignored, so
// "12abc" gives 12.
DWORD Decimal(const std::u16string& text) { return static_cast<DWORD>(wcstoul(text.c_str(), nullptr, 10)); }

}  // namespace

CStatusInfc::CStatusInfc() = default;

// DeInit clears every handle it closes, so running it here after an explicit DeInit does nothing
// more.
CStatusInfc::~CStatusInfc() { DeInit(); }

// The state is atomic because the component reads it from the status thread and from its own
// threads while the entry thread changes it.
void CStatusInfc::SetState(EStatusState state) { m_eStatusState.store(state); }

void CStatusInfc::CloseAndClear(HANDLE& handle) {
    if (handle) CloseHandle(handle);
    handle = nullptr;
}

DWORD CStatusInfc::GetStatusState() { return m_eStatusState.load(); }

DWORD CStatusInfc::GetJobStatus() {
    // Pre-set to the unavailable marker, which is what the component gets unless the read writes a
    // status.
    DWORD status = kJobStatusUnavailable;
    GetSpoolerJobStatus(m_strFriendlyName, m_dwJobId, status);
    return status;
}

DWORD CStatusInfc::GetInterfaceVersion() { return kInterfaceVersion; }

DWORD CStatusInfc::GetStatusMode() { return m_eStatusMode; }

HRESULT CStatusInfc::CancelSpoolerJob() {
    CLogFunction log(StatusLogModule(), &g_sourceFile, u"QVStatusBL::CStatusInfc::CancelSpoolerJob", __LINE__);
    return log.m_hr = QVStatusUtil::CancelPrintJob(m_strFriendlyName, m_dwJobId);
}

void CStatusInfc::Continue() {
    CLogFunction log(StatusLogModule(), &g_sourceFile, u"QVStatusBL::CStatusInfc::Continue", __LINE__);
    // Acts only while ProcessStartDoc holds the start; a call at any other time, including after
    // the hold has passed, does nothing.
    if (m_eStatusState.load() != StatusState_StartDocHeld) return;
    log.Log(LOG_INFO, __LINE__, u"[E] Continue: SET_EVENT (m_hStartDocContinueEvent)");
    if (m_hStartDocContinueEvent) SetEvent(m_hStartDocContinueEvent);
}

void CStatusInfc::ContinueWithoutStatus() {
    CLogFunction log(StatusLogModule(), &g_sourceFile, u"QVStatusBL::CStatusInfc::ContinueWithoutStatus", __LINE__);
    // Unlike Continue, this sets both continue events regardless of state, so the monitor's
    // EndDocPort can go on before ProcessEndDoc sets the event itself.
    if (m_hEndDocContinueEvent) SetEvent(m_hEndDocContinueEvent);
    if (m_hStartDocContinueEvent) SetEvent(m_hStartDocContinueEvent);
}

HRESULT CStatusInfc::Init(const QVUtils::InputMap& input) {
    CLogFunction log(StatusLogModule(), &g_sourceFile, u"QVStatusBL::CStatusInfc::Init", __LINE__);
    m_mapInput = input;
    HRESULT hr = S_OK;
    // FRIENDLYNAME takes precedence; only without it is the name looked up from SERIALNUMBER and
    // CONNECTION, and both must then be present.
    if (!Lookup(input, u"FRIENDLYNAME", m_strFriendlyName)) {
        std::u16string connection;
        if (!Lookup(input, u"SERIALNUMBER", m_strSerialNumber) || !Lookup(input, u"CONNECTION", connection))
            return log.m_hr = E_INVALIDARG;
        // The device manager reads the configuration of the installed software.
        std::u16string product;
        // Its result is ignored: when no installation holds a config.ini, the lookup runs with the
        // configuration as it was.
        SelectSxSProductFolder(product);
        hr = GetFriendlyNameFromSerialNumber(connection, m_strSerialNumber, m_strFriendlyName);
        // MONITORNAME and CALLSTATE are stored only on this path; when FRIENDLYNAME is given they
        // stay empty.
        Lookup(input, u"MONITORNAME", m_strMonitorName);
        Lookup(input, u"CALLSTATE", m_strCallState);
    }
    if (FAILED(hr)) return log.m_hr = hr;

    std::u16string value;
    // JOBID selects a job session; without it a MONITOR key is required, and the session becomes a
    // monitor session with no mutex or events created.
    if (Lookup(input, u"JOBID", value)) {
        using namespace QVStatusUtil;
        m_dwJobId = Decimal(value);
        // The session holds the job's mutex until DeInit: the monitor, which waits on it beside
        // each continue event, goes on however this session ends.
        m_hSessionMutex = CreateStatusSessionMutex(BuildStatusSessionName(m_strFriendlyName, m_dwJobId));
        if (!m_hSessionMutex) return log.m_hr = HRESULT_FROM_WIN32(GetLastError());
        // GetLastError is read right after the creation call; ERROR_ALREADY_EXISTS there marks the
        // mutex as not owned by this session, and DeInit then leaves it unreleased.
        m_bOwnsSessionMutex = GetLastError() != ERROR_ALREADY_EXISTS;
        struct {
            const char16_t* text;
            int kind;
            HANDLE* handle;
        } const events[] = {
            {u"[E] Init: Creating m_hEndDocEvent", kEndDocEvent, &m_hEndDocEvent},
            {u"[E] Init: Creating m_hEndDocContinueEvent", kEndDocContinueEvent, &m_hEndDocContinueEvent},
            {u"[E] Init: Creating m_hStartDocContinueEvent", kStartDocContinueEvent, &m_hStartDocContinueEvent},
        };
        // A failed creation returns at once; handles already created stay set until DeInit closes
        // them.
        for (const auto& event : events) {
            log.Log(LOG_INFO, __LINE__, event.text);
            *event.handle = CreateStatusEvent(BuildStatusEventName(event.kind, m_strFriendlyName, m_dwJobId));
            if (!*event.handle) return log.m_hr = HRESULT_FROM_WIN32(GetLastError());
        }
    } else {
        if (!Lookup(input, u"MONITOR", value)) return log.m_hr = E_INVALIDARG;
        m_eStatusMode = StatusMode_Monitor;
        std::u16string delayed;
        // MONITOR=0 gives MonitorOff regardless of DELAYSTART; any nonzero value gives
        // MonitorDelayed when a DELAYSTART key is present, whatever its value, and Monitor
        // otherwise.
        SetState(Decimal(value) == 0                     ? StatusState_MonitorOff
                 : Lookup(input, u"DELAYSTART", delayed) ? StatusState_MonitorDelayed
                                                         : StatusState_Monitor);
    }
    return log.m_hr = S_OK;
}

HRESULT CStatusInfc::GetFriendlyNameFromSerialNumber(const std::u16string& connection,
                                                     const std::u16string& serialNumber,
                                                     std::u16string& friendlyName) {
    CLogFunction log(StatusLogModule(), &g_sourceFile, u"QVStatusBL::CStatusInfc::GetFriendlyNameFromSerialNumber",
                     __LINE__);
    using namespace QVDeviceManager;
    // The match is exact and case-sensitive: "USB" gives 1, "NW" 2, "BT" 4, and any other text,
    // including "usb", gives 7.
    const DWORD type = connection == u"USB" ? 1 : connection == u"NW" ? 2 : connection == u"BT" ? 4 : 7;
    HRESULT hr = InitDeviceManagerLib();
    if (FAILED(hr)) return log.m_hr = hr;
    IDeviceManager* manager = nullptr;
    hr = OpenDeviceManager(&manager);
    if (SUCCEEDED(hr)) {
        hr = manager->GetFriendlyNameFromSerialNumber(serialNumber, static_cast<ConnectionType>(type),
                                                      FunctionType_Print, &friendlyName);
        CloseDeviceManager(manager);
    }
    // The library is terminated after every successful init; its result counts only when the
    // lookup succeeded, so a lookup failure is never masked.
    const HRESULT terminated = TermDeviceManagerLib();
    return log.m_hr = FAILED(hr) ? hr : terminated;
}

HRESULT CStatusInfc::ProcessStartDoc() {
    CLogFunction log(StatusLogModule(), &g_sourceFile, u"QVStatusBL::CStatusInfc::ProcessStartDoc", __LINE__);
    // The held state is set before the thread starts, so a Continue that the component sends right
    // away is not ignored.
    SetState(StatusState_StartDocHeld);
    log.Log(LOG_INFO, __LINE__, u"[E] ProcessStartDoc: m_eStatusState = %d", static_cast<int>(m_eStatusState.load()));
    log.Log(LOG_INFO, __LINE__, u"pwcInputString: <%s>", m_strFriendlyName.c_str());
    HRESULT hr = StartStatusThread();
    if (SUCCEEDED(hr)) {
        Sleep(kStartSettleMs);
        DWORD exitCode = 0;
        // If the thread has already ended within the settle time, its exit code becomes the result
        // and no wait happens; for example, a component that could not be found or loaded ends the
        // thread with E_FAIL.
        if (!GetExitCodeThread(m_hStatusThread, &exitCode)) {
            hr = HRESULT_FROM_WIN32(GetLastError());
        } else if (exitCode == STILL_ACTIVE) {
            log.Log(LOG_INFO, __LINE__, u"ProcessStartDoc: Waiting for m_hStartDocContinueEvent");
            const HANDLE handles[2] = {m_hStatusThread, m_hStartDocContinueEvent};
            // Returns when the component calls Continue or ContinueWithoutStatus, or when the
            // status thread ends.
            hr = PumpWaitForObjects(2, handles, INFINITE);
            log.Log(LOG_INFO, __LINE__, u"ProcessStartDoc: Waiting for m_hStartDocContinueEvent - Continue");
        } else {
            hr = static_cast<HRESULT>(exitCode);
        }
    }
    // Called while the state is still held, so the start-doc event is set on every path, including
    // a failed thread start or wait, and the monitor's StartDocPort is released.
    Continue();
    SetState(StatusState_StartDocPassed);
    log.Log(LOG_INFO, __LINE__, u"[E] ProcessStartDoc: m_eStatusState = %d", static_cast<int>(m_eStatusState.load()));
    DWORD exitCode = 0;
    // A thread that has ended by now overrides the result with its exit code, even after a
    // successful wait.
    if (m_hStatusThread && GetExitCodeThread(m_hStatusThread, &exitCode) && exitCode != STILL_ACTIVE)
        hr = static_cast<HRESULT>(exitCode);
    return log.m_hr = hr;
}

HRESULT CStatusInfc::WaitForEndDoc() {
    CLogFunction log(StatusLogModule(), &g_sourceFile, u"QVStatusBL::CStatusInfc::WaitForEndDoc", __LINE__);
    log.Log(LOG_INFO, __LINE__, u"[E] WaitForEndDoc: Waiting for m_hEndDocEvent");
    const HANDLE handles[2] = {m_hEndDocEvent, m_hStatusThread};
    HRESULT hr;
    // The wait ends on the end-doc event or on the end of the status thread; each 2-second timeout
    // instead checks whether the job is still in the spooler.
    while ((hr = PumpWaitForObjects(2, handles, kEndDocPollMs)) == E_STATUS_WAIT_TIMEOUT) {
        DWORD status = kJobStatusUnavailable;
        const HRESULT read = GetSpoolerJobStatus(m_strFriendlyName, m_dwJobId, status);
        // A read result of S_OK or 1, with the printed or blocked flag set or with the status
        // still at the unavailable marker, counts as the job being gone, and the wait ends with
        // E_STATUS_JOB_GONE.
        if ((read == S_OK || read == 1) &&
            ((status & (JOB_STATUS_PRINTED | JOB_STATUS_BLOCKED_DEVQ)) || status == kJobStatusUnavailable)) {
            hr = E_STATUS_JOB_GONE;
            break;
        }
    }
    log.Log(LOG_INFO, __LINE__, u"[E] WaitForEndDoc: Waiting for m_hEndDocEvent - Continue");
    SetState(StatusState_EndDoc);
    return log.m_hr = hr;
}

HRESULT CStatusInfc::ProcessEndDoc() {
    CLogFunction log(StatusLogModule(), &g_sourceFile, u"QVStatusBL::CStatusInfc::ProcessEndDoc", __LINE__);
    log.Log(LOG_INFO, __LINE__, u"[E] ProcessEndDoc: m_eStatusState = %d", static_cast<int>(m_eStatusState.load()));
    log.Log(LOG_INFO, __LINE__, u"pwcInputString: <%s>", m_strFriendlyName.c_str());
    // The end-doc hold is released only after the status thread has ended, so the monitor's
    // EndDocPort waits until the component is done with the job.
    const HRESULT hr = WaitForStatusBL();
    log.Log(LOG_INFO, __LINE__, u"[E] Continue: SET_EVENT (m_hEndDocContinueEvent)");
    if (m_hEndDocContinueEvent) SetEvent(m_hEndDocContinueEvent);
    SetState(StatusState_None);
    return log.m_hr = hr;
}

HRESULT CStatusInfc::WaitForStatusBL() {
    CLogFunction log(StatusLogModule(), &g_sourceFile, u"QVStatusBL::CStatusInfc::WaitForStatusBL", __LINE__);
    log.Log(LOG_INFO, __LINE__, u"[E] WaitForStatusBL: Waiting for m_hStatusThread - Continue");
    // Without a thread there is nothing to wait for.
    if (!m_hStatusThread) return log.m_hr = S_OK;
    return log.m_hr = PumpWaitForObjects(1, &m_hStatusThread, INFINITE);
}

HRESULT CStatusInfc::DeInit() {
    CLogFunction log(StatusLogModule(), &g_sourceFile, u"QVStatusBL::CStatusInfc::DeInit", __LINE__);
    // The thread holds `this` and reaches the events through the interface, so it must end before
    // any handle below is closed.
    if (m_hStatusThread) {
        // The component's code stays loaded while its thread runs: a WM_QUIT that ends the pumping
        // wait (it stays posted) leaves a plain wait for the thread.
        if (PumpWaitForObjects(1, &m_hStatusThread, INFINITE) != S_OK) WaitForSingleObject(m_hStatusThread, INFINITE);
        CloseAndClear(m_hStatusThread);
        m_dwStatusThreadId = 0;
    }
    if (m_hStartDocContinueEvent) {
        log.Log(LOG_INFO, __LINE__, u"[E] DeInit: SET_EVENT (m_hStartDocContinueEvent)");
        // Setting each continue event before closing it releases a monitor still waiting on it
        // when the session ends early.
        SetEvent(m_hStartDocContinueEvent);
        CloseAndClear(m_hStartDocContinueEvent);
    }
    if (m_hEndDocContinueEvent) {
        log.Log(LOG_INFO, __LINE__, u"[E] DeInit: SET_EVENT (m_hEndDocContinueEvent)");
        SetEvent(m_hEndDocContinueEvent);
        CloseAndClear(m_hEndDocContinueEvent);
    }
    CloseAndClear(m_hEndDocEvent);
    if (m_hSessionMutex) {
        // The mutex is released only when this session owns it, and ownership is then cleared so
        // that a second DeInit does not release it again.
        if (m_bOwnsSessionMutex) ReleaseMutex(m_hSessionMutex);
        m_bOwnsSessionMutex = false;
        CloseAndClear(m_hSessionMutex);
    }
    if (m_hStatusBL) {
        FreeLibrary(m_hStatusBL);
        m_hStatusBL = nullptr;
    }
    SetState(StatusState_None);
    return log.m_hr = S_OK;
}

DWORD WINAPI CStatusInfc::StatusThreadProc(LPVOID session) {
    // The argument is the session pointer given to CreateThread; the HRESULT becomes the thread's
    // exit code, which ProcessStartDoc reads back as a result.
    return static_cast<DWORD>(static_cast<CStatusInfc*>(session)->ProcessStatus());
}

HRESULT CStatusInfc::StartStatusThread() {
    CLogFunction log(StatusLogModule(), &g_sourceFile, u"QVStatusBL::CStatusInfc::StartStatusThread", __LINE__);
    // The handle and id are stored directly on the session; on failure the handle stays null,
    // which WaitForStatusBL and DeInit treat as having no thread.
    m_hStatusThread = CreateThread(nullptr, 0, &CStatusInfc::StatusThreadProc, this, 0, &m_dwStatusThreadId);
    if (!m_hStatusThread) {
        const DWORD error = GetLastError();
        log.Log(LOG_ERROR, __LINE__, u"Unable to create StatusPollThread");
        return log.m_hr = HRESULT_FROM_WIN32(error);
    }
    return log.m_hr = S_OK;
}

HRESULT CStatusInfc::ProcessStatus() {
    CLogFunction log(StatusLogModule(), &g_sourceFile, u"QVStatusBL::CStatusInfc::ProcessStatus", __LINE__);
    return log.m_hr = RunStatusBL();
}

HRESULT CStatusInfc::RunStatusBL() {
    CLogFunction log(StatusLogModule(), &g_sourceFile, u"QVStatusBL::CStatusInfc::RunStatusBL", __LINE__);
    // The component is loaded at most once per session: a second run while the library is loaded
    // fails.
    if (m_hStatusBL) return log.m_hr = E_FAIL;
    std::u16string bin;
    if (FAILED(GetQuorvelBinDirectory(m_strFriendlyName, bin))) return log.m_hr = E_FAIL;
    // The library's file name comes from m_strStatusBLName, joined to the printer's bin folder.
    const std::u16string path = QVUtils::CPathUtils::Combine(bin, m_strStatusBLName);
    if (FAILED(QVStatusUtil::LoadLibraryNoUIError(path, &m_hStatusBL))) return log.m_hr = E_FAIL;
    auto run = reinterpret_cast<PFN_RUN_STATUS_BL>(GetProcAddress(m_hStatusBL, "RunStatusBL"));
    if (!run) return log.m_hr = E_FAIL;
    std::u16string output;
    // The call blocks this thread until the component is done, and its HRESULT becomes the
    // thread's exit code through ProcessStatus.
    return log.m_hr = run(this, output, m_strFriendlyName, m_dwJobId);
}

HRESULT CStatusInfc::GetQuorvelBinDirectory(const std::u16string& friendlyName, std::u16string& folder) {
    CLogFunction log(StatusLogModule(), &g_sourceFile, u"QVStatusBL::CStatusInfc::GetQuorvelBinDirectory", __LINE__);
    return log.m_hr = FindQuorvelBinDirectory(friendlyName, folder);
}

}  // namespace QVStatusBL

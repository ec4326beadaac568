// The status session of the status interface: one print job (or one monitor run) held between the
// language monitor's events and the outside status component jobherald.dll.
#pragma once

#include <windows.h>

#include "status/statusui/IStatus.h"
#include "status/statusui/InputString.h"

#include <atomic>
#include <string>

namespace QVStatusBL {

// The session's state, as the component reads it (GetStatusState):
//
//   job session:      Init -> 0 --ProcessStartDoc--> 1 (held) --> 2 --WaitForEndDoc--> 3
//                                                       --ProcessEndDoc / DeInit--> 0
//   monitor session:  Init -> 4 (DELAYSTART), 5, or 6 (MONITOR=0); ProcessStartDoc -> 1 -> 2;
//                     DeInit -> 0
enum EStatusState : DWORD {
    StatusState_None = 0,            // constructed or finished
    StatusState_StartDocHeld = 1,    // the monitor's StartDocPort waits for _StartDocContinue
    StatusState_StartDocPassed = 2,
    StatusState_EndDoc = 3,          // the job's data has gone out (_EndDoc) or the job ended
    StatusState_MonitorDelayed = 4,
    StatusState_Monitor = 5,
    StatusState_MonitorOff = 6,
};

// The session's mode (GetStatusMode).
enum EStatusMode : DWORD {
    StatusMode_Job = 0,
    StatusMode_Monitor = 5,
};

// Thread-bound, but for the IStatus calls: the entry (rundll32's thread) runs Init ... DeInit; the
// status thread and the component's own threads call the IStatus operations, which read the state
// (an atomic) and the fields Init wrote before the status thread started, and set events.
class CStatusInfc : public QVStatus::IStatus {
public:
    CStatusInfc();
    CStatusInfc(const CStatusInfc&) = delete;
    CStatusInfc& operator=(const CStatusInfc&) = delete;

    // QVStatus::IStatus
    DWORD GetStatusState() override;
    DWORD GetJobStatus() override;
    DWORD GetInterfaceVersion() override;
    DWORD GetStatusMode() override;
    HRESULT CancelSpoolerJob() override;
    void Continue() override;
    void ContinueWithoutStatus() override;
    ~CStatusInfc() override;

    // Reads the arguments; for a job (JOBID) creates the job's session mutex, owned until DeInit,
    // and its three events. E_INVALIDARG for missing keys, the lookup's failure without
    // FRIENDLYNAME, HRESULT_FROM_WIN32 of a creation's error.
    virtual HRESULT Init(const QVUtils::InputMap& input);
    // Waits for _EndDoc (or the component's end), looking at the spooler job every 2000 ms.
    virtual HRESULT WaitForEndDoc();
    // Waits for the component, then lets the monitor's EndDocPort go on.
    virtual HRESULT ProcessEndDoc();
    // Starts the component and holds the monitor's StartDocPort until it continues or ends.
    virtual HRESULT ProcessStartDoc();
    // Waits for the component, sets both continue events, releases the session mutex, frees the
    // component. Also run by the destructor.
    virtual HRESULT DeInit();
    virtual HRESULT StartStatusThread();
    virtual HRESULT RunStatusBL();
    virtual HRESULT ProcessStatus();
    virtual HRESULT WaitForStatusBL();
    virtual HRESULT GetQuorvelBinDirectory(const std::u16string& friendlyName, std::u16string& folder);

    // The friendly name of the print function of the device with that serial number ("USB" 1,
    // "NW" 2, "BT" 4, else 7), through the device manager.
    static HRESULT GetFriendlyNameFromSerialNumber(const std::u16string& connection, const std::u16string& serialNumber,
                                                   std::u16string& friendlyName);

    const std::u16string& GetFriendlyName() const { return m_strFriendlyName; }
    DWORD GetJobId() const { return m_dwJobId; }

private:
    // The status thread: runs ProcessStatus; its exit code is the component's result.
    static DWORD WINAPI StatusThreadProc(LPVOID session);
    void SetState(EStatusState state);
    static void CloseAndClear(HANDLE& handle);

    HANDLE m_hStatusThread = nullptr;
    DWORD m_dwStatusThreadId = 0;
    const std::u16string m_strStatusBLName = u"jobherald.dll";
    DWORD m_dwJobId = 0;
    std::u16string m_strFriendlyName;
    std::u16string m_strSerialNumber;
    std::u16string m_strMonitorName;
    std::u16string m_strCallState;
    std::atomic<DWORD> m_eStatusState{StatusState_None};
    HANDLE m_hStartDocContinueEvent = nullptr;
    HANDLE m_hEndDocContinueEvent = nullptr;
    HANDLE m_hEndDocEvent = nullptr;
    HANDLE m_hSessionMutex = nullptr;
    bool m_bOwnsSessionMutex = false;
    HMODULE m_hStatusBL = nullptr;
    QVUtils::InputMap m_mapInput;
    DWORD m_eStatusMode = StatusMode_Job;
};

}  // namespace QVStatusBL

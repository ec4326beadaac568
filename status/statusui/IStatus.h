// The interface the status interface hands the outside status component (jobherald.dll): the
// fixed calling contract of its export RunStatusBL.
#pragma once

#include <windows.h>

#include <string>

namespace QVStatus {

// The session as the component sees it. The slot order is the contract: the component calls the
// table by position, from the status thread and from threads of its own. Every implementation is
// thread-safe for these calls.
class IStatus {
public:
    virtual DWORD GetStatusState() = 0;         // the session's state (CStatusInfc::EStatusState)
    virtual DWORD GetJobStatus() = 0;           // the spooler job's status, 0x80000000 when unreadable
    virtual DWORD GetInterfaceVersion() = 0;    // 4
    virtual DWORD GetStatusMode() = 0;          // 0 job session, 5 monitor session
    virtual HRESULT CancelSpoolerJob() = 0;     // deletes the job
    virtual void Continue() = 0;                // lets the held start of the document go on
    virtual void ContinueWithoutStatus() = 0;   // lets the job go on without further holds
    virtual ~IStatus() = default;
};

}  // namespace QVStatus

// The component's export "RunStatusBL": runs on the status thread until the component is done
// with the job. `output` is empty on entry and not read afterwards.
typedef HRESULT (*PFN_RUN_STATUS_BL)(QVStatus::IStatus* status, std::u16string& output,
                                     const std::u16string& friendlyName, DWORD jobId);

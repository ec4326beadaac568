// The named objects that hold a print job between the language monitor (printwatchmn, in the
// spooler) and the status interface (printwatch, in the user's session): the job's three events
// and its session mutex. Names are shared by both; creation belongs to printwatch, opening to the
// monitor. Reentrant.
#pragma once

#include <windows.h>

#include <string>

namespace QVStatusUtil {

// The kinds of job event and the suffixes of their names.
enum StatusEventKind : int {
    kStartDocContinueEvent = 0,  // "_StartDocContinue": set by printwatch, waited on by StartDocPort
    kEndDocContinueEvent = 1,    // "_EndDocContinue": set by printwatch, waited on by EndDocPort
    kEndDocEvent = 2,            // "_EndDoc": set by the monitor when the job's data has gone out
};

// "Global\" + the printer name as it stands + "[0x<job id in lower-case hex>]" (left out for job
// 0) + the kind's suffix (none for another kind value).
std::u16string BuildStatusEventName(int kind, const std::u16string& printerName, DWORD jobId);

// The job's session mutex: the event name without suffix + "_Session". printwatch creates it owned
// before the events and releases it after it has set the continue events for the last time, so
// that the monitor, which waits on it beside each continue event, goes on when the session ends in
// any way, a killed printwatch included (the mutex is then abandoned).
std::u16string BuildStatusSessionName(const std::u16string& printerName, DWORD jobId);

// Attributes for the job's objects: the structure's size, an inheritable handle, and a descriptor
// (LocalAlloc; free it with LocalFree) whose DACL grants full access to the local system account,
// the administrators and the calling user, and to no one else. ERROR_SUCCESS or the error of the
// step that failed (descriptor null then).
DWORD BuildStatusSecurityAttributes(SECURITY_ATTRIBUTES& attributes);

// printwatch: a manual-reset, non-signalled event of that name with those attributes; one that
// already existed is reset. Null with the last error set when the descriptor cannot be built or
// the event cannot be created.
HANDLE CreateStatusEvent(const std::u16string& name);

// printwatch: the session mutex, owned by the calling thread when this call made it (one that
// already existed, from another session of the same job, is only opened). Null with the last
// error set on failure.
HANDLE CreateStatusSessionMutex(const std::u16string& name);

// The monitor: the event opened for SYNCHRONIZE | EVENT_MODIFY_STATE, not inheritable; `error` is
// 0 when it opened, else the last error.
HANDLE OpenStatusEvent(const std::u16string& name, DWORD& error);

// The monitor: the session mutex opened for SYNCHRONIZE, not inheritable; `error` as above.
HANDLE OpenStatusSessionMutex(const std::u16string& name, DWORD& error);

}  // namespace QVStatusUtil

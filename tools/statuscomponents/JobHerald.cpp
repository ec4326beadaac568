// A stand-in for the outside status component jobherald.dll, scripted through the platform root.
// Its RunStatusBL, called on the status interface's status thread, reads C:\jobherald\script.txt
// ("key=value" lines):
//   mode=continue        (default) Continue, then follow the job until its end
//   mode=without-status  ContinueWithoutStatus, then follow the job
//   mode=cancel          CancelSpoolerJob, then follow the job
//   mode=never           never let the job go; follow it until its end
//   mode=return          return at once, calling nothing
//   delay_ms=N           wait N ms (platform clock) before acting
//   wait_event=NAME      before acting, wait (at most 60 s) until the named event is set, when it exists
//   result=0xHHHHHHHH    what RunStatusBL returns (default 0)
//   follow=state         follow the session's state only (default: also the job)
// "Following the job" reads the state and the job's status every 100 ms until the state reaches
// the end of the document (3) or 0, or (unless follow=state) the job is printed, deleted or gone;
// 10 minutes at most. A monitor session (mode 5) is not followed. Every answer of the session's IStatus operations and
// each call is appended to C:\jobherald\log.txt, one line each ("GetStatusState=1",
// "Continue", ...), an answer again only when it changed.
#include <windows.h>

#include "status/statusui/IStatus.h"
#include "tools/statuscomponents/ComponentFiles.h"

#include "platform/text.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char16_t* kScript = u"C:\\jobherald\\script.txt";
constexpr const char16_t* kLog = u"C:\\jobherald\\log.txt";
constexpr DWORD kPollMs = 100;
constexpr DWORD kFollowMs = 10 * 60 * 1000;
constexpr DWORD kEventWaitMs = 60000;
constexpr DWORD kEndDoc = 3;
constexpr DWORD kJobGone = JOB_STATUS_PRINTED | JOB_STATUS_DELETED | JOB_STATUS_DELETING;
constexpr DWORD kJobUnavailable = 0x80000000u;

std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

void Log(const std::string& line) { qvstatus::AppendLine(kLog, line); }

// Follows the session until the job has ended, logging what changed.
void Follow(QVStatus::IStatus& status, bool stateOnly) {
    DWORD lastState = 0xFFFFFFFF, lastJob = 0xFFFFFFFF;
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD state = status.GetStatusState();
        const DWORD job = status.GetJobStatus();
        if (state != lastState) Log("GetStatusState=" + std::to_string(state));
        if (job != lastJob) Log("GetJobStatus=" + Hex(job));
        lastState = state;
        lastJob = job;
        if (state == kEndDoc || state == 0) return;
        if (!stateOnly && (job == kJobUnavailable || (job & kJobGone))) return;
        if (GetTickCount() - start > kFollowMs) {
            Log("gave up following");
            return;
        }
        Sleep(kPollMs);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT RunStatusBL(QVStatus::IStatus* status, std::u16string& output,
                                                                      const std::u16string& friendlyName, DWORD jobId) {
    auto script = qvstatus::ReadScript(kScript);
    const std::string mode = script.count("mode") ? script["mode"] : "continue";
    const HRESULT result = static_cast<HRESULT>(std::strtoul(script["result"].c_str(), nullptr, 16));
    Log("RunStatusBL printer=" + plat::Utf16ToUtf8(friendlyName) + " job=" + std::to_string(jobId) +
        " process=" + std::to_string(GetCurrentProcessId()) + " output=" + std::to_string(output.size()));
    if (mode == "return" || !status) {
        Log("return=" + Hex(static_cast<DWORD>(result)));
        return result;
    }
    Log("GetInterfaceVersion=" + std::to_string(status->GetInterfaceVersion()));
    const DWORD sessionMode = status->GetStatusMode();
    Log("GetStatusMode=" + std::to_string(sessionMode));
    Log("GetStatusState=" + std::to_string(status->GetStatusState()));
    if (!script["wait_event"].empty()) {
        if (HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, plat::Utf8ToUtf16(script["wait_event"]).c_str())) {
            WaitForSingleObject(event, kEventWaitMs);
            CloseHandle(event);
        }
    }
    if (DWORD delay = std::strtoul(script["delay_ms"].c_str(), nullptr, 10)) Sleep(delay);
    if (mode == "continue") {
        status->Continue();
        Log("Continue");
    } else if (mode == "without-status") {
        status->ContinueWithoutStatus();
        Log("ContinueWithoutStatus");
    } else if (mode == "cancel") {
        Log("CancelSpoolerJob=" + Hex(static_cast<DWORD>(status->CancelSpoolerJob())));
    }
    if (sessionMode != 5) Follow(*status, script["follow"] == "state");
    Log("return=" + Hex(static_cast<DWORD>(result)));
    return result;
}

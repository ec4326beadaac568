// A stand-in for the status interface in the job path's tests, installed as printwatch.dll beside
// the language monitor and started through rundll32. Its RunDLLEntryW:
//   - writes its command line and the text it was given to C:\probe\<CALLSTATE>.txt (two lines,
//     UTF-8, written beside and renamed, so a file is whole when it appears);
//   - for a PRIMARY call with a job id, makes the job's session mutex (owned) and its events as
//     printwatch does (_EndDoc, _EndDocContinue, _StartDocContinue), then, as C:\probe\mode.txt says:
//       "release" (the default): waits for the named event "Global\qvprobe-release" when a test
//         made it, sets _StartDocContinue, waits for _EndDoc (at most 60 s), sets
//         _EndDocContinue and releases the mutex;
//       "die": ends its process a second after making them (the monitor, which looks for them every
//         15 ms, has them open by then), holding everything.
#include <windows.h>

#include "platform/text.h"
#include "status/StatusEvents.h"

#include <map>
#include <string>

namespace {

std::map<std::u16string, std::u16string> Pairs(const std::u16string& text) {
    std::map<std::u16string, std::u16string> pairs;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(u';', start);
        if (end == std::u16string::npos) end = text.size();
        std::u16string pair = text.substr(start, end - start);
        size_t eq = pair.find(u'=');
        if (eq != std::u16string::npos) pairs[pair.substr(0, eq)] = pair.substr(eq + 1);
        start = end + 1;
    }
    return pairs;
}

void WriteFileWhole(const std::u16string& path, const std::string& text) {
    std::u16string temp = path + u".tmp";
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::string Mode() {
    HANDLE file = CreateFileW(u"C:\\probe\\mode.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "release";
    char buffer[32] = {};
    DWORD read = 0;
    ReadFile(file, buffer, sizeof buffer - 1, &read, nullptr);
    CloseHandle(file);
    std::string mode(buffer, read);
    while (!mode.empty() && (mode.back() == '\n' || mode.back() == ' ')) mode.pop_back();
    return mode;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void RunDLLEntryW(HWND, HINSTANCE, LPWSTR text, int) {
    const std::u16string payload = text ? text : u"";
    auto pairs = Pairs(payload);
    CreateDirectoryW(u"C:\\probe", nullptr);
    WriteFileWhole(u"C:\\probe\\" + pairs[u"CALLSTATE"] + u".txt",
                   plat::Utf16ToUtf8(GetCommandLineW()) + "\n" + plat::Utf16ToUtf8(payload) + "\n");
    if (pairs[u"CALLSTATE"] != u"PRIMARY" || pairs[u"JOBID"].empty()) return;
    using namespace QVStatusUtil;
    const std::u16string printer = pairs[u"FRIENDLYNAME"];
    const DWORD job = static_cast<DWORD>(std::stoul(plat::Utf16ToUtf8(pairs[u"JOBID"])));
    HANDLE session = CreateStatusSessionMutex(BuildStatusSessionName(printer, job));
    HANDLE endDoc = CreateStatusEvent(BuildStatusEventName(kEndDocEvent, printer, job));
    HANDLE endDocContinue = CreateStatusEvent(BuildStatusEventName(kEndDocContinueEvent, printer, job));
    HANDLE startDocContinue = CreateStatusEvent(BuildStatusEventName(kStartDocContinueEvent, printer, job));
    if (Mode() == "die") {
        Sleep(1000);
        TerminateProcess(GetCurrentProcess(), 9);
    }
    if (HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\qvprobe-release")) {
        WaitForSingleObject(release, 60000);
        CloseHandle(release);
    }
    SetEvent(startDocContinue);
    WaitForSingleObject(endDoc, 60000);
    SetEvent(endDocContinue);
    ReleaseMutex(session);
    for (HANDLE h : {session, endDoc, endDocContinue, startDocContinue}) CloseHandle(h);
}

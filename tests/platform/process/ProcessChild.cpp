// A child program of the process tests: reports what it was started with, or exits or waits as
// asked. The first argument that names a mode starts its instructions (a program path with blanks
// written without quotes gives more arguments before it):
//   report <file>   writes its command line, root, version, current folder and QVTEST_VAR to <file>
//                   (a Windows path) as UTF-8 lines, then exits with 7
//   exit <n>        exits with <n>
//   hold <event>    creates the named event, sets it, and waits for ever (to be terminated)
//   relay <file>    starts "QvChild exit 42", waits for it and writes its exit code to <file>
#include <windows.h>

#include "platform/root.h"
#include "platform/text.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The "report" mode's lines.
std::u16string Report() {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    GetVersionExW(&version);
    WCHAR folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    WCHAR variable[256] = {};
    GetEnvironmentVariableW(u"QVTEST_VAR", variable, 256);
    return std::u16string(GetCommandLineW()) + u"\n" + plat::Utf8ToUtf16(plat::RootFolder()) + u"\n" +
           plat::Utf8ToUtf16(std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion)) +
           u"\n" + folder + u"\n" + variable + u"\n";
}

// The "relay" mode's line: the exit code of a child of its own; empty when it could not be had.
std::u16string Relay() {
    std::u16string line = u"QvChild exit 42";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return {};
    DWORD code = 0;
    const bool ended = WaitForSingleObject(info.hProcess, 20000) == WAIT_OBJECT_0 && GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return ended ? plat::Utf8ToUtf16(std::to_string(code) + "\n") : std::u16string();
}

}  // namespace

int main(int argc, char** argv) {
    int at = 1;
    while (at < argc && std::string(argv[at]) != "report" && std::string(argv[at]) != "exit" &&
           std::string(argv[at]) != "hold" && std::string(argv[at]) != "relay")
        ++at;
    if (at + 1 >= argc) return 100;
    argv += at - 1;
    std::string mode = argv[1];
    if (mode == "exit") return std::atoi(argv[2]);
    if (mode == "hold") {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, plat::Utf8ToUtf16(argv[2]).c_str());
        SetEvent(event);
        for (;;) Sleep(1000);
    }
    const std::u16string text = mode == "relay" ? Relay() : Report();
    if (text.empty()) return 103;
    std::string utf8 = plat::Utf16ToUtf8(text);
    HANDLE file = CreateFileW(plat::Utf8ToUtf16(argv[2]).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 102;
    DWORD written = 0;
    WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(file);
    return 7;
}

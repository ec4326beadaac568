// The status interface and the outside components' stand-ins on a test's platform root.
#include "tests/support/StatusComponents.h"

#include "tests/support/UiFixture.h"

#include <windows.h>

#include "platform/machine.h"
#include "platform/root.h"
#include "platform/spoolseed.h"
#include "platform/text.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef QVTEST_PRINTWATCH
#define QVTEST_PRINTWATCH ""
#define QVTEST_RUNDLL ""
#define QVTEST_ASYNCUIHOST ""
#define QVTEST_JOBHERALD ""
#define QVTEST_SITEPROBE ""
#endif

namespace qvtest {

namespace {

std::u16string Installation(const std::u16string& name) { return u"C:\\Program Files\\Morvant\\" + name; }

bool WriteWhole(const std::u16string& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == text.size();
}

std::vector<std::string> Lines(const std::string& hostPath) {
    std::ifstream in(hostPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Install(const std::u16string& windowsPath, const char* host, std::string& error) {
    if (DWORD failed = plat::machine::InstallProgram(windowsPath, host)) {
        error = "cannot put " + plat::Utf16ToUtf8(windowsPath) + " in place: " + std::to_string(failed);
        return false;
    }
    return true;
}

}  // namespace

std::string PrintwatchLibraryPath() { return QVTEST_PRINTWATCH; }

bool InstallStatusInterface(std::string& error) {
    return Install(u"C:\\Windows\\System32\\RunDLL32.exe", QVTEST_RUNDLL, error) &&
           Install(u"C:\\Windows\\System32\\AsyncUiHost.exe", QVTEST_ASYNCUIHOST, error) &&
           Install(u"C:\\Windows\\System32\\printwatch.dll", QVTEST_PRINTWATCH, error);
}

std::u16string BinFolder(const std::u16string& name) { return Installation(name) + u"\\bin"; }

bool InstallComponents(const std::u16string& name, const std::string& probeLines, std::string& error, unsigned parts,
                       const std::string& config) {
    const std::u16string bin = BinFolder(name);
    if ((parts & kJobHerald) && !Install(bin + u"\\jobherald.dll", QVTEST_JOBHERALD, error)) return false;
    if ((parts & kSiteProbe) && !Install(bin + u"\\siteprobe.dll", QVTEST_SITEPROBE, error)) return false;
    CreateDirectoryW(u"C:\\Program Files", nullptr);
    CreateDirectoryW(u"C:\\Program Files\\Morvant", nullptr);
    CreateDirectoryW(Installation(name).c_str(), nullptr);
    if (parts & kBinFolder) CreateDirectoryW(bin.c_str(), nullptr);
    if (!WriteWhole(Installation(name) + u"\\siteprobe.txt", probeLines) ||
        (!config.empty() && !WriteWhole(Installation(name) + u"\\config.ini", config))) {
        error = "cannot write the installation's files";
        return false;
    }
    return true;
}

void ScriptJobHerald(const std::string& lines) {
    CreateDirectoryW(u"C:\\jobherald", nullptr);
    WriteWhole(u"C:\\jobherald\\script.txt", lines);
}

std::vector<std::string> JobHeraldLog() { return Lines(plat::RootFolder() + "/drives/c/jobherald/log.txt"); }

std::vector<std::string> WaitForJobHeraldLine(const std::string& prefix, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::vector<std::string> lines = JobHeraldLog();
        for (const std::string& line : lines)
            if (line.rfind(prefix, 0) == 0) return lines;
        if (std::chrono::steady_clock::now() >= end) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<std::string> SiteProbeLog() { return Lines(plat::RootFolder() + "/drives/c/siteprobe/log.txt"); }

std::vector<std::vector<std::string>> MessageBoxRecords() {
    std::vector<std::vector<std::string>> records;
    std::istringstream log(UiFiles().Read("messagebox.log"));
    for (std::string line; std::getline(log, line);) {
        if (line == "[MessageBoxW]") {
            records.emplace_back();
        } else if (!line.empty() && !records.empty()) {
            std::string field;
            for (size_t i = 0; i < line.size(); ++i) {
                if (line[i] != '\\' || i + 1 == line.size()) {
                    field += line[i];
                    continue;
                }
                const char escaped = line[++i];
                field += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped;
            }
            records.back().push_back(field);
        }
    }
    return records;
}

bool AddQueuedPrinter(const std::u16string& printer, const std::u16string& port, const std::u16string& portMonitor,
                      const std::u16string& document) {
    namespace spool = plat::spool;
    const std::u16string driver = printer + u" Driver";
    return spool::AddPort(port, portMonitor, port) == ERROR_SUCCESS &&
           spool::AddDriver({.name = driver}) == ERROR_SUCCESS &&
           spool::AddPrinter({.name = printer, .port = port, .driver = driver}) == ERROR_SUCCESS &&
           spool::AddJobs(printer, {document}) == ERROR_SUCCESS;
}

}  // namespace qvtest

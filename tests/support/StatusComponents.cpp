// The status interface and the outside components' stand-ins on a test's platform root.
#include "tests/support/StatusComponents.h"

#include <windows.h>

#include "platform/root.h"
#include "platform/spoolseed.h"

#include <chrono>
#include <fstream>
#include <thread>

#ifndef QVTEST_PRINTWATCH
// Only QVTEST_PRINTWATCH is checked: when it is not defined, all five programs are empty strings.
#define QVTEST_PRINTWATCH ""
#define QVTEST_RUNDLL ""
#define QVTEST_ASYNCUIHOST ""
#define QVTEST_JOBHERALD ""
#define QVTEST_SITEPROBE ""
#endif

namespace qvtest {

namespace {

// A file that cannot be opened gives no lines, since getline fails at once.
std::vector<std::string> Lines(const std::string& hostPath) {
    std::ifstream in(hostPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Made once on the first call and shared by both installers, so they always pass the same program
// paths.
const qvkit::StatusPrograms& Programs() {
    static const qvkit::StatusPrograms programs{QVTEST_RUNDLL, QVTEST_ASYNCUIHOST, QVTEST_PRINTWATCH, QVTEST_JOBHERALD,
                                                QVTEST_SITEPROBE};
    return programs;
}

}  // namespace

std::string PrintwatchLibraryPath() { return QVTEST_PRINTWATCH; }

bool InstallStatusInterface(std::string& error) { return qvkit::InstallStatusInterface(Programs(), error); }

bool InstallComponents(const std::u16string& name, const std::string& probeLines, std::string& error, unsigned parts,
                       const std::string& config) {
    return qvkit::InstallComponents(name, probeLines, Programs(), error, parts, config);
}

// Polls the log every 10 ms. rfind(prefix, 0) matches only at the start of a line. After the
// deadline the last lines read are returned even without a match, so the caller must check them; a
// timeout of 0 reads the log once.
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

// A missing log gives an empty vector.
std::vector<std::string> SiteProbeLog() { return Lines(plat::RootFolder() + "/drives/c/siteprobe/log.txt"); }

bool AddQueuedPrinter(const std::u16string& printer, const std::u16string& port, const std::u16string& portMonitor,
                      const std::u16string& document) {
    namespace spool = plat::spool;
    // The driver is named after the printer: u"Lab" gives u"Lab Driver".
    const std::u16string driver = printer + u" Driver";
    // The chain stops at the first step that fails, and the steps already done stay in place.
    return spool::AddPort(port, portMonitor, port) == ERROR_SUCCESS &&
           spool::AddDriver({.name = driver}) == ERROR_SUCCESS &&
           spool::AddPrinter({.name = printer, .port = port, .driver = driver}) == ERROR_SUCCESS &&
           spool::AddJobs(printer, {document}) == ERROR_SUCCESS;
}

}  // namespace qvtest

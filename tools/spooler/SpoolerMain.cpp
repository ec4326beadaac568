// qv_spooler: the spooler host as a program. It prints the jobs spooled on the platform root
// (QV_PLATFORM_ROOT) through the monitors, until it is ended (or once, with --once).
#include <windows.h>

#include "tools/spooler/SpoolerHost.h"

#include "platform/text.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

const char kUsage[] = "usage: qv_spooler [--once] [--printer NAME] [--poll-ms N]\n";

}  // namespace

int main(int argc, char** argv) {
    bool once = false;
    std::u16string printer;
    DWORD pollMs = 200;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--once") == 0) {
            once = true;
        } else if (std::strcmp(argv[i], "--printer") == 0 && i + 1 < argc) {
            printer = plat::Utf8ToUtf16(argv[++i]);
        } else if (std::strcmp(argv[i], "--poll-ms") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (!end || *end || value < 10 || value > 60000) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            pollMs = static_cast<DWORD>(value);
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    qvspool::SpoolerHost host;
    int failures = 0;
    while (!g_stop) {
        const DWORD result = host.PrintNextJob(printer);
        if (result == ERROR_NO_MORE_ITEMS) {
            if (once) break;
            Sleep(pollMs);
            continue;
        }
        const auto outcomes = host.Outcomes();
        const auto& last = outcomes.back();
        std::fprintf(stderr, "qv_spooler: job %lu of %s: %llu bytes, %s (%lu)\n",
                     static_cast<unsigned long>(last.jobId), plat::Utf16ToUtf8(last.printer).c_str(),
                     static_cast<unsigned long long>(last.bytes), result == ERROR_SUCCESS ? "printed" : "failed",
                     static_cast<unsigned long>(result));
        failures += result != ERROR_SUCCESS;
    }
    host.Shutdown();
    return failures ? 1 : 0;
}

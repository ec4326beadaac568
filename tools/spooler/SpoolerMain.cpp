// qv_spooler: the spooler host as a program. It prints the jobs spooled on the platform root
// (QV_PLATFORM_ROOT) through the monitors, until it is ended (or once, with --once). Two set-up
// commands help a person try it: one adds a printer on a raw TCP port of this machine, the other
// spools a file on a printer as an application prints it.
#include <windows.h>

#include "tools/spooler/SpoolerHost.h"

#include "platform/spoolseed.h"
#include "platform/text.h"

#include <fstream>
#include <iterator>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

const char kUsage[] =
    "usage: qv_spooler [--once] [--printer NAME] [--poll-ms N]\n"
    "       qv_spooler --add-tcp-printer NAME PORT   (a printer on 127.0.0.1:PORT, raw)\n"
    "       qv_spooler --print NAME FILE             (spools FILE on the printer)\n";

// A printer NAME with the driver "NAME Driver" on the standard TCP/IP port "IP_127.0.0.1_PORT".
int AddTcpPrinter(const std::u16string& name, const char* portText) {
    char* end = nullptr;
    const long number = std::strtol(portText, &end, 10);
    if (!end || *end || number < 1 || number > 65535) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::u16string port = u"IP_127.0.0.1_" + plat::Utf8ToUtf16(portText);
    namespace spool = plat::spool;
    DWORD error = spool::AddPort(port, u"Standard TCP/IP Port", u"Standard TCP/IP Port");
    if (!error) error = spool::SetStandardPortConfig(port, u"127.0.0.1", u"127.0.0.1", DWORD(number));
    if (!error) error = spool::AddDriver({.name = name + u" Driver"});
    if (!error) error = spool::AddPrinter({.name = name, .port = port, .driver = name + u" Driver"});
    if (error) {
        std::fprintf(stderr, "qv_spooler: cannot add the printer (error %lu)\n", static_cast<unsigned long>(error));
        return 1;
    }
    return 0;
}

int PrintFile(const std::u16string& name, const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "qv_spooler: cannot read %s\n", path);
        return 1;
    }
    std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::u16string printer = name, document = plat::Utf8ToUtf16(path), type = u"RAW";
    HANDLE handle = nullptr;
    DWORD job = 0, written = 0;
    if (OpenPrinterW(printer.data(), &handle, nullptr)) {
        DOC_INFO_1W doc{document.data(), nullptr, type.data()};
        job = StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&doc));
        if (job && (!WritePrinter(handle, data.data(), DWORD(data.size()), &written) || !EndDocPrinter(handle))) job = 0;
        ClosePrinter(handle);
    }
    if (!job) {
        std::fprintf(stderr, "qv_spooler: cannot spool %s (error %lu)\n", path, static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    std::printf("job %lu\n", static_cast<unsigned long>(job));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool once = false;
    std::u16string printer;
    DWORD pollMs = 200;
    if (argc == 4 && std::strcmp(argv[1], "--add-tcp-printer") == 0) return AddTcpPrinter(plat::Utf8ToUtf16(argv[2]), argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--print") == 0) return PrintFile(plat::Utf8ToUtf16(argv[2]), argv[3]);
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

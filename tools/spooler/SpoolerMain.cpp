// qv_spooler: the spooler host as a program. It prints the jobs spooled on the platform root
// (QV_PLATFORM_ROOT) through the monitors, until it is ended (or once, with --once). Two set-up
// commands help a person try it: one adds a printer on a raw TCP port of this machine, the other
// spools a file on a printer as an application prints it.
#include <windows.h>

#include "tools/commandkit/CommandLine.h"
#include "tools/spooler/SpoolerHost.h"

#include "platform/spoolseed.h"
#include "platform/text.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>

#include <signal.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Set by SIGINT and SIGTERM: no new job is taken, and a write being tried again is given up.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnSignal(int) { g_stop = true; }

// Stops on the signal, unless the caller started the program with it ignored (a script's
// background job ignores SIGINT): then it stays ignored.
void StopOn(int signal) {
    struct sigaction action {};
    if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) return;
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

// The poll interval, or less when a signal comes meanwhile.
void Pause(DWORD pollMs) {
    constexpr DWORD kSliceMs = 50;
    for (DWORD slept = 0; slept < pollMs && !g_stop; slept += kSliceMs) Sleep(std::min(kSliceMs, pollMs - slept));
}

// What the host's join did: the jobs it gave back to the queue, and the ends it dropped for a root
// made again. Each said once, as it happens.
void SayJoin(qvspool::SpoolerHost& host) {
    for (const plat::spool::SpooledJob& job : host.TakeGivenBack()) {
        std::fprintf(stderr, "qv_spooler: job %lu of %s: left by a host that ended, given back to the queue\n",
                     static_cast<unsigned long>(job.id), plat::Utf16ToUtf8(job.printer).c_str());
    }
    for (const qvspool::SpoolerHost::JobEnd& end : host.TakeDroppedEnds()) {
        std::fprintf(stderr, "qv_spooler: job %lu of %s: not recorded %s: the root was removed and made again\n",
                     static_cast<unsigned long>(end.jobId), plat::Utf16ToUtf8(end.printer).c_str(),
                     end.printed ? "as printed" : "as failed");
    }
}

const char kUsage[] =
    "Usage: qv_spooler [--once] [--printer NAME] [--poll-ms N]\n"
    "       qv_spooler --add-tcp-printer NAME PORT   (a printer on 127.0.0.1:PORT, raw)\n"
    "       qv_spooler --print NAME FILE             (spools FILE on the printer)\n"
    "Prints the jobs spooled on the platform root (QV_PLATFORM_ROOT) through the monitors.\n"
    "      --once             print the jobs there are and end (default: go on until ended)\n"
    "      --printer NAME     only this printer's jobs (default: every printer's)\n"
    "      --poll-ms N        how often to look for new jobs, 10 to 60000 ms (default 200)\n"
    "  -h, --help             this text\n"
    "Exit status: 0 every job printed, 1 a job failed, the spooled jobs could not be read or a job's\n"
    "end could not be recorded (--once), or a set-up command failed, 2 a bad command line.\n";

enum Option { kOnce, kPrinter, kPollMs, kAddTcpPrinter, kPrint, kHelp };

int Refuse(const std::string& message) {
    std::fprintf(stderr, "qv_spooler: %s\nTry 'qv_spooler --help'.\n", message.c_str());
    return 2;
}

// A printer NAME with the driver "NAME Driver" on the standard TCP/IP port "IP_127.0.0.1_PORT".
int AddTcpPrinter(const std::u16string& name, const std::string& portText) {
    long number = 0;
    if (!qvkit::ParseWholeNumber(portText, 1, 65535, number))
        return Refuse("--add-tcp-printer: '" + portText + "' is not a port number from 1 to 65535");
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

int PrintFile(const std::u16string& name, const std::string& pathText) {
    const char* path = pathText.c_str();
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
    using qvkit::Argument;
    static const std::vector<qvkit::OptionSpec> specs = {
        {"once", 0, Argument::None},          {"printer", 0, Argument::Required},
        {"poll-ms", 0, Argument::Required},    {"add-tcp-printer", 0, Argument::Required},
        {"print", 0, Argument::Required},      {"help", 'h', Argument::None},
    };
    std::vector<qvkit::GivenOption> given;
    std::vector<std::string> operands;
    std::string error;
    if (!qvkit::ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc), specs, given, operands, error))
        return Refuse(error);
    bool once = false, help = false;
    std::u16string printer;
    DWORD pollMs = 200;
    const qvkit::GivenOption* setUp = nullptr;  // --add-tcp-printer or --print
    for (const qvkit::GivenOption& option : given) {
        long value = 0;
        switch (static_cast<Option>(option.spec)) {
        case kOnce:
            once = true;
            break;
        case kPrinter:
            printer = plat::Utf8ToUtf16(option.value);
            break;
        case kPollMs:
            if (!qvkit::ParseWholeNumber(option.value, 10, 60000, value))
                return Refuse(qvkit::BadValue(option, "a number of milliseconds from 10 to 60000"));
            pollMs = static_cast<DWORD>(value);
            break;
        case kAddTcpPrinter:
        case kPrint:
            if (setUp) return Refuse(setUp->name + " and " + option.name + " exclude each other");
            setUp = &option;
            break;
        case kHelp:
            help = true;
            break;
        }
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // The set-up commands take a second word: the port, or the file.
    const size_t words = setUp ? 1 : 0;
    if (operands.size() > words) return Refuse("unexpected argument '" + operands[words] + "'");
    if (operands.size() < words)
        return Refuse(setUp->name + " needs " + (setUp->spec == kPrint ? "a printer and a file" : "a printer and a port"));
    if (setUp && setUp->spec == kAddTcpPrinter) return AddTcpPrinter(plat::Utf8ToUtf16(setUp->value), operands[0]);
    if (setUp) return PrintFile(plat::Utf8ToUtf16(setUp->value), operands[0]);
    StopOn(SIGINT);
    StopOn(SIGTERM);
    qvspool::SpoolerHost host;
    host.SetStopFlag(&g_stop);
    int failures = 0;
    bool unread = false;      // an error came before a job
    bool unrecorded = false;  // a job's end could not be recorded
    while (!g_stop) {
        // The join comes first, so that a job given back is said before any job is sent.
        DWORD result = host.Join();
        SayJoin(host);
        if (result == ERROR_SUCCESS) result = host.PrintNextJob(printer);
        // The job the call took, when it took one: each outcome is taken once, so that the host
        // keeps none however many jobs it prints.
        const std::vector<qvspool::SpoolerHost::Outcome> outcomes = host.TakeOutcomes();
        if (outcomes.empty()) {
            SayJoin(host);
            // No job was taken: none waits, or the error came before one (the spooled jobs could not
            // be read, or a job's end still cannot be recorded): said, naming no job, once a poll
            // interval, and tried again after it.
            if (result != ERROR_NO_MORE_ITEMS) {
                std::fprintf(stderr, "qv_spooler: cannot take the next job (error %lu)\n",
                             static_cast<unsigned long>(result));
                unread = true;
            }
            if (once) break;
            Pause(pollMs);
            continue;
        }
        for (const qvspool::SpoolerHost::Outcome& outcome : outcomes) {
            if (outcome.error == ERROR_SUCCESS && outcome.deleted) {
                std::fprintf(stderr, "qv_spooler: job %lu of %s: %llu bytes, deleted\n",
                             static_cast<unsigned long>(outcome.jobId), plat::Utf16ToUtf8(outcome.printer).c_str(),
                             static_cast<unsigned long long>(outcome.bytes));
            } else {
                std::fprintf(stderr, "qv_spooler: job %lu of %s: %llu bytes, %s (%lu)\n",
                             static_cast<unsigned long>(outcome.jobId), plat::Utf16ToUtf8(outcome.printer).c_str(),
                             static_cast<unsigned long long>(outcome.bytes),
                             outcome.error == ERROR_SUCCESS ? "printed" : "failed",
                             static_cast<unsigned long>(outcome.error));
            }
            failures += outcome.error != ERROR_SUCCESS;
            if (outcome.recordError) {
                // The host records it before it takes the next job; one that ends first leaves the
                // job taken, and the next host to start prints it again.
                std::fprintf(stderr, "qv_spooler: cannot record the end of job %lu (error %lu)\n",
                             static_cast<unsigned long>(outcome.jobId),
                             static_cast<unsigned long>(outcome.recordError));
                unrecorded = true;
            }
        }
        SayJoin(host);  // the job's end dropped for a root made again while the job was in hand
        if (once && unrecorded) break;
    }
    host.Shutdown();
    return failures || (once && (unread || unrecorded)) ? 1 : 0;
}

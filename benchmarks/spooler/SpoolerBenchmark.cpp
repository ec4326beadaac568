// The raw TCP port's cost a job, through the program qv_spooler as a person runs it: a daemon on a
// platform root of this process's own prints to a printer of this process on a loopback connection
// that reads each job to its end (the port's close of its sending side) and then closes its own.
//
// Jobs a second: 200 jobs of 16 B, and 200 of 64 KiB, spooled before the daemon starts; timed
// from the printer's end of the first job to its end of the last (the daemon's start left out),
// with the daemon's CPU a job over the same jobs (utime + stime of /proc/<pid>/stat). The goal:
// the 64 KiB jobs at least 0.8 of the 16 B jobs' rate.
//
// A daemon's cost as jobs go by: one daemon prints 5000 jobs of 16 B, spooled by this process
// while it prints, 10 once it has printed 10 (so that it never waits for a job, and the queue it
// reads stays short): its CPU a job for each batch of 100 jobs, the median over the batches of jobs
// 101-1000 against that over jobs 4001-5000 (goal: within 1.2x), and its resident memory (VmRSS)
// once it has printed job 1000 and job 5000 (goal: within 512 KiB).
//
// Usage: spooler_benchmark [rounds] [qv_spooler]   (default 5 rounds of the two rates, the median
// printed with every round's, and the median of the rounds' ratios; the daemon the build's own, or
// the program named, such as that of another build: `spooler_benchmark 5 /other/bin/qv_spooler`).
// A build with the benchmarks: `build/release/benchmarks/spooler/spooler_benchmark`. Run beside
// nothing else: a shared machine's load moves the rates by a third and more.
#include <windows.h>

#include "tools/commandkit/PrivateRoot.h"

#include "platform/text.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#ifndef QV_SPOOLER_PROGRAM
#define QV_SPOOLER_PROGRAM "qv_spooler"
#endif

namespace {

using Clock = std::chrono::steady_clock;
const std::u16string kPrinter = u"ZQ Net";
constexpr int kRateJobs = 200;
constexpr int kBatch = 100;  // the jobs of one figure of the daemon's CPU
constexpr int kAhead = 10;   // the jobs spooled while the daemon prints as many
constexpr int kLongJobs = 5000;

// A raw printer on a loopback port the kernel picks (a receive buffer of 64 KiB, as a printer's
// that reads as data comes): it takes one connection after another, reads each to its end, closes
// it, and notes when.
class Printer {
public:
    Printer() {
        WSADATA wsa{};
        m_started = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const int receiveBuffer = 64 * 1024;
        SOCKADDR_IN address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                       sizeof receiveBuffer) == 0 &&
            bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            listen(m_listener, 1) == 0 &&
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
            m_thread = std::thread([this] { Serve(); });
        }
    }
    ~Printer() {
        closesocket(m_listener);
        if (m_thread.joinable()) m_thread.join();
        if (m_started) WSACleanup();
    }
    USHORT Port() const { return m_port; }
    // Waits (a hang guard of 60 s) until the printer has read `count` jobs in all: when it read the
    // last of them, or nothing when it did not.
    bool WaitFor(int count, Clock::time_point* at = nullptr) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_read.wait_for(lock, std::chrono::seconds(60), [&] { return int(m_ends.size()) >= count; })) return false;
        if (at) *at = m_ends[size_t(count) - 1];
        return true;
    }
    int Jobs() {
        std::lock_guard<std::mutex> lock(m_lock);
        return int(m_ends.size());
    }

private:
    void Serve() {
        std::vector<char> buffer(16 * 1024);
        for (;;) {
            const SOCKET connection = accept(m_listener, nullptr, nullptr);
            if (connection == INVALID_SOCKET) return;
            const DWORD hangGuard = 60000;
            setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&hangGuard),
                       sizeof hangGuard);
            int got = 0;
            while ((got = recv(connection, buffer.data(), int(buffer.size()), 0)) > 0) {
            }
            closesocket(connection);
            if (got != 0) continue;
            std::lock_guard<std::mutex> lock(m_lock);
            m_ends.push_back(Clock::now());
            m_read.notify_all();
        }
    }

    bool m_started = false;
    SOCKET m_listener = INVALID_SOCKET;
    USHORT m_port = 0;
    std::mutex m_lock;
    std::condition_variable m_read;
    std::vector<Clock::time_point> m_ends;
    std::thread m_thread;
};

// The program started with these arguments, its output to /dev/null: its process id, or -1.
pid_t Start(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

bool Ended(pid_t pid, int signal) {
    if (signal) ::kill(pid, signal);
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Spools `count` jobs of these bytes on the printer, as an application does.
bool Spool(const std::string& bytes, int count) {
    for (int i = 0; i < count; ++i) {
        std::u16string printer = kPrinter, document = u"Benchmark", type = u"RAW";
        HANDLE handle = nullptr;
        if (!OpenPrinterW(printer.data(), &handle, nullptr)) return false;
        DOC_INFO_1W doc{document.data(), nullptr, type.data()};
        DWORD written = 0;
        const bool spooled = StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&doc)) &&
                             WritePrinter(handle, const_cast<char*>(bytes.data()), DWORD(bytes.size()), &written) &&
                             written == bytes.size() && EndDocPrinter(handle);
        ClosePrinter(handle);
        if (!spooled) return false;
    }
    return true;
}

// The process's CPU time so far (all its threads, those ended too), in milliseconds.
double CpuMs(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The process's resident memory (VmRSS), in KiB.
long ResidentKiB(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Rate {
    double jobsPerSecond = -1, cpuMsPerJob = 0;
};

// 200 jobs of `size` bytes spooled, then printed by a daemon started for them.
Rate Rates(const std::string& program, Printer& printer, size_t size) {
    Rate rate;
    const int before = printer.Jobs();
    if (!Spool(std::string(size, 'j'), kRateJobs)) return rate;
    const pid_t pid = Start(program, {"--poll-ms", "10"});
    if (pid < 0) return rate;
    Clock::time_point first, last;
    bool printed = printer.WaitFor(before + 1, &first);
    const double cpuFirst = CpuMs(pid);
    printed = printed && printer.WaitFor(before + kRateJobs, &last);
    const double cpuLast = CpuMs(pid);
    if (!Ended(pid, SIGTERM) || !printed) return rate;
    rate.jobsPerSecond = (kRateJobs - 1) / std::chrono::duration<double>(last - first).count();
    rate.cpuMsPerJob = (cpuLast - cpuFirst) / (kRateJobs - 1);
    return rate;
}

struct Growth {
    std::vector<double> cpuMsPerJob;  // a batch's, in order
    long residentAt1000 = -1, residentAt5000 = -1;
};

// 5000 jobs of 16 B printed by one daemon, spooled while it prints, a few at a time.
bool Grows(const std::string& program, Printer& printer, Growth& growth) {
    const std::string job(16, 'j');
    const int before = printer.Jobs();
    int spooled = 2 * kAhead;
    if (!Spool(job, spooled)) return false;
    const pid_t pid = Start(program, {"--poll-ms", "10"});
    if (pid < 0) return false;
    bool ok = printer.WaitFor(before + 1);
    double cpu = CpuMs(pid);
    for (int printed = kAhead; ok && printed <= kLongJobs; printed += kAhead) {
        ok = printer.WaitFor(before + printed);
        if (printed % kBatch == 0) {
            const double now = CpuMs(pid);
            growth.cpuMsPerJob.push_back((now - cpu) / (printed == kBatch ? kBatch - 1 : kBatch));
            cpu = now;
        }
        if (printed == 1000) growth.residentAt1000 = ResidentKiB(pid);
        if (printed == kLongJobs) growth.residentAt5000 = ResidentKiB(pid);
        const int more = std::min(kAhead, kLongJobs - spooled);
        ok = ok && Spool(job, more);
        spooled += more;
    }
    return Ended(pid, SIGTERM) && ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string program = argc > 2 ? argv[2] : QV_SPOOLER_PROGRAM;
    qvkit::PrivateRoot root;
    Printer printer;
    if (root.Path().empty() || printer.Port() == 0) {
        std::fprintf(stderr, "spooler_benchmark: cannot make the root or the printer\n");
        return 1;
    }
    const pid_t added =
        Start(program, {"--add-tcp-printer", plat::Utf16ToUtf8(kPrinter), std::to_string(printer.Port())});
    if (added < 0 || !Ended(added, 0)) {
        std::fprintf(stderr, "spooler_benchmark: %s cannot add the printer\n", program.c_str());
        return 1;
    }
    std::vector<Rate> small, large;
    for (int i = 0; i < rounds; ++i) {
        small.push_back(Rates(program, printer, 16));
        large.push_back(Rates(program, printer, 64 * 1024));
        if (small.back().jobsPerSecond < 0 || large.back().jobsPerSecond < 0) {
            std::fprintf(stderr, "spooler_benchmark: a job did not print\n");
            return 1;
        }
    }
    auto median = [](const std::vector<Rate>& rates, double Rate::*field) {
        std::vector<double> values;
        for (const Rate& r : rates) values.push_back(r.*field);
        return Median(values);
    };
    auto all = [](const std::vector<Rate>& rates) {
        std::string text;
        for (const Rate& r : rates) {
            if (!text.empty()) text += ' ';
            text += std::to_string(int(r.jobsPerSecond + 0.5));
        }
        return text;
    };
    const double smallRate = median(small, &Rate::jobsPerSecond), largeRate = median(large, &Rate::jobsPerSecond);
    // The ratio of each round's two rates, measured one after the other: a shared machine's load
    // changes less between them than between rounds.
    std::vector<double> ratios;
    for (int i = 0; i < rounds; ++i) ratios.push_back(large[i].jobsPerSecond / small[i].jobsPerSecond);
    const double ratio = Median(ratios);
    std::printf("raw TCP port, %d jobs to a printer that reads each to its end (%s), median of %d rounds:\n",
                kRateJobs, program.c_str(), rounds);
    std::printf("  16 B jobs    %5.0f a second (%s), daemon CPU %.2f ms a job\n", smallRate, all(small).c_str(),
                median(small, &Rate::cpuMsPerJob));
    std::printf("  64 KiB jobs  %5.0f a second (%s), daemon CPU %.2f ms a job\n", largeRate, all(large).c_str(),
                median(large, &Rate::cpuMsPerJob));
    std::printf("Goal: 64 KiB jobs at least 0.8 of the 16 B jobs' rate, median of the rounds' ratios: %.2f (%s)\n",
                ratio, ratio >= 0.8 ? "met" : "missed");

    Growth growth;
    if (!Grows(program, printer, growth)) {
        std::fprintf(stderr, "spooler_benchmark: the daemon did not print its %d jobs\n", kLongJobs);
        return 1;
    }
    // Batches of jobs 101-1000 and 4001-5000.
    const double early = Median({growth.cpuMsPerJob.begin() + 1, growth.cpuMsPerJob.begin() + 1000 / kBatch});
    const double late = Median({growth.cpuMsPerJob.end() - 1000 / kBatch, growth.cpuMsPerJob.end()});
    const long grown = growth.residentAt5000 - growth.residentAt1000;
    std::printf("a daemon over %d jobs of 16 B: CPU a job %.3f ms (jobs 101-1000), %.3f ms (jobs 4001-5000);\n"
                "  resident memory %ld KiB at job 1000, %ld KiB at job 5000\n",
                kLongJobs, early, late, growth.residentAt1000, growth.residentAt5000);
    std::printf("Goal: CPU a job late within 1.2x of early: %.2fx (%s); memory within 512 KiB: %+ld KiB (%s)\n",
                late / early, late <= 1.2 * early ? "met" : "missed", grown, grown <= 512 ? "met" : "missed");
    return 0;
}

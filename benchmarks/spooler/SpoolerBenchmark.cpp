// The raw TCP port's cost a job, through the program qv_spooler as a person runs it: a daemon on a
// platform root of this process's own prints to a printer of this process on a loopback connection
// that reads each job to its end (the port's close of its sending side) and then closes its own.
//
// Every job's data starts with its number in the spooler ("JOB 17\n", then 'j' up to its size), so
// that the printer can name the job each connection carried and count its bytes. The figures count
// jobs, not connections: a job that comes again counts once. Once each daemon has ended, every job
// spooled so far must have come exactly once, with exactly the bytes spooled, and the jobs it was
// to print must have left the spool state: else the benchmark names each such job ("job 17: 64 of
// 65536 bytes", "job 17: received twice", "job 17: never received", "job 17: still in the spool
// state") and ends with status 1.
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

#include "platform/spoolseed.h"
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
#include <functional>
#include <map>
#include <mutex>
#include <set>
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

// A job as spooled: its number in the spooler, its size in bytes.
using Spooled = std::map<DWORD, size_t>;

// A raw printer on a loopback port the kernel picks (a receive buffer of 64 KiB, as a printer's
// that reads as data comes): it takes one connection after another, reads each to its end, notes
// the job it carried (the number of its first line) with the bytes it carried and when, and then
// closes it. The note comes before the close, which the port waits for before its daemon finishes
// the job: a job that has left the spool state has been noted. Thread-safe.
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
    // Waits (a hang guard of 60 s) until `count` jobs in all have come, each counted once however
    // often it came: true, with when the last of them came, once they have. Every 200 ms of waiting
    // it asks `stillToCome` (without the printer's lock) whether a job may yet come; false once none
    // may and the count is not reached, or at the guard.
    bool WaitFor(int count, const std::function<bool()>& stillToCome, Clock::time_point* at = nullptr) {
        const Clock::time_point guard = Clock::now() + std::chrono::seconds(60);
        std::unique_lock<std::mutex> lock(m_lock);
        const auto reached = [&] { return int(m_ends.size()) >= count; };
        while (!m_read.wait_for(lock, std::chrono::milliseconds(200), reached)) {
            if (Clock::now() >= guard) return false;
            lock.unlock();
            const bool more = stillToCome();
            lock.lock();
            if (!more && !reached()) return false;
        }
        if (at) *at = m_ends[size_t(count) - 1];
        return true;
    }
    // The jobs that have come, each counted once.
    int Jobs() {
        std::lock_guard<std::mutex> lock(m_lock);
        return int(m_ends.size());
    }
    bool Came(DWORD job) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_came.count(job) != 0;
    }
    // What came against what was spooled: a line for each job that came short or long, more than
    // once or not at all, and for each connection that named no job spooled.
    std::vector<std::string> Faults(const Spooled& spooled) {
        std::lock_guard<std::mutex> lock(m_lock);
        std::map<DWORD, std::vector<uint64_t>> came;  // a job's connections, the bytes of each
        std::vector<std::string> strays;
        for (const Connection& c : m_connections) {
            if (spooled.count(c.job)) {
                came[c.job].push_back(c.bytes);
            } else if (c.job) {
                strays.push_back("job " + std::to_string(c.job) + ": received (" + std::to_string(c.bytes) +
                                 " bytes) but never spooled");
            } else {
                strays.push_back("a connection of " + std::to_string(c.bytes) + " bytes named no job");
            }
        }
        std::vector<std::string> faults;
        for (const auto& [job, size] : spooled) {
            const std::string name = "job " + std::to_string(job) + ": ";
            const auto it = came.find(job);
            if (it == came.end()) {
                faults.push_back(name + "never received");
            } else if (it->second.size() > 1) {
                faults.push_back(name + (it->second.size() == 2 ? std::string("received twice")
                                                                : "received " + std::to_string(it->second.size()) +
                                                                      " times"));
            } else if (it->second.front() != size) {
                faults.push_back(name + std::to_string(it->second.front()) + " of " + std::to_string(size) + " bytes");
            }
        }
        faults.insert(faults.end(), strays.begin(), strays.end());
        return faults;
    }

private:
    struct Connection {
        DWORD job = 0;  // 0: none named
        uint64_t bytes = 0;
    };
    static constexpr size_t kHeadBytes = 16;  // a job's first line: "JOB " and up to 10 digits

    // The job a connection's first bytes name ("JOB 17\n"), or 0.
    static DWORD JobNamed(const std::string& head) {
        const size_t end = head.find('\n');
        if (head.rfind("JOB ", 0) != 0 || end == std::string::npos || end == 4 || end > 14) return 0;
        uint64_t job = 0;
        for (size_t i = 4; i < end; ++i) {
            if (head[i] < '0' || head[i] > '9') return 0;
            job = job * 10 + uint64_t(head[i] - '0');
        }
        return job <= 0xFFFFFFFFu ? DWORD(job) : 0;
    }

    void Serve() {
        std::vector<char> buffer(16 * 1024);
        for (;;) {
            const SOCKET connection = accept(m_listener, nullptr, nullptr);
            if (connection == INVALID_SOCKET) return;
            const DWORD hangGuard = 60000;
            setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&hangGuard),
                       sizeof hangGuard);
            std::string head;
            Connection carried;
            int got = 0;
            while ((got = recv(connection, buffer.data(), int(buffer.size()), 0)) > 0) {
                head.append(buffer.data(), std::min(size_t(got), kHeadBytes - head.size()));
                carried.bytes += uint64_t(got);
            }
            carried.job = JobNamed(head);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_connections.push_back(carried);
                if (carried.job && m_came.insert(carried.job).second) {
                    m_ends.push_back(Clock::now());
                    m_read.notify_all();
                }
            }
            closesocket(connection);
        }
    }

    bool m_started = false;
    SOCKET m_listener = INVALID_SOCKET;
    USHORT m_port = 0;
    std::mutex m_lock;
    std::condition_variable m_read;
    std::vector<Connection> m_connections;  // in the order they ended
    std::set<DWORD> m_came;                 // the jobs that have come
    std::vector<Clock::time_point> m_ends;  // when each job first came, in that order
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

// Spools `count` jobs of `size` bytes on the printer, as an application does, each starting with
// its number ("JOB 17\n", then 'j'), and adds them to `spooled` and to `round`; false (said) when
// one cannot be spooled.
bool Spool(size_t size, int count, Spooled& spooled, std::vector<DWORD>& round) {
    for (int i = 0; i < count; ++i) {
        std::u16string printer = kPrinter, document = u"Benchmark", type = u"RAW";
        HANDLE handle = nullptr;
        if (!OpenPrinterW(printer.data(), &handle, nullptr)) {
            std::fprintf(stderr, "spooler_benchmark: cannot open the printer (error %u)\n", unsigned(GetLastError()));
            return false;
        }
        DOC_INFO_1W doc{document.data(), nullptr, type.data()};
        const DWORD job = StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&doc));
        std::string bytes = "JOB " + std::to_string(job) + "\n";
        const bool fits = bytes.size() <= size;
        bytes.resize(size, 'j');
        DWORD written = 0;
        const bool done = job != 0 && fits && WritePrinter(handle, bytes.data(), DWORD(size), &written) &&
                          written == size && EndDocPrinter(handle);
        const DWORD error = GetLastError();
        ClosePrinter(handle);
        if (!done) {
            std::fprintf(stderr, "spooler_benchmark: cannot spool a job of %zu bytes (error %u)\n", size,
                         unsigned(error));
            return false;
        }
        spooled[job] = size;
        round.push_back(job);
    }
    return true;
}

// Whether a job of these may yet come to the printer: one that has not come and that the spool
// state holds for the daemon to print (one it gave up, JOB_STATUS_ERROR, it does not take again).
bool StillToCome(Printer& printer, const std::vector<DWORD>& jobs) {
    for (const DWORD job : jobs) {
        if (printer.Came(job)) continue;
        plat::spool::JobRecord record;
        const DWORD error = plat::spool::GetJobRecord(kPrinter, job, record);
        if (error == ERROR_SUCCESS ? (record.status & JOB_STATUS_ERROR) == 0 : error != ERROR_INVALID_PARAMETER) {
            return true;
        }
    }
    return false;
}

// Once a daemon has ended: whether every job spooled so far came to the printer exactly once, with
// exactly its bytes, and the spool state holds none of the jobs of `round`, the daemon's. Each
// fault is said on its own line (the first 10 of them).
bool Verified(Printer& printer, const Spooled& spooled, const std::vector<DWORD>& round) {
    std::vector<std::string> faults = printer.Faults(spooled);
    for (const DWORD job : round) {
        plat::spool::JobRecord record;
        const DWORD error = plat::spool::GetJobRecord(kPrinter, job, record);
        if (error == ERROR_SUCCESS) {
            faults.push_back("job " + std::to_string(job) + ": still in the spool state");
        } else if (error != ERROR_INVALID_PARAMETER) {
            faults.push_back("job " + std::to_string(job) + ": the spool state cannot be read (error " +
                             std::to_string(error) + ")");
        }
    }
    constexpr size_t kSaid = 10;
    for (size_t i = 0; i < faults.size() && i < kSaid; ++i) {
        std::fprintf(stderr, "spooler_benchmark: %s\n", faults[i].c_str());
    }
    if (faults.size() > kSaid) std::fprintf(stderr, "spooler_benchmark: and %zu more\n", faults.size() - kSaid);
    return faults.empty();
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
    double jobsPerSecond = -1, cpuMsPerJob = 0;  // -1: not all printed, or the daemon did not end well
};

// 200 jobs of `size` bytes spooled (added to `spooled` and `round`), then printed by a daemon
// started for them and ended once the printer has had them all (or once no more may come): false
// (said) when the jobs could not be spooled or the daemon not started.
bool Rates(const std::string& program, Printer& printer, size_t size, Spooled& spooled, std::vector<DWORD>& round,
           Rate& rate) {
    const int before = printer.Jobs();
    if (!Spool(size, kRateJobs, spooled, round)) return false;
    const pid_t pid = Start(program, {"--poll-ms", "10"});
    if (pid < 0) {
        std::fprintf(stderr, "spooler_benchmark: cannot start %s\n", program.c_str());
        return false;
    }
    const auto stillToCome = [&] { return StillToCome(printer, round); };
    Clock::time_point first, last;
    bool printed = printer.WaitFor(before + 1, stillToCome, &first);
    const double cpuFirst = CpuMs(pid);
    printed = printed && printer.WaitFor(before + kRateJobs, stillToCome, &last);
    const double cpuLast = CpuMs(pid);
    if (!Ended(pid, SIGTERM) || !printed) return true;
    rate.jobsPerSecond = (kRateJobs - 1) / std::chrono::duration<double>(last - first).count();
    rate.cpuMsPerJob = (cpuLast - cpuFirst) / (kRateJobs - 1);
    return true;
}

struct Growth {
    std::vector<double> cpuMsPerJob;  // a batch's, in order
    long residentAt1000 = -1, residentAt5000 = -1;
    bool printed = false;  // all printed, and the daemon ended well
};

// 5000 jobs of 16 B (added to `spooled` and `round`) printed by one daemon, spooled while it
// prints, a few at a time: false (said) when the first jobs could not be spooled or the daemon not
// started.
bool Grows(const std::string& program, Printer& printer, Spooled& spooled, std::vector<DWORD>& round,
           Growth& growth) {
    const int before = printer.Jobs();
    int queued = 2 * kAhead;
    if (!Spool(16, queued, spooled, round)) return false;
    const pid_t pid = Start(program, {"--poll-ms", "10"});
    if (pid < 0) {
        std::fprintf(stderr, "spooler_benchmark: cannot start %s\n", program.c_str());
        return false;
    }
    const auto stillToCome = [&] { return StillToCome(printer, round); };
    bool ok = printer.WaitFor(before + 1, stillToCome);
    double cpu = CpuMs(pid);
    for (int printed = kAhead; ok && printed <= kLongJobs; printed += kAhead) {
        ok = printer.WaitFor(before + printed, stillToCome);
        if (printed % kBatch == 0) {
            const double now = CpuMs(pid);
            growth.cpuMsPerJob.push_back((now - cpu) / (printed == kBatch ? kBatch - 1 : kBatch));
            cpu = now;
        }
        if (printed == 1000) growth.residentAt1000 = ResidentKiB(pid);
        if (printed == kLongJobs) growth.residentAt5000 = ResidentKiB(pid);
        const int more = std::min(kAhead, kLongJobs - queued);
        ok = ok && Spool(16, more, spooled, round);
        queued += more;
    }
    growth.printed = Ended(pid, SIGTERM) && ok;
    return true;
}

// Said when a daemon's jobs all came as spooled, but it took more than the hang guard or did not end
// with status 0: status 1.
int NotPrinted(const std::string& program) {
    std::fprintf(stderr, "spooler_benchmark: %s did not print the jobs within 60 s or did not end with status 0\n",
                 program.c_str());
    return 1;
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
    // Every job spooled so far, checked at the printer once each daemon has ended.
    Spooled spooled;
    std::vector<Rate> small, large;
    for (int i = 0; i < 2 * rounds; ++i) {
        std::vector<Rate>& rates = i % 2 ? large : small;
        std::vector<DWORD> round;
        rates.emplace_back();
        if (!Rates(program, printer, i % 2 ? 64 * 1024 : 16, spooled, round, rates.back()) ||
            !Verified(printer, spooled, round)) {
            return 1;
        }
        if (rates.back().jobsPerSecond < 0) return NotPrinted(program);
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
    std::vector<DWORD> round;
    if (!Grows(program, printer, spooled, round, growth) || !Verified(printer, spooled, round)) return 1;
    if (!growth.printed) return NotPrinted(program);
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

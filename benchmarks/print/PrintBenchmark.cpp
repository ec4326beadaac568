// The print path's cost per byte: a job spooled from its file and printed through the spooler host
// and the language monitor to the emulated printer's USB port, against the same bytes written
// straight to that port; the share of the monitor's log lines in it; and the print command's own
// wall time and peak memory for a large and a small job.
//
// The job path runs in this process on one printer (the device emulator as a child, no printing
// delay): the application's spooling (WritePrinter, 1 MiB at a time), the host taking the job, and
// the monitor's StartDocPort / WritePort (16 KiB pieces) / EndDocPort down to the USB port monitor,
// until the printer has logged the job. The monitor's job holds and device waits (StartDocPort's
// status interface, EndDocPort's wait for the printer to finish) are per job, not per byte, and
// last up to seconds: they are switched off with its registry flags (LMDebugFlags 1), and the
// per-byte cost is the difference between a large and a small job divided by the difference in
// bytes. The raw port's: the same bytes from the same file, 16 KiB per WriteFile on the printer's
// USB interface (as the port monitor writes them), until the printer has logged the job. The
// monitor's log lines: the job path again with its log switched off (registry, LogCategories and
// LogInfoDetailLevel 0).
//
// The print command (a whole program: its own root, emulator, status interface and the
// end-of-document waits) is run for the large job and for its test page: wall time and the peak
// resident memory of the command (the largest process of its tree, as wait4 reports it).
//
// Usage: print_benchmark [rounds] [megabytes]   (default 5 rounds of a 100 MB job; each time is
// the best round's, since a shared machine only ever adds to a time; the command's the median)
#include <windows.h>

#include "tests/support/PrintDeviceFixture.h"
#include "tools/spooler/SpoolerHost.h"

#include "platform/regseed.h"
#include "platform/text.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#ifndef QV_PRINT_COMMAND
#define QV_PRINT_COMMAND ""
#endif

namespace {

constexpr DWORD kPiece = 16 * 1024;  // what the spooler host hands WritePort at a time
constexpr uint64_t kSmallBytes = 64 * 1024;
const std::u16string kPrinter = u"ZQ USB";

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool WriteJobFile(const std::string& path, uint64_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(58);
    std::vector<uint64_t> block(1 << 13);
    for (uint64_t done = 0; done < bytes && out;) {
        for (uint64_t& word : block) word = random();
        const uint64_t n = std::min<uint64_t>(bytes - done, block.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n));
        done += n;
    }
    return bool(out);
}

// The printer has logged one more job (count jobs before): its size, or 0. Asked every
// millisecond, so that the wait adds little to the times measured.
uint64_t WaitForJob(qvtest::PrintDevice& device, size_t before) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const auto jobs = device.Emulator().PrintJobs();
        if (jobs.size() > before) return jobs.back().bytes;
        if (std::chrono::steady_clock::now() > deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The bytes straight to the printer's USB interface, 16 KiB per write.
double RawPort(qvtest::PrintDevice& device, const std::string& file, uint64_t bytes) {
    const size_t before = device.Emulator().PrintJobs().size();
    const auto start = std::chrono::steady_clock::now();
    std::ifstream in(file, std::ios::binary);
    HANDLE port = CreateFileW(qvtest::PrintDevice::UsbInterfacePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return -1;
    std::vector<char> piece(kPiece);
    bool ok = true;
    while (ok && in.read(piece.data(), std::streamsize(piece.size())).gcount() > 0) {
        DWORD written = 0;
        ok = WriteFile(port, piece.data(), DWORD(in.gcount()), &written, nullptr) && written == DWORD(in.gcount());
    }
    CloseHandle(port);
    if (!ok || WaitForJob(device, before) != bytes) return -1;
    return Seconds(start);
}

// The job spooled from its file and printed through the host and the language monitor.
double JobPath(qvtest::PrintDevice& device, qvspool::SpoolerHost& host, const std::string& file, uint64_t bytes) {
    const size_t before = device.Emulator().PrintJobs().size();
    const auto start = std::chrono::steady_clock::now();
    std::ifstream in(file, std::ios::binary);
    uint64_t spooled = 0;
    if (!device.Spool(kPrinter, in, u"Benchmark", spooled) || spooled != bytes) return -1;
    if (host.PrintNextJob(kPrinter) != ERROR_SUCCESS) return -1;
    if (WaitForJob(device, before) != bytes) return -1;
    return Seconds(start);
}

// The monitor's log on (its default settings) or off (every line filtered out); the log module
// reads its settings again at most a second later, so the switch waits for that.
void MonitorLog(bool on) {
    plat::SeedRegistryUtf8(on ? "REGEDIT4\n[-HKEY_CURRENT_USER\\Software\\ZQ\\QV\\Logging]\n"
                                "[HKEY_CURRENT_USER\\Software\\ZQ\\QV\\Logging]\n\"LogParmsPollTime\"=dword:00000001\n"
                              : "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\ZQ\\QV\\Logging]\n"
                                "\"LogParmsPollTime\"=dword:00000001\n\"LogCategories\"=dword:00000000\n"
                                "\"LogInfoDetailLevel\"=dword:00000000\n");
    Sleep(1500);
}

struct Command {
    double seconds = -1;
    double peakMiB = 0;
};

// The print command on a job file (none: its test page).
Command PrintCommand(const std::string& file) {
    Command result;
    std::string program = QV_PRINT_COMMAND;
    std::vector<char*> argv{program.data()};
    std::string argument = file;
    if (!file.empty()) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The command makes its own root: it must not inherit this one.
    std::vector<std::string> variables;
    for (char** v = environ; *v; ++v)
        if (std::string(*v).rfind("QV_PLATFORM_ROOT=", 0) != 0) variables.push_back(*v);
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return result;
    result.seconds = Seconds(start);
    result.peakMiB = usage.ru_maxrss / 1024.0;
    return result;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Round {
    double raw = 0, rawSmall = 0, path = 0, pathSmall = 0, quiet = 0, quietSmall = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const uint64_t bytes = (argc > 2 ? std::max(1, std::atoi(argv[2])) : 100) * uint64_t(1000000);
    qvtest::PrintDevice device("printing_ms=0\n");
    std::string error;
    if (!device.Start(error) || !device.AddPrinter(kPrinter, qvtest::PrintDevice::kUsbPort, true)) {
        std::fprintf(stderr, "print_benchmark: cannot lay the printer out: %s\n", error.c_str());
        return 1;
    }
    // The monitor's job holds and device waits off: what is left is the per-byte path.
    plat::SeedRegistryUtf8("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\"
                           "ZQ Language Monitor]\n\"LMDebugFlags\"=dword:00000001\n");
    const std::string large = device.Root().Path() + "/large.prn", small = device.Root().Path() + "/small.prn";
    if (!WriteJobFile(large, bytes) || !WriteJobFile(small, kSmallBytes)) {
        std::fprintf(stderr, "print_benchmark: cannot write the job files\n");
        return 1;
    }
    qvspool::SpoolerHost host;
    std::vector<Round> results;
    MonitorLog(true);
    if (JobPath(device, host, small, kSmallBytes) < 0) {  // loads the monitor, opens the port
        std::fprintf(stderr, "print_benchmark: the job did not print\n");
        return 1;
    }
    for (int i = 0; i < rounds; ++i) {
        Round round;
        MonitorLog(true);
        round.raw = RawPort(device, large, bytes);
        round.path = JobPath(device, host, large, bytes);
        round.rawSmall = RawPort(device, small, kSmallBytes);
        round.pathSmall = JobPath(device, host, small, kSmallBytes);
        MonitorLog(false);
        round.quiet = JobPath(device, host, large, bytes);
        round.quietSmall = JobPath(device, host, small, kSmallBytes);
        if (round.raw < 0 || round.path < 0 || round.rawSmall < 0 || round.pathSmall < 0 || round.quiet < 0 ||
            round.quietSmall < 0) {
            std::fprintf(stderr, "print_benchmark: a job did not print whole\n");
            return 1;
        }
        results.push_back(round);
    }
    host.Shutdown();
    MonitorLog(true);

    std::vector<Command> commandLarge, commandSmall;
    if (*QV_PRINT_COMMAND) {
        for (int i = 0; i < rounds; ++i) {
            commandLarge.push_back(PrintCommand(large));
            commandSmall.push_back(PrintCommand(""));
            if (commandLarge.back().seconds < 0 || commandSmall.back().seconds < 0) {
                std::fprintf(stderr, "print_benchmark: the print command failed\n");
                return 1;
            }
        }
    }

    auto best = [&](double Round::*field) {
        double value = results.front().*field;
        for (const Round& r : results) value = std::min(value, r.*field);
        return value;
    };
    const double extra = double(bytes - kSmallBytes);
    const double raw = (best(&Round::raw) - best(&Round::rawSmall)) / extra;
    const double path = (best(&Round::path) - best(&Round::pathSmall)) / extra;
    const double quiet = (best(&Round::quiet) - best(&Round::quietSmall)) / extra;
    std::printf("print path: a %.0f MB job against a %llu KiB one, best of %d rounds\n", bytes / 1e6,
                static_cast<unsigned long long>(kSmallBytes / 1024), rounds);
    std::printf("  raw port (USB, 16 KiB writes)   %6.3f s large, %6.3f s small: %6.2f ns per byte (%.0f MB/s)\n",
                best(&Round::raw), best(&Round::rawSmall), raw * 1e9, 1e-6 / raw);
    std::printf("  spooled and printed             %6.3f s large, %6.3f s small: %6.2f ns per byte (%.0f MB/s)\n",
                best(&Round::path), best(&Round::pathSmall), path * 1e9, 1e-6 / path);
    std::printf("    the same, monitor's log off   %6.3f s large, %6.3f s small: %6.2f ns per byte\n",
                best(&Round::quiet), best(&Round::quietSmall), quiet * 1e9);
    std::printf("  the monitor's log lines: %.0f%% of the path's cost per byte\n", 100 * (path - quiet) / path);
    std::printf("Goal: per-byte cost at most 5x the raw port's (3x stretch): %.2fx (%s)\n", path / raw,
                path <= 3 * raw ? "met, stretch met" : path <= 5 * raw ? "met" : "missed");
    if (!commandLarge.empty()) {
        std::vector<double> large, small, largePeak, smallPeak;
        for (const Command& c : commandLarge) large.push_back(c.seconds), largePeak.push_back(c.peakMiB);
        for (const Command& c : commandSmall) small.push_back(c.seconds), smallPeak.push_back(c.peakMiB);
        const double peakLarge = *std::max_element(largePeak.begin(), largePeak.end());
        const double peakSmall = *std::max_element(smallPeak.begin(), smallPeak.end());
        std::printf("print command: %.0f MB job %.2f s, test page %.2f s (both with the status interface and the\n"
                    "  end-of-document waits); peak memory %.1f MiB and %.1f MiB\n",
                    bytes / 1e6, Median(large), Median(small), peakLarge, peakSmall);
        std::printf("Goal: the large job's peak memory within 16 MB of the small job's: %+.1f MB (%s)\n",
                    (peakLarge - peakSmall) * 1.048576, (peakLarge - peakSmall) * 1.048576 <= 16 ? "met" : "missed");
    }
    return 0;
}

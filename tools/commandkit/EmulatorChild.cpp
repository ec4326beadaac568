// The device emulator as a child process: start, script, printer's jobs, control requests, end.
#include "tools/commandkit/EmulatorChild.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace qvkit {

namespace {

using Clock = std::chrono::steady_clock;

// The text goes to "<path>.new", which is then renamed over `path`. A reader such as the running
// emulator therefore sees the old text or the whole new text, never a part.
bool WriteAtomically(const std::string& path, const std::string& text) {
    std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // A failed write is reported before any rename, which leaves the old file in place.
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    return !ec;
}

// A descriptor that becomes readable when the process ends, or -1 where the kernel has none.
int OpenProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    // The syscall gives -1 when it fails, for example on a kernel without it, and then the callers
    // fall back to sleeping.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Waits until one of the descriptors (those not -1) is readable, at most `ms`; without any, sleeps
// a short while so that the caller looks again.
void WaitForEither(int first, int second, int ms) {
    pollfd fds[2];
    nfds_t count = 0;
    for (int fd : {first, second})
        if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
    if (count == 0) {
        // Sleeps at most 10 ms, and less when the deadline is closer; ms 0 returns at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 10)));
        return;
    }
    ::poll(fds, count, ms);
}

int MillisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Capped at one second, so callers look again at least once a second; for example, 2500 ms
    // left gives 1000, and a deadline already past gives 0.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// For example, "PRINTJOB\tusb\t12\tab" gives four fields, an empty line gives one empty field, and
// a trailing tab gives an empty last field.
std::vector<std::string> LogFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

EmulatorChild::EmulatorChild(std::vector<std::string> documents, std::string profile)
    : m_documents(std::move(documents)), m_profile(std::move(profile)) {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "qvemu-XXXXXX").string();
    // mkdtemp fills in the X's in place. On failure m_folder stays empty, which Launch reports.
    if (!ec && ::mkdtemp(pattern.data())) m_folder = pattern;
}

EmulatorChild::~EmulatorChild() {
    // The process is ended before its folder is removed, so nothing is still writing into it.
    Stop();
    if (!m_folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
}

bool EmulatorChild::SetScript(const std::string& script) { return WriteAtomically(m_folder + "/script", script); }

bool EmulatorChild::SetScanner(const std::string& settings) {
    // The flag takes effect at the next Launch, which passes --scanner. The file itself is read by
    // an emulator that is already running.
    m_scanner = true;
    return WriteAtomically(m_folder + "/scanner", settings);
}

bool EmulatorChild::SetPrinter(const std::string& settings) {
    m_printer = true;
    return WriteAtomically(m_folder + "/printer", settings);
}

std::string EmulatorChild::LogText() const { return ReadWholeFile(m_folder + "/requests.log"); }

std::vector<EmulatorChild::PrintJob> EmulatorChild::PrintJobs() const {
    std::vector<PrintJob> jobs;
    std::istringstream lines(LogText());
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f = LogFields(line);
        // Lines with another tag or fewer than four fields are skipped; a byte count that is not a
        // number reads as 0.
        if (f.size() < 4 || f[0] != "PRINTJOB") continue;
        jobs.push_back({f[1], std::strtoul(f[2].c_str(), nullptr, 10), f[3]});
    }
    return jobs;
}

std::vector<EmulatorChild::PrintJob> EmulatorChild::WaitForPrintJobs(size_t count, int timeoutMs) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<PrintJob> jobs = PrintJobs();
    // The whole log is read again every 10 ms. At the deadline the jobs so far are returned,
    // possibly fewer than `count`, so the caller must check the size.
    while (jobs.size() < count && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        jobs = PrintJobs();
    }
    return jobs;
}

int EmulatorChild::Control(const std::string& target) const {
    // SOCK_CLOEXEC keeps a later-forked emulator from inheriting the socket.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    // The receive timeout keeps a silent emulator from blocking recv forever; connect itself has
    // no timeout set.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                                    "Connection: close\r\n\r\n";
        // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char answer[256] = {};
            const ssize_t got = ::recv(fd, answer, sizeof answer - 1, 0);
            // Only the first recv is read, and the zeroed buffer, one byte short, stays
            // terminated. For example, "HTTP/1.1 204 No Content" gives 204, and got > 12 makes
            // sure the three digits arrived.
            if (got > 12 && std::strncmp(answer, "HTTP/1.1 ", 9) == 0) status = std::atoi(answer + 9);
        }
    }
    ::close(fd);
    return status;
}

bool EmulatorChild::Start(const std::string& program, const std::string& script, std::string& error, int timeoutMs) {
    return Launch(program, script, error) && WaitListening(error, timeoutMs);
}

bool EmulatorChild::Launch(const std::string& program, const std::string& script, std::string& error) {
    // Any previous process is ended first, so launching again restarts the emulator.
    Stop();
    if (m_folder.empty() || program.empty()) {
        error = "no temporary folder or no emulator program";
        return false;
    }
    std::error_code ec;
    // The previous run's port file is removed, so WaitListening cannot read a stale port.
    std::filesystem::remove(m_folder + "/port", ec);
    if (!SetScript(script)) {
        error = "cannot write the script";
        return false;
    }
    std::vector<std::string> argv = {program};
    // One "--documents" pair is passed per folder, in the order given.
    for (const std::string& folder : m_documents) argv.insert(argv.end(), {"--documents", folder});
    if (!m_profile.empty()) argv.insert(argv.end(), {"--profile", m_profile});
    argv.insert(argv.end(), {"--script", m_folder + "/script", "--log", m_folder + "/requests.log", "--port-file",
                             m_folder + "/port", "--parent", std::to_string(::getpid())});
    if (m_scanner) argv.insert(argv.end(), {"--scanner", m_folder + "/scanner"});
    if (m_printer) {
        // A stale print-port file is removed only for a printer, the only case where one is asked
        // for.
        std::filesystem::remove(m_folder + "/print-port", ec);
        argv.insert(argv.end(), {"--printer", m_folder + "/printer", "--print-port-file", m_folder + "/print-port"});
    }
    std::vector<char*> args;
    // The pointers point into argv's strings, which stay alive until execv in the child.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // O_CLOEXEC closes this descriptor at exec, but the child's dup2 copies on 1 and 2 lack it and
    // survive.
    int out = ::open((m_folder + "/output.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        error = "cannot open the output file";
        return false;
    }
    // Watched before the program starts, so that no port file it writes goes unnoticed (it writes
    // each beside its name and renames it).
    m_folderWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Without a watch m_folderWatch is -1, and the wait looks again every few milliseconds.
    if (m_folderWatch >= 0 && ::inotify_add_watch(m_folderWatch, m_folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        ::close(m_folderWatch);
        m_folderWatch = -1;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        // A process group of its own: a terminal's Ctrl-C reaches the program that started it,
        // which ends it; the emulator itself ends when that program is gone (--parent).
        ::setpgid(0, 0);
        int in = ::open("/dev/null", O_RDONLY);
        // The child reads /dev/null, never the terminal.
        if (in >= 0) ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out);
    if (m_pid < 0) {
        error = "fork failed";
        return false;
    }
    // Also here, so that the group exists before anyone is told of it.
    ::setpgid(m_pid, m_pid);
    // This may be -1, in which case Stop and WaitListening fall back to short sleeps.
    m_processEnd = OpenProcessDescriptor(m_pid);
    return true;
}

bool EmulatorChild::WaitListening(std::string& error, int timeoutMs) {
    if (m_pid <= 0) {
        error = "the emulator was not started";
        return false;
    }
    // Woken by the port files and by the program's end; a kernel without either is looked at
    // every few milliseconds.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::string text = ReadWholeFile(m_folder + "/port");
        if (!text.empty()) {
            // Partial or non-numeric text reads as 0, and the loop keeps waiting; for example,
            // "8080\n" gives 8080.
            m_port = std::atoi(text.c_str());
            // A printer writes its raw print port before it listens for HTTP.
            if (m_port > 0 && m_printer) m_printPort = std::atoi(ReadWholeFile(m_folder + "/print-port").c_str());
            // Ready only when the HTTP port is known and, for a printer, the print port too.
            if (m_port > 0 && (!m_printer || m_printPort > 0)) break;
        }
        // Running reaps a process that has ended, so no zombie is left behind.
        if (!Running()) {
            error = "the emulator ended before it listened: " + Output();
            return false;
        }
        if (Clock::now() >= deadline) {
            error = "the emulator did not listen in time: " + Output();
            // Stop ends the process after a timeout; one that has already ended was reaped by
            // Running.
            Stop();
            return false;
        }
        WaitForEither(m_folderWatch, m_processEnd, MillisecondsUntil(deadline));
        if (m_folderWatch >= 0) {
            char events[4096];
            // The queued events are drained so that the next poll wakes only for new writes; the
            // non-blocking read gives -1 once the queue is empty.
            while (::read(m_folderWatch, events, sizeof events) > 0) {
            }
        }
    }
    // The watch is closed once the process is listening, so later writes in the folder wake
    // nothing.
    if (m_folderWatch >= 0) ::close(m_folderWatch);
    m_folderWatch = -1;
    return true;
}

bool EmulatorChild::Running() {
    if (m_pid <= 0) return false;
    int status = 0;
    // With WNOHANG, 0 means the process still runs; -1 is also counted as running.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        Reaped();
        return false;
    }
    return true;
}

void EmulatorChild::Stop() {
    if (m_folderWatch >= 0) ::close(m_folderWatch);
    m_folderWatch = -1;
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    // The program's end wakes the wait (where the kernel tells of it).
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    // A waitpid error (-1) also ends the loop, and the process is then given up as reaped.
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        WaitForEither(m_processEnd, -1, MillisecondsUntil(deadline));
    }
    Reaped();
}

void EmulatorChild::Reaped() {
    // -1 makes Stop, Running and WaitListening treat the emulator as not running.
    m_pid = -1;
    if (m_processEnd >= 0) ::close(m_processEnd);
    m_processEnd = -1;
}

std::string EmulatorChild::Output() const { return ReadWholeFile(m_folder + "/output.log"); }

}  // namespace qvkit

// The device emulator as a child process of a test: start, script, request log, end.
#include "tests/support/EmulatorProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef QVTEST_EMULATOR_PROGRAM
#define QVTEST_EMULATOR_PROGRAM ""
#endif

namespace qvtest {

namespace {

using Clock = std::chrono::steady_clock;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteAtomically(const std::string& path, const std::string& text) {
    std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    return !ec;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

std::string Unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '%' && i + 2 < field.size()) {
            out += static_cast<char>(std::strtol(field.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += field[i];
        }
    }
    return out;
}

}  // namespace

std::string EmulatorProcess::ProgramPath() { return QVTEST_EMULATOR_PROGRAM; }

EmulatorProcess::EmulatorProcess(std::string documents) : m_documents(std::move(documents)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvemu-XXXXXX").string();
    if (::mkdtemp(pattern.data())) m_folder = pattern;
}

EmulatorProcess::~EmulatorProcess() {
    Stop();
    if (!m_folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
}

bool EmulatorProcess::SetScript(const std::string& script) { return WriteAtomically(m_folder + "/script", script); }

bool EmulatorProcess::SetScanner(const std::string& settings) {
    m_scanner = true;
    return WriteAtomically(m_folder + "/scanner", settings);
}

bool EmulatorProcess::SetPrinter(const std::string& settings) {
    m_printer = true;
    return WriteAtomically(m_folder + "/printer", settings);
}

std::vector<EmulatorProcess::PrintJob> EmulatorProcess::PrintJobs() const {
    std::vector<PrintJob> jobs;
    std::istringstream lines(ReadAll(m_folder + "/requests.log"));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f = Fields(line);
        if (f.size() < 4 || f[0] != "PRINTJOB") continue;
        jobs.push_back({f[1], std::strtoul(f[2].c_str(), nullptr, 10), f[3]});
    }
    return jobs;
}

std::vector<EmulatorProcess::PrintJob> EmulatorProcess::WaitForPrintJobs(size_t count, int timeoutMs) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<PrintJob> jobs = PrintJobs();
    while (jobs.size() < count && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        jobs = PrintJobs();
    }
    return jobs;
}

int EmulatorProcess::Control(const std::string& target) const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                                    "Connection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char answer[256] = {};
            const ssize_t got = ::recv(fd, answer, sizeof answer - 1, 0);
            if (got > 12 && std::strncmp(answer, "HTTP/1.1 ", 9) == 0) status = std::atoi(answer + 9);
        }
    }
    ::close(fd);
    return status;
}

std::vector<EmulatorProcess::SentPage> EmulatorProcess::SentPages() const {
    std::vector<SentPage> pages;
    std::istringstream lines(ReadAll(m_folder + "/requests.log"));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f = Fields(line);
        if (f.size() < 5 || f[0] != "PAGE") continue;
        pages.push_back({std::atoi(f[1].c_str()), std::atoi(f[2].c_str()), std::strtoul(f[3].c_str(), nullptr, 10),
                         f[4]});
    }
    return pages;
}

bool EmulatorProcess::Start(const std::string& script, std::string& error, int timeoutMs) {
    Stop();
    if (m_folder.empty() || ProgramPath().empty()) {
        error = "no temporary folder or no emulator program";
        return false;
    }
    std::filesystem::remove(m_folder + "/port");
    if (!SetScript(script)) {
        error = "cannot write the script";
        return false;
    }
    std::vector<std::string> argv = {ProgramPath(),           "--documents", m_documents,
                                     "--script",              m_folder + "/script",
                                     "--log",                 m_folder + "/requests.log",
                                     "--port-file",           m_folder + "/port",
                                     "--parent",              std::to_string(::getpid())};
    if (m_scanner) {
        argv.push_back("--scanner");
        argv.push_back(m_folder + "/scanner");
    }
    if (m_printer) {
        std::filesystem::remove(m_folder + "/print-port");
        argv.insert(argv.end(), {"--printer", m_folder + "/printer", "--print-port-file", m_folder + "/print-port"});
    }
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    int out = ::open((m_folder + "/output.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        error = "cannot open the output file";
        return false;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        // A process group of its own: a terminal's Ctrl-C reaches the program that started it,
        // which ends it; the emulator itself ends when that program is gone (--parent).
        ::setpgid(0, 0);
        int in = ::open("/dev/null", O_RDONLY);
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
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        std::string text = ReadAll(m_folder + "/port");
        if (!text.empty()) {
            m_port = std::atoi(text.c_str());
            // A printer writes its raw print port before it listens for HTTP.
            if (m_port > 0 && m_printer) m_printPort = std::atoi(ReadAll(m_folder + "/print-port").c_str());
            if (m_port > 0 && (!m_printer || m_printPort > 0)) return true;
        }
        if (!Running()) {
            error = "the emulator ended before it listened: " + Output();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error = "the emulator did not listen in time: " + Output();
    Stop();
    return false;
}

bool EmulatorProcess::Running() {
    if (m_pid <= 0) return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

void EmulatorProcess::Stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
}

std::vector<EmulatorRequest> EmulatorProcess::Requests() const {
    std::vector<EmulatorRequest> requests;
    std::istringstream lines(ReadAll(m_folder + "/requests.log"));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f = Fields(line);
        if (f.size() < 3) continue;
        unsigned long seq = std::strtoul(f[1].c_str(), nullptr, 10);
        if (f[0] == "REQ" && f.size() >= 8) {
            EmulatorRequest r;
            r.seq = seq;
            r.peerPort = std::atoi(f[2].c_str());
            r.method = Unescape(f[3]);
            r.target = Unescape(f[4]);
            r.ifNoneMatch = Unescape(f[5]);
            r.contentLength = Unescape(f[6]);
            r.transferEncoding = Unescape(f[7]);
            if (f.size() >= 9) r.contentType = Unescape(f[8]);
            requests.push_back(r);
            continue;
        }
        for (EmulatorRequest& r : requests) {
            if (r.seq != seq) continue;
            if (f[0] == "ANS" && f.size() >= 5) {
                r.status = std::atoi(f[2].c_str());
                r.answerBytes = std::strtoul(f[4].c_str(), nullptr, 10);
            } else if (f[0] == "BODY") {
                r.bodyBytes = std::atoll(f[2].c_str());
            }
        }
    }
    return requests;
}

size_t EmulatorProcess::Count(const std::string& method, const std::string& target) const {
    size_t count = 0;
    for (const EmulatorRequest& r : Requests()) count += r.method == method && r.target == target;
    return count;
}

std::string EmulatorProcess::Output() const { return ReadAll(m_folder + "/output.log"); }

}  // namespace qvtest

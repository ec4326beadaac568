// The device emulator (tools/emulator) as a child process of a test: start on an ephemeral
// loopback port, script, read its request log, end.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvtest {

// One line of the emulator's request log (see tools/emulator/RequestLog.h).
struct EmulatorRequest {
    unsigned long seq = 0;
    int peerPort = 0;
    std::string method;
    std::string target;
    std::string ifNoneMatch;
    std::string contentLength;
    std::string transferEncoding;
    std::string contentType;
    int status = 0;            // from the answer's line; 0 while none was written
    size_t answerBytes = 0;
    long long bodyBytes = -1;  // bytes of the request body read; -1 when none was read
};

// Thread-bound: start, script, read and stop from one thread. The process is ended (by its own
// id) when the object ends; it runs in a process group of its own and ends by itself when this
// process is gone (the emulator's --parent).
class EmulatorProcess {
public:
    // `documents`: the folder the emulator serves. The script, log and port file go to a fresh
    // temporary folder of the object's own.
    explicit EmulatorProcess(std::string documents);
    ~EmulatorProcess();
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    // Writes the script (see tools/emulator/EmulatorScript.h), starts the program and waits until
    // it has written its port (at most `timeoutMs`). False with a reason when it does not come up.
    bool Start(const std::string& script, std::string& error, int timeoutMs = 10000);
    // Replaces the script; the emulator reads it again before its next request.
    bool SetScript(const std::string& script);
    // Makes the emulator a scanner (see tools/emulator/ScanJobs.h) from the next Start on, or
    // replaces its settings while it runs.
    bool SetScanner(const std::string& settings);
    // The pages the scanner sent: job, page, bytes and SHA-256 of each, in order.
    struct SentPage {
        int job = 0;
        int page = 0;
        size_t bytes = 0;
        std::string sha256;
    };
    std::vector<SentPage> SentPages() const;
    // Makes the emulator a printer (see tools/emulator/PrintDevice.h) from the next Start on, or
    // replaces its settings while it runs.
    bool SetPrinter(const std::string& settings);
    // The printer's raw print port (0 when the emulator is no printer).
    int PrintPort() const { return m_printPort; }
    // The jobs the printer received, in order: channel ("usb" or "tcp"), bytes and SHA-256.
    struct PrintJob {
        std::string channel;
        size_t bytes = 0;
        std::string sha256;
    };
    std::vector<PrintJob> PrintJobs() const;
    // Waits (real time, at most `timeoutMs`) until the printer has received `count` jobs.
    std::vector<PrintJob> WaitForPrintJobs(size_t count, int timeoutMs = 10000) const;
    // Sends a control request of the emulator (POST without a body) and returns the status (0
    // when no answer came).
    int Control(const std::string& target) const;
    // Ends the process (SIGTERM, then SIGKILL after a few seconds).
    void Stop();
    bool Running();

    int Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    const std::string& Folder() const { return m_folder; }
    // The requests logged so far, in the order their lines were written.
    std::vector<EmulatorRequest> Requests() const;
    // How many requests with this method and target (query included) were logged.
    size_t Count(const std::string& method, const std::string& target) const;
    // What the program printed (for failure messages).
    std::string Output() const;

    // The program's path, fixed at build time.
    static std::string ProgramPath();

private:
    std::string m_documents;
    std::string m_folder;
    pid_t m_pid = -1;
    int m_port = 0;
    bool m_scanner = false;
    bool m_printer = false;
    int m_printPort = 0;
};

}  // namespace qvtest

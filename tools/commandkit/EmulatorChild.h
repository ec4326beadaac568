// The device emulator (tools/emulator) as a child process: started on an ephemeral loopback port,
// with a folder of its own for its script, its scanner and printer settings, its request log and
// its port files; scripted, asked for what the printer received, sent control requests, ended.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvkit {

// Thread-bound: start, script, read and stop from one thread. The process is ended (by its own id)
// when the object ends; it runs in a process group of its own (a terminal's Ctrl-C reaches the
// program that started it, which ends it) and ends by itself when that program is gone (the
// emulator's --parent).
class EmulatorChild {
public:
    // What the emulator serves: `documents` folders (later ones over earlier), or a device profile
    // by name, which the emulator finds in its installation. The script, log and port files go to a
    // fresh temporary folder of the object's own.
    explicit EmulatorChild(std::vector<std::string> documents, std::string profile = "");
    ~EmulatorChild();
    EmulatorChild(const EmulatorChild&) = delete;
    EmulatorChild& operator=(const EmulatorChild&) = delete;

    // Writes the script (see tools/emulator/EmulatorScript.h), starts `program` and waits until it
    // has written its port (at most `timeoutMs`). False with a reason when it does not come up.
    bool Start(const std::string& program, const std::string& script, std::string& error, int timeoutMs = 10000);
    // Start in two steps, so that a caller can do other work while the program comes up: Launch
    // starts it, WaitListening waits for its port (woken by the port file, not by polling).
    bool Launch(const std::string& program, const std::string& script, std::string& error);
    bool WaitListening(std::string& error, int timeoutMs = 10000);
    // Replaces the script; the emulator reads it again before its next request.
    bool SetScript(const std::string& script);
    // Makes the emulator a scanner (see tools/emulator/ScanJobs.h) from the next Start on, or
    // replaces its settings while it runs.
    bool SetScanner(const std::string& settings);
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

    // The process (and its process group) while it runs; -1 otherwise.
    pid_t Pid() const { return m_pid; }
    int Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    const std::string& Folder() const { return m_folder; }
    // The request log's text so far (format in tools/emulator/RequestLog.h).
    std::string LogText() const;
    // What the program printed (for failure messages).
    std::string Output() const;

private:
    // The process was waited for: its id and descriptor are given up.
    void Reaped();

    std::vector<std::string> m_documents;
    std::string m_profile;
    std::string m_folder;
    pid_t m_pid = -1;
    int m_processEnd = -1;   // readable once the process has ended (-1: none)
    int m_folderWatch = -1;  // the folder's writes while the port is waited for (-1: none)
    int m_port = 0;
    bool m_scanner = false;
    bool m_printer = false;
    int m_printPort = 0;
};

// A text file's bytes; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// The tab-separated fields of a line of the request log.
std::vector<std::string> LogFields(const std::string& line);

}  // namespace qvkit

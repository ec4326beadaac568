// The device emulator program: options, the loopback listener, and the port handed to the test.
#include "tools/emulator/Responder.h"
#include "tools/emulator/UsbPrintEndpoint.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

const char kUsage[] =
    "usage: qv_emulator --documents DIR [--script FILE] [--log FILE] [--port-file FILE]\n"
    "                   [--received DIR] [--host 127.0.0.1|::1] [--port N] [--threads N]\n"
    "                   [--idle-seconds N] [--io-timeout-seconds N] [--scanner FILE]\n"
    "                   [--printer FILE [--print-port-file FILE]] [--parent PID]\n";

bool Number(const char* text, long low, long high, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return end && *end == '\0' && end != text && value >= low && value <= high;
}

// Written beside the target and renamed into place, so a reader never sees half a number.
bool WritePortFile(const std::string& path, int port) {
    std::string temp = path + ".partial";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << port << "\n";
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    return !ec;
}

// Ends the program once its parent is no longer `parent` (it ended and the program was handed to
// another process), so that an emulator never outlives the test or command that started it.
void WatchParent(pid_t parent) {
    if (::getppid() != parent) ::_exit(0);
    std::thread([parent] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (::getppid() != parent) ::_exit(0);
        }
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    std::string documents, script, log, portFile, received, scanner, printer, printPortFile, host = "127.0.0.1";
    long port = 0, parent = 0;
    qvemu::ServerSettings settings;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (i + 1 >= argc) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        const char* value = argv[++i];
        long number = 0;
        if (option == "--documents") documents = value;
        else if (option == "--script") script = value;
        else if (option == "--log") log = value;
        else if (option == "--port-file") portFile = value;
        else if (option == "--received") received = value;
        else if (option == "--scanner") scanner = value;
        else if (option == "--printer") printer = value;
        else if (option == "--print-port-file") printPortFile = value;
        else if (option == "--host") host = value;
        else if (option == "--port" && Number(value, 0, 65535, number)) port = number;
        else if (option == "--threads" && Number(value, 1, 1024, number)) settings.threads = static_cast<size_t>(number);
        else if (option == "--idle-seconds" && Number(value, 1, 86400, number)) settings.idleSeconds = number;
        else if (option == "--io-timeout-seconds" && Number(value, 1, 86400, number)) settings.ioTimeoutSeconds = number;
        else if (option == "--parent" && Number(value, 1, 0x7FFFFFFF, number)) parent = number;
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // A test tool that never listens anywhere but loopback.
    if (documents.empty() || (host != "127.0.0.1" && host != "::1")) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    if (parent) WatchParent(static_cast<pid_t>(parent));

    qvemu::DocumentStore store(documents);
    qvemu::EmulatorScript rules(script);
    qvemu::RequestLog requestLog(log);
    if (!requestLog.Ok()) {
        std::fprintf(stderr, "qv_emulator: cannot write the log %s\n", log.c_str());
        return 1;
    }
    qvemu::Responder responder(store, rules, requestLog, received);
    qvemu::ScanJobs scanJobs(scanner, requestLog);
    if (scanJobs.Enabled()) responder.SetScanner(&scanJobs);
    // The printer: raw print data on a loopback port of its own, the USB print endpoint when the
    // printer file names one, and the control requests.
    qvemu::PrintDevice printDevice(printer, requestLog);
    std::unique_ptr<qvemu::UsbPrintEndpoint> usbEndpoint;
    if (printDevice.Enabled()) {
        responder.SetPrinter(&printDevice);
        const int printPort = printDevice.ListenRaw(host);
        if (printPort <= 0 || (!printPortFile.empty() && !WritePortFile(printPortFile, printPort))) {
            std::fprintf(stderr, "qv_emulator: cannot listen for print data\n");
            return 1;
        }
        std::printf("qv_emulator printing on %s port %d\n", host.c_str(), printPort);
        const std::string usbPath = printDevice.Config().usbPath;
        if (!usbPath.empty()) {
            usbEndpoint = std::make_unique<qvemu::UsbPrintEndpoint>(printDevice, usbPath);
            if (!usbEndpoint->Error().empty()) {
                std::fprintf(stderr, "qv_emulator: %s\n", usbEndpoint->Error().c_str());
                return 1;
            }
        }
    }
    httplib::Server server;
    responder.Configure(server, settings);

    int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, static_cast<int>(port)) ? static_cast<int>(port) : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "qv_emulator: cannot listen on %s port %ld\n", host.c_str(), port);
        return 1;
    }
    std::printf("qv_emulator listening on %s port %d\n", host.c_str(), bound);
    std::fflush(stdout);
    if (!portFile.empty() && !WritePortFile(portFile, bound)) {
        std::fprintf(stderr, "qv_emulator: cannot write %s\n", portFile.c_str());
        return 1;
    }
    // Runs until the process is ended: stop() would wait for idle connections to time out.
    server.listen_after_bind();
    return 0;
}

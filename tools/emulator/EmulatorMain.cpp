// The device emulator program: options, the loopback listener, and the port handed to the test or
// command that started it (or to a person who runs it on its own).
#include "tools/commandkit/CommandLine.h"
#include "tools/commandkit/Installation.h"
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
#include <vector>

namespace {

const char kUsage[] =
    "Usage: qv_emulator (--profile NAME | --documents DIR...) [OPTION]...\n"
    "Plays the device's HTTP side on a loopback port: serves a folder of device documents, takes\n"
    "what is PUT and POSTed, writes a request log and follows a script of faults.\n"
    "      --profile NAME          a device profile of the installation: platen, feeder or duplex\n"
    "                              (the documents of `common' and those of NAME)\n"
    "      --documents DIR         a folder of device documents; given again, later folders over\n"
    "                              earlier ones (and over a profile)\n"
    "      --scanner FILE          play a scanner with the settings of FILE (keys in\n"
    "                              tools/emulator/README.md; an empty file for the defaults)\n"
    "      --printer FILE          play a printer with the settings of FILE\n"
    "      --print-port-file FILE  where a printer writes its raw print port\n"
    "      --script FILE           per-request behaviours (default: none)\n"
    "      --log FILE              the request log (default: none)\n"
    "      --port-file FILE        where the port goes once it listens (default: none)\n"
    "      --received DIR          where request bodies are kept (default: nowhere)\n"
    "      --host 127.0.0.1|::1    (default 127.0.0.1)\n"
    "      --port N                (default 0: an ephemeral port)\n"
    "      --threads N             (default 32)\n"
    "      --idle-seconds N        an idle connection's end (default 300)\n"
    "      --io-timeout-seconds N  (default 120)\n"
    "      --parent PID            end once the parent is no longer PID (default: never)\n"
    "  -h, --help                  this text\n"
    "Exit status: 0 ended, 1 it cannot listen or write its files, 2 a bad command line.\n";

enum Option {
    kDocuments, kProfile, kScript, kLog, kPortFile, kReceived, kScanner, kPrinter, kPrintPortFile, kHost, kPort,
    kThreads, kIdleSeconds, kIoTimeoutSeconds, kParent, kHelp,
};

// A bad command line: the message, and where the usage is.
int Refuse(const std::string& message) {
    std::fprintf(stderr, "qv_emulator: %s\nTry 'qv_emulator --help'.\n", message.c_str());
    return 2;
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

// Binds the server to its port again after its listen ended, in a few tries a short pause apart
// (the failure that ended the listen may last a moment).
bool ListenAgain(httplib::Server& server, const std::string& host, int port) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (server.bind_to_port(host, port)) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    using qvkit::Argument;
    static const std::vector<qvkit::OptionSpec> specs = {
        {"documents", 0, Argument::Required},    {"profile", 0, Argument::Required},
        {"script", 0, Argument::Required},       {"log", 0, Argument::Required},
        {"port-file", 0, Argument::Required},    {"received", 0, Argument::Required},
        {"scanner", 0, Argument::Required},      {"printer", 0, Argument::Required},
        {"print-port-file", 0, Argument::Required}, {"host", 0, Argument::Required},
        {"port", 0, Argument::Required},         {"threads", 0, Argument::Required},
        {"idle-seconds", 0, Argument::Required}, {"io-timeout-seconds", 0, Argument::Required},
        {"parent", 0, Argument::Required},       {"help", 'h', Argument::None},
    };
    std::vector<qvkit::GivenOption> given;
    std::vector<std::string> operands, documents;
    std::string error, profile, script, log, portFile, received, scanner, printer, printPortFile, host = "127.0.0.1";
    long port = 0, parent = 0, number = 0;
    bool help = false;
    qvemu::ServerSettings settings;
    if (!qvkit::ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc), specs, given, operands, error))
        return Refuse(error);
    for (const qvkit::GivenOption& option : given) {
        const std::string& value = option.value;
        auto whole = [&](long low, long high) {
            if (qvkit::ParseWholeNumber(value, low, high, number)) return true;
            error = qvkit::BadValue(option, "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
            return false;
        };
        switch (static_cast<Option>(option.spec)) {
        case kDocuments: {
            // A folder that is not there would answer 404 to every request and say nothing.
            std::error_code ec;
            if (!std::filesystem::is_directory(value, ec)) return Refuse(qvkit::BadValue(option, "a folder"));
            documents.push_back(value);
            break;
        }
        case kProfile:
            profile = value;
            break;
        case kScript:
            script = value;
            break;
        case kLog:
            log = value;
            break;
        case kPortFile:
            portFile = value;
            break;
        case kReceived:
            received = value;
            break;
        case kScanner:
            scanner = value;
            break;
        case kPrinter:
            printer = value;
            break;
        case kPrintPortFile:
            printPortFile = value;
            break;
        case kHost:
            // A test tool that never listens anywhere but loopback.
            if (value != "127.0.0.1" && value != "::1") return Refuse(qvkit::BadValue(option, "127.0.0.1 or ::1"));
            host = value;
            break;
        case kPort:
            if (!whole(0, 65535)) return Refuse(error);
            port = number;
            break;
        case kThreads:
            if (!whole(1, 1024)) return Refuse(error);
            settings.threads = static_cast<size_t>(number);
            break;
        case kIdleSeconds:
            if (!whole(1, 86400)) return Refuse(error);
            settings.idleSeconds = number;
            break;
        case kIoTimeoutSeconds:
            if (!whole(1, 86400)) return Refuse(error);
            settings.ioTimeoutSeconds = number;
            break;
        case kParent:
            if (!whole(1, 0x7FFFFFFF)) return Refuse(error);
            parent = number;
            break;
        case kHelp:
            help = true;
            break;
        }
    }
    if (!operands.empty()) return Refuse("unexpected argument '" + operands.front() + "'");
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // A profile is the installation's `common` documents and its own, under the folders given.
    if (!profile.empty()) {
        const std::filesystem::path profiles = std::filesystem::path(qvkit::DataFolder()) / "profiles";
        std::error_code ec;
        if (profile == "common" || profile[0] == '.' || profile.find('/') != std::string::npos ||
            !std::filesystem::is_directory(profiles / profile, ec))
            return Refuse("option --profile: '" + profile + "' is not a profile of " + profiles.string() +
                          " (platen, feeder or duplex)");
        documents.insert(documents.begin(), {(profiles / "common").string(), (profiles / profile).string()});
    }
    if (documents.empty()) return Refuse("no documents: give --profile NAME or --documents DIR");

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
    // Runs until the process is ended: stop() would wait for idle connections to time out. A
    // listen ends only when accepting a connection failed (the kernel short of memory, a
    // connection aborted before it was taken): the library has then closed the listening socket,
    // and the same port is listened on again after a short pause, while the connections accepted
    // before go on being served.
    for (;;) {
        server.listen_after_bind();
        std::fprintf(stderr, "qv_emulator: accepting a connection failed; listening again on %s port %d\n",
                     host.c_str(), bound);
        if (!ListenAgain(server, host, bound)) {
            std::fprintf(stderr, "qv_emulator: cannot listen on %s port %d again\n", host.c_str(), bound);
            // The pool's threads may still serve connections with what main holds: the process
            // ends without taking it down under them.
            std::fflush(nullptr);
            ::_exit(1);
        }
    }
}

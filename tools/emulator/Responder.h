// Answers the emulated device's requests: the script's rule for the request, else the store's own
// answer (GET with ETags and 304, PUT replaces, POST creates), with the log lines of each.
#pragma once

#include "tools/emulator/DocumentStore.h"
#include "tools/emulator/EmulatorScript.h"
#include "tools/emulator/PrintDevice.h"
#include "tools/emulator/RequestLog.h"
#include "tools/emulator/Walkup.h"
#include "tools/emulator/ScanJobs.h"

#include <httplib.h>

#include <memory>
#include <string>

namespace qvemu {

struct ServerSettings {
    size_t threads = 32;          // more than the connections a test holds
    time_t idleSeconds = 300;     // an idle keep-alive connection is closed after this
    time_t ioTimeoutSeconds = 120;  // above any scripted stall
    // Writing waits for a reader that may hold its whole ring of buffers for a while.
    time_t writeTimeoutSeconds = 600;
};

// Thread-safe: the server calls it from its pool threads; a request's pre-routing step and its
// handler run on one thread, one after the other.
class Responder {
public:
    Responder(DocumentStore& store, EmulatorScript& script, RequestLog& log, std::string receivedFolder);
    // Waits for the connections the pool still serves.
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // Sets the server up as the device: keep-alive without a request limit, timeouts, the pool,
    // the pre-routing step (log line, and the answer of every request without a body) and the
    // handlers of requests with a body. One pool of worker threads serves every listen of the
    // server: a listen that ends (its accept failed) does not wait for the connections it
    // accepted, which go on being served while the server listens again on its port.
    void Configure(httplib::Server& server, const ServerSettings& settings);
    // The emulated scanner answers its requests unless a script rule gives the answer.
    void SetScanner(ScanJobs* scanner) { m_scanner = scanner; }
    // The emulated printer answers its control requests (PrintDevice.h).
    void SetPrinter(PrintDevice* printer) { m_printer = printer; }

private:
    httplib::Server::HandlerResponse PreRoute(const httplib::Request& request, httplib::Response& response);
    void HandleWithBody(const httplib::Request& request, httplib::Response& response);
    void Answer(unsigned long seq, const httplib::Request& request, const std::string& body,
                httplib::Response& response);
    void StoreAnswer(const httplib::Request& request, const std::string& body, int& status, Document& content,
                     bool& hasContent, httplib::Response& response);

    DocumentStore& m_store;
    EmulatorScript& m_script;
    RequestLog& m_log;
    std::string m_receivedFolder;
    Walkup m_walkup;  // walk-up resources, event table and the test's control requests
    ScanJobs* m_scanner = nullptr;
    PrintDevice* m_printer = nullptr;
    std::unique_ptr<httplib::ThreadPool> m_pool;  // made by Configure
};

// Whether an If-None-Match value names the ETag ("*", or one of a comma-separated list; a weak
// "W/" prefix is ignored).
bool ETagMatches(const std::string& ifNoneMatch, const std::string& etag);

}  // namespace qvemu

// Answers the emulated device's requests from the script and the document store.
#include "tools/emulator/Responder.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace qvemu {

namespace {

// The sequence number of the request a pool thread is serving (set by the pre-routing step).
thread_local unsigned long t_seq = 0;

// Removes only spaces and tabs from both ends, so " \"a\" " becomes "\"a\"", and text made only of
// blanks becomes empty.
std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Only an exact "W/" at the very start is removed, so W/"x" and "x" compare equal and both ETag
// forms count as the same tag.
std::string StripWeak(const std::string& tag) { return tag.compare(0, 2, "W/") == 0 ? tag.substr(2) : tag; }

// Any Transfer-Encoding header counts as a body, whatever its value. A Content-Length counts
// unless it is absent or exactly "0", so "00" counts as a body.
bool HasBody(const httplib::Request& request) {
    if (request.has_header("Transfer-Encoding")) return true;
    std::string length = request.get_header_value("Content-Length");
    return !length.empty() && length != "0";
}

// A listen's queue of connections: they go to the process's one pool, and the listen's end leaves
// them to it.
class PoolQueue : public httplib::TaskQueue {
public:
    // Holds the pool by reference, so the Responder's pool must outlive every queue the server
    // makes. shutdown is empty so that a listen that ends neither stops nor waits for the pool
    // other listens share.
    explicit PoolQueue(httplib::ThreadPool& pool) : m_pool(pool) {}
    void enqueue(std::function<void()> task) override { m_pool.enqueue(std::move(task)); }
    void shutdown() override {}

private:
    httplib::ThreadPool& m_pool;
};

}  // namespace

// Example: If-None-Match `"a", W/"b"` with ETag `"b"` is split at the commas, and each piece is
// trimmed and loses its W/, so the second piece matches. The loop runs while start <= size, so the
// empty piece after a trailing comma is still compared, and the loop ends at size + 1.
bool ETagMatches(const std::string& ifNoneMatch, const std::string& etag) {
    // "*" matches any ETag, even with blanks around it.
    if (Trim(ifNoneMatch) == "*") return true;
    size_t start = 0;
    while (start <= ifNoneMatch.size()) {
        size_t comma = ifNoneMatch.find(',', start);
        if (comma == std::string::npos) comma = ifNoneMatch.size();
        if (StripWeak(Trim(ifNoneMatch.substr(start, comma - start))) == StripWeak(etag)) return true;
        start = comma + 1;
    }
    return false;
}

Responder::Responder(DocumentStore& store, EmulatorScript& script, RequestLog& log, std::string receivedFolder)
    : m_store(store), m_script(script), m_log(log), m_receivedFolder(std::move(receivedFolder)) {}

// The pool exists only once Configure has run. Its shutdown waits for the queued and running
// connections before the store, script and log the handlers use go away.
Responder::~Responder() {
    if (m_pool) m_pool->shutdown();
}

void Responder::Configure(httplib::Server& server, const ServerSettings& settings) {
    // Any number of requests on one connection (the library closes after 5 by default).
    server.set_keep_alive_max_count(1000000000);
    // An idle keep-alive connection is closed after idleSeconds.
    server.set_keep_alive_timeout(settings.idleSeconds);
    // An answer goes out as its head and then its body: without this the body of a small answer
    // waits for the acknowledgement of the head, which the peer delays (about 40 ms an answer).
    server.set_tcp_nodelay(true);
    server.set_read_timeout(settings.ioTimeoutSeconds, 0);
    // The larger of the two timeouts is used, so writeTimeoutSeconds can only lengthen writes;
    // with the defaults 120 and 600 a write may wait 600 s.
    server.set_write_timeout(std::max(settings.ioTimeoutSeconds, settings.writeTimeoutSeconds), 0);
    // The library refuses a body longer than the store's file limit before any handler sees it.
    server.set_payload_max_length(DocumentStore::kMaxFileSize);
    // Configure must run before the server listens, because the queue factory below dereferences
    // m_pool.
    m_pool = std::make_unique<httplib::ThreadPool>(settings.threads);
    // The library asks for a new queue on each listen and owns it. Every queue hands its work to
    // the same pool.
    server.new_task_queue = [this] { return new PoolQueue(*m_pool); };
    server.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) { return PreRoute(request, response); });
    // Only requests that PreRoute left Unhandled, those with a body, reach this handler, with the
    // body already read into request.body.
    auto withBody = [this](const httplib::Request& request, httplib::Response& response) {
        HandleWithBody(request, response);
    };
    server.Put(".*", withBody);
    server.Post(".*", withBody);
    server.Delete(".*", withBody);
    server.Patch(".*", withBody);
    // GET is routed too, for a GET that carries a body.
    server.Get(".*", withBody);
}

httplib::Server::HandlerResponse Responder::PreRoute(const httplib::Request& request, httplib::Response& response) {
    // t_seq is thread-local. HandleWithBody reads it later on the same thread, and a pool thread
    // serves one request at a time.
    t_seq = m_log.NextSeq();
    // The REQ line is written before any body is read, so it appears even when the body or the
    // answer never arrives.
    m_log.Write({"REQ", std::to_string(t_seq), std::to_string(request.remote_port), request.method, request.target,
                 request.get_header_value("If-None-Match"), request.get_header_value("Content-Length"),
                 request.get_header_value("Transfer-Encoding"), request.get_header_value("Content-Type")});
    // The library reads a body only for a routed handler; everything without one is answered here.
    if (HasBody(request)) return httplib::Server::HandlerResponse::Unhandled;
    // A request without a body is answered with an empty body, and the library skips routing.
    Answer(t_seq, request, std::string(), response);
    return httplib::Server::HandlerResponse::Handled;
}

void Responder::HandleWithBody(const httplib::Request& request, httplib::Response& response) {
    // The BODY line reuses the number PreRoute took for this request, so it pairs with that REQ
    // line.
    m_log.Write({"BODY", std::to_string(t_seq), std::to_string(request.body.size())});
    if (!m_receivedFolder.empty()) {
        // Each received body is kept as <seq>.body in the folder, matching the log's sequence
        // numbers.
        std::ofstream out(m_receivedFolder + "/" + std::to_string(t_seq) + ".body", std::ios::binary);
        out.write(request.body.data(), static_cast<std::streamsize>(request.body.size()));
    }
    Answer(t_seq, request, request.body, response);
}

// Fallback when no rule, printer or walk-up answer applies. HEAD is served like GET. PUT gives 200
// or 404 by the store's result. POST gives 201 with the created path as Location, or 404 when the
// store returns an empty path. Any other method, including DELETE and PATCH, gives 405.
void Responder::StoreAnswer(const httplib::Request& request, const std::string& body, int& status, Document& content,
                            bool& hasContent, httplib::Response& response) {
    const std::string& method = request.method;
    if (method == "GET" || method == "HEAD") {
        std::optional<Document> document = m_store.Get(request.path);
        if (!document) {
            status = 404;
            return;
        }
        // The ETag is set before the If-None-Match check, so a 304 carries it too.
        response.set_header("ETag", document->etag);
        if (request.has_header("If-None-Match") &&
            ETagMatches(request.get_header_value("If-None-Match"), document->etag)) {
            status = 304;
            return;
        }
        status = 200;
        content = *document;
        hasContent = true;
    } else if (method == "PUT") {
        status = m_store.Put(request.path, body) ? 200 : 404;
    } else if (method == "POST") {
        std::string created = m_store.Post(request.path, body);
        if (created.empty()) {
            status = 404;
            return;
        }
        status = 201;
        response.set_header("Location", created);
    } else {
        status = 405;
    }
}

// The first source that applies answers: the scanner (only when no rule gives a status or a
// document), a rule's status, a rule's document, the printer's control, the walk-up resources,
// then the store. Rule headers are applied last, so they override any source's own headers.
void Responder::Answer(unsigned long seq, const httplib::Request& request, const std::string& body,
                       httplib::Response& response) {
    std::optional<Rule> rule = m_script.Take(request.method, request.path);
    // The delay comes before every kind of answer, scanner answers included.
    if (rule && rule->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rule->delayMs));

    // A rule with only a delay, headers or body shaping still lets the scanner answer.
    if (m_scanner && (!rule || (rule->status == 0 && rule->document.empty())) &&
        m_scanner->Handles(request.method, request.path)) {
        std::string form;
        size_t bytes = 0;
        m_scanner->Answer(request, body, response, form, bytes);
        if (rule)
            for (const auto& header : rule->headers) response.set_header(header.first, header.second);
        // Body shaping (form, pause, drop, close) does not apply to scanner answers; only the
        // rule's headers are added.
        m_log.Write({"ANS", std::to_string(seq), std::to_string(response.status), form, std::to_string(bytes)});
        return;
    }

    int status = 0;
    Document content;
    bool hasContent = false;
    // A rule status with a document sends that document with the rule's status and no ETag. When
    // the document is missing, the status stays and the body is empty.
    if (rule && rule->status != 0) {
        status = rule->status;
        if (!rule->document.empty()) {
            std::optional<Document> document = m_store.Get(rule->document);
            if (document) {
                content = *document;
                hasContent = true;
            }
        }
    } else if (rule && !rule->document.empty()) {
        std::optional<Document> document = m_store.Get(rule->document);
        status = document ? 200 : 404;
        if (document) {
            response.set_header("ETag", document->etag);
            content = *document;
            hasContent = true;
        }
    } else if (std::string text; m_printer && m_printer->Control(request, status, text)) {
        content.body = std::move(text);
        hasContent = !content.body.empty();
    } else if (std::string text; m_walkup.Answer(request, body, status, text, response)) {
        content.body = std::move(text);
        hasContent = !content.body.empty();
    } else {
        StoreAnswer(request, body, status, content, hasContent, response);
    }
    response.status = status;
    if (rule)
        for (const auto& header : rule->headers) response.set_header(header.first, header.second);

    // Any of these needs a content provider. A plain answer is set in one piece below.
    const bool shaped = rule && (rule->form == BodyForm::Chunked || rule->pauseMs > 0 || rule->drop || rule->close);
    // The logged form is "empty" when there is no body, even when the rule asks for chunks.
    const char* form = !hasContent ? "empty" : (rule && rule->form == BodyForm::Chunked) ? "chunked" : "sized";
    m_log.Write({"ANS", std::to_string(seq), std::to_string(status), form, std::to_string(content.body.size())});
    // An answer without content, such as a 304, 404 or 405, keeps an empty body.
    if (!hasContent) return;
    if (!shaped) {
        response.set_content(content.body, "text/xml");
        return;
    }

    // A body handed out in pieces by a provider: pauses between pieces, a connection ended after
    // `drop` bytes (the provider fails), or ended after the last byte (the provider writes it all,
    // then fails: the library then closes the connection).
    auto data = std::make_shared<std::string>(std::move(content.body));
    // The body and a copy of the rule are captured by value. The providers run after Answer
    // returns, and the shared string lets every copy of the lambdas use one body.
    const Rule shape = *rule;
    const bool sized = shape.form == BodyForm::Sized;
    // Example: piece 1000, body 2500, drop 1500. At offset 0 the first 1000 bytes are written. At
    // offset 1000, end 2000 passes the drop, so the remaining 500 bytes up to 1500 are written and
    // false ends the connection.
    auto pieceAt = [data, shape, sized](size_t offset, httplib::DataSink& sink) -> bool {
        // The pause comes before each piece but the first.
        if (offset > 0 && shape.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(shape.pauseMs));
        size_t end = std::min(data->size(), offset + shape.piece);
        if (shape.drop && end > *shape.drop) {
            if (*shape.drop > offset) sink.write(data->data() + offset, *shape.drop - offset);
            return false;
        }
        if (end > offset && !sink.write(data->data() + offset, end - offset)) return false;
        // A sized body with close fails right after its last byte, so the library closes the
        // connection once the whole body has gone out.
        return !(sized && shape.close && end == data->size());
    };
    if (shape.form == BodyForm::Chunked) {
        const bool close = shape.close;
        response.set_chunked_content_provider("text/xml", [data, pieceAt, close](size_t offset,
                                                                                 httplib::DataSink& sink) {
            // The provider is called again once the whole body is written. done() sends the final
            // chunk, and returning false then closes the connection after it.
            if (offset >= data->size()) {
                sink.done();  // the last chunk is sent; failing now closes the connection after it
                return !close;
            }
            return pieceAt(offset, sink);
        });
    } else {
        // The Content-Length is the full size even when a drop ends the body early.
        response.set_content_provider(data->size(), "text/xml",
                                      [pieceAt](size_t offset, size_t, httplib::DataSink& sink) {
                                          return pieceAt(offset, sink);
                                      });
    }
}

}  // namespace qvemu

// The WinINet request: headers, send with the certificate check, response header queries and the
// streaming body reader.
#include "InetRequest.h"

#include "../crypt/CertContexts.h"

#include <algorithm>
#include <cstring>

namespace plat::inet {

namespace {

// Starting size of the shared receive buffer, which holds the decoded ready bytes followed by the
// undecoded raw bytes; it is also the largest body that Send joins to the request head in a single
// send.
constexpr size_t kBufferSize = 64 * 1024;
// A read at least this large goes straight from the connection into the caller's buffer.
constexpr size_t kDirectRead = 16 * 1024;
// The only bits SetSecurityFlags keeps; GetSecurityFlags derives SECURITY_FLAG_SECURE and the
// strength bit from state instead of storing them.
constexpr DWORD kSettableSecurityFlags = SECURITY_FLAG_IGNORE_REVOCATION | SECURITY_FLAG_IGNORE_UNKNOWN_CA |
                                         SECURITY_FLAG_IGNORE_WRONG_USAGE | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                                         SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                                         SECURITY_FLAG_IGNORE_REDIRECT_TO_HTTPS | SECURITY_FLAG_IGNORE_REDIRECT_TO_HTTP;

// ASCII-only lowering; bytes outside A to Z, UTF-8 bytes included, compare as they are.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Header names match without regard to ASCII case, so content-type equals Content-Type; texts of
// different length fail at once.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return Lower(x) == Lower(y);
           });
}

bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // The c != 0 test is needed because strchr also finds the terminating zero, which would
    // otherwise count a NUL byte as a token character.
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Strips only spaces and tabs from both ends; an empty or all-blank text gives an empty string.
std::string TrimBlanks(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

struct LevelName {
    DWORD level;
    const char* name;
};

const LevelName kLevels[] = {
    {HTTP_QUERY_MIME_VERSION, "MIME-Version"},
    {HTTP_QUERY_CONTENT_TYPE, "Content-Type"},
    {HTTP_QUERY_CONTENT_TRANSFER_ENCODING, "Content-Transfer-Encoding"},
    {HTTP_QUERY_CONTENT_ID, "Content-ID"},
    {HTTP_QUERY_CONTENT_DESCRIPTION, "Content-Description"},
    {HTTP_QUERY_CONTENT_LENGTH, "Content-Length"},
    {HTTP_QUERY_CONTENT_LANGUAGE, "Content-Language"},
    {HTTP_QUERY_ALLOW, "Allow"},
    {HTTP_QUERY_PUBLIC, "Public"},
    {HTTP_QUERY_DATE, "Date"},
    {HTTP_QUERY_EXPIRES, "Expires"},
    {HTTP_QUERY_LAST_MODIFIED, "Last-Modified"},
    {HTTP_QUERY_MESSAGE_ID, "Message-ID"},
    {HTTP_QUERY_URI, "URI"},
    {HTTP_QUERY_DERIVED_FROM, "Derived-From"},
    {HTTP_QUERY_COST, "Cost"},
    {HTTP_QUERY_LINK, "Link"},
    {HTTP_QUERY_PRAGMA, "Pragma"},
    {HTTP_QUERY_CONNECTION, "Connection"},
    {HTTP_QUERY_ACCEPT, "Accept"},
    {HTTP_QUERY_ACCEPT_CHARSET, "Accept-Charset"},
    {HTTP_QUERY_ACCEPT_ENCODING, "Accept-Encoding"},
    {HTTP_QUERY_ACCEPT_LANGUAGE, "Accept-Language"},
    {HTTP_QUERY_AUTHORIZATION, "Authorization"},
    {HTTP_QUERY_CONTENT_ENCODING, "Content-Encoding"},
    {HTTP_QUERY_FORWARDED, "Forwarded"},
    {HTTP_QUERY_FROM, "From"},
    {HTTP_QUERY_IF_MODIFIED_SINCE, "If-Modified-Since"},
    {HTTP_QUERY_LOCATION, "Location"},
    {HTTP_QUERY_ORIG_URI, "Orig-URI"},
    {HTTP_QUERY_REFERER, "Referer"},
    {HTTP_QUERY_RETRY_AFTER, "Retry-After"},
    {HTTP_QUERY_SERVER, "Server"},
    {HTTP_QUERY_TITLE, "Title"},
    {HTTP_QUERY_USER_AGENT, "User-Agent"},
    {HTTP_QUERY_WWW_AUTHENTICATE, "WWW-Authenticate"},
    {HTTP_QUERY_PROXY_AUTHENTICATE, "Proxy-Authenticate"},
    {HTTP_QUERY_ACCEPT_RANGES, "Accept-Ranges"},
    {HTTP_QUERY_SET_COOKIE, "Set-Cookie"},
    {HTTP_QUERY_COOKIE, "Cookie"},
    {HTTP_QUERY_TRANSFER_ENCODING, "Transfer-Encoding"},
};

// Linear search of kLevels; nullptr for a level with no header name, such as the status code,
// which callers turn into ERROR_HTTP_INVALID_QUERY_REQUEST.
const char* LevelHeaderName(DWORD level) {
    for (const LevelName& entry : kLevels)
        if (entry.level == level) return entry.name;
    return nullptr;
}

}  // namespace

// Splits on CRLF, and a last line without CRLF still counts: for A: 1, a line of blanks and B:2 it
// yields (A, 1) and (B, 2), the blank line skipped and the values trimmed. *headers is replaced
// only on success, so any error leaves it as it was.
DWORD ParseHeaderLines(const std::string& text, std::vector<Header>* headers) {
    std::vector<Header> parsed;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 2;
        // A lone CR or LF left inside a line after the CRLF split is rejected here.
        if (line.find_first_of("\r\n") != std::string::npos) return ERROR_INVALID_PARAMETER;
        for (char c : line) {
            unsigned char u = static_cast<unsigned char>(c);
            // Control bytes other than tab, and DEL, are refused, so no header can put a line
            // break or NUL into the request text.
            if ((u < 0x20 && c != '\t') || u == 0x7F) return ERROR_INVALID_PARAMETER;
        }
        if (TrimBlanks(line).empty()) continue;
        size_t colon = line.find(':');
        // A line needs a non-empty name before its first colon; Bad Name: x fails below because
        // the space is not a token character.
        if (colon == std::string::npos || colon == 0) return ERROR_HTTP_INVALID_HEADER;
        std::string name = line.substr(0, colon);
        for (char c : name)
            if (!IsTokenChar(c)) return ERROR_HTTP_INVALID_HEADER;
        parsed.emplace_back(std::move(name), TrimBlanks(line.substr(colon + 1)));
    }
    *headers = std::move(parsed);
    return 0;
}

// Only the two ignore bits carried by the open flags survive into m_securityFlags; their
// INTERNET_FLAG values equal the SECURITY_FLAG_IGNORE_CERT bits that Judge tests.
InetRequest::InetRequest(std::shared_ptr<InetConnection> connection, std::string verb, std::string object,
                         std::string version, DWORD flags)
    : InetObject(InetKind::Request, connection->GetTimeouts()),
      m_connection(std::move(connection)),
      m_verb(std::move(verb)),
      m_object(std::move(object)),
      m_version(std::move(version)),
      m_flags(flags),
      m_securityFlags(flags & (INTERNET_FLAG_IGNORE_CERT_CN_INVALID | INTERNET_FLAG_IGNORE_CERT_DATE_INVALID)) {}

InetRequest::~InetRequest() {
    if (m_chain) CertFreeCertificateChain(m_chain);
}

// The flag is set before the lock is taken, and Install checks it after storing a transport under
// that lock, so a cancel that races a fresh connection still reaches it.
void InetRequest::Cancel() {
    m_cancelled.store(true);
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_transport) m_transport->Cancel();
}

void InetRequest::Install(std::shared_ptr<Transport> transport) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_transport = std::move(transport);
    if (m_transport && m_cancelled.load()) m_transport->Cancel();
}

void InetRequest::ReleaseConnection() {
    // Declared before the guard, so it is destroyed after the guard unlocks, and the transport is
    // dropped here without m_lock held.
    std::shared_ptr<Transport> released;  // closed outside the lock
    std::lock_guard<std::mutex> guard(m_lock);
    released = std::move(m_transport);
}

// Puts the request back to Idle with no body, so the next Send starts afresh; on a closed handle
// any failure is reported as the cancel error.
DWORD InetRequest::Fail(DWORD error) {
    ReleaseConnection();
    m_phase = Phase::Idle;
    m_bodyDone = true;
    return m_cancelled.load() ? ERROR_INTERNET_OPERATION_CANCELLED : error;
}

// Applies each header in order and stops at the first error, leaving earlier ones applied. REPLACE
// with an empty value removes the first match; COALESCE appends to the first match, so Accept: a
// plus Accept: b with the comma flag gives Accept: a, b. With no modifier, duplicates are kept.
DWORD InetRequest::AddHeaders(const std::vector<Header>& headers, DWORD modifiers) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const Header& header : headers) {
        auto existing = std::find_if(m_headers.begin(), m_headers.end(),
                                     [&](const Header& h) { return SameName(h.first, header.first); });
        const bool found = existing != m_headers.end();
        if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
            if (found) {
                if (header.second.empty()) m_headers.erase(existing);
                else existing->second = header.second;
            } else if (modifiers & HTTP_ADDREQ_FLAG_ADD) {
                if (!header.second.empty()) m_headers.push_back(header);
            } else {
                return ERROR_HTTP_HEADER_NOT_FOUND;
            }
        } else if (modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) {
            if (found) return ERROR_HTTP_HEADER_ALREADY_EXISTS;
            m_headers.push_back(header);
        } else if (modifiers & (HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA | HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON)) {
            if (found) {
                const char* separator = (modifiers & HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA) ? ", " : "; ";
                existing->second += existing->second.empty() ? header.second : separator + header.second;
            } else {
                m_headers.push_back(header);
            }
        } else {
            m_headers.push_back(header);
        }
    }
    return 0;
}

// Reads m_problems as the last handshake left them, so a refused certificate can be judged again
// after SetSecurityFlags; kCertOther is refused whatever the flags.
DWORD InetRequest::Judge() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // One error at a time, in the order Windows reports them; each can be waived by its flag.
    if ((m_problems & kCertUnknownCa) && !(m_securityFlags & SECURITY_FLAG_IGNORE_UNKNOWN_CA))
        return ERROR_INTERNET_INVALID_CA;
    if ((m_problems & kCertDate) && !(m_securityFlags & SECURITY_FLAG_IGNORE_CERT_DATE_INVALID))
        return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
    if ((m_problems & kCertName) && !(m_securityFlags & SECURITY_FLAG_IGNORE_CERT_CN_INVALID))
        return ERROR_INTERNET_SEC_CERT_CN_INVALID;
    if ((m_problems & kCertUsage) && !(m_securityFlags & SECURITY_FLAG_IGNORE_WRONG_USAGE))
        return ERROR_INTERNET_SEC_CERT_ERRORS;
    if (m_problems & kCertOther) return ERROR_INTERNET_SEC_CERT_ERRORS;
    return 0;
}

// Copies the headers under the lock and builds the text outside it. Host and User-Agent are
// written first unless already present; for example host ::1 on port 8080 without TLS gives Host:
// [::1]:8080, while port 443 with TLS, or port 0, adds no port.
std::string InetRequest::BuildRequest(const std::vector<Header>& extra, DWORD optionalLength) const {
    std::vector<Header> headers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        headers = m_headers;
    }
    headers.insert(headers.end(), extra.begin(), extra.end());
    auto has = [&](const char* name) {
        return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return SameName(h.first, name); });
    };
    std::string text = m_verb + " " + m_object + " " + m_version + "\r\n";
    if (!has("Host")) {
        std::string host = m_connection->Host();
        if (host.find(':') != std::string::npos && host.front() != '[')
            host = std::string(1, '[').append(host).append(1, ']');
        const INTERNET_PORT port = m_connection->Port();
        const INTERNET_PORT standard = Secure() ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
        if (port != INTERNET_INVALID_PORT_NUMBER && port != standard) host.append(1, ':').append(std::to_string(port));
        text.append("Host: ").append(host).append("\r\n");
    }
    const std::string& agent = m_connection->Session().Agent();
    if (!agent.empty() && !has("User-Agent")) text += "User-Agent: " + agent + "\r\n";
    for (const Header& header : headers) text += header.first + ": " + header.second + "\r\n";
    // Content-Length is added only for a body of at least one byte, and only if no header already
    // names it.
    if (optionalLength > 0 && !has("Content-Length"))
        text += "Content-Length: " + std::to_string(optionalLength) + "\r\n";
    text += "\r\n";
    return text;
}

// m_operation keeps Send, Read and QueryDataAvailable from running at the same time on this
// request; m_lock only guards the fields that other threads query.
DWORD InetRequest::Send(const std::vector<Header>& extra, const void* optional, DWORD optionalLength) {
    std::lock_guard<std::mutex> operation(m_operation);
    if (m_cancelled.load()) return ERROR_INTERNET_OPERATION_CANCELLED;
    const Timeouts timeouts = GetTimeouts();
    std::shared_ptr<Transport> transport;
    if (m_phase == Phase::CertRefused) {
        // The connection whose certificate was refused is still there: judge that same
        // certificate again with the flags as they are now.
        {
            std::lock_guard<std::mutex> guard(m_lock);
            transport = m_transport;
        }
        if (!transport) return Fail(ERROR_INTERNET_CONNECTION_ABORTED);
        if (DWORD verdict = Judge()) return verdict;
    } else {
        // A new attempt drops any earlier connection and response, and reports no body until a new
        // head has arrived.
        ReleaseConnection();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_haveHead = false;
            m_head = ResponseHead();
        }
        m_phase = Phase::Idle;
        m_bodyDone = true;
        transport = std::make_shared<Transport>();
        // Installed before connecting, so a Cancel from another thread can abort the connect or
        // the handshake.
        Install(transport);
        const INTERNET_PORT standard = Secure() ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
        const INTERNET_PORT port = m_connection->Port() ? m_connection->Port() : standard;
        if (DWORD error = transport->Connect(m_connection->Host(), port, timeouts.connect)) return Fail(error);
        if (Secure()) {
            CertVerdict verdict;
            if (DWORD error = transport->StartTls(m_connection->Host(), timeouts.receive, &verdict)) return Fail(error);
            std::vector<crypt::ChainElementSource> sources;
            for (const CertElement& element : verdict.chain) {
                sources.push_back({element.der.data(), DWORD(element.der.size()), element.errorStatus,
                                   element.infoStatus});
            }
            // The chain is replaced under m_lock because GetChain may read it from another thread;
            // the earlier chain is freed first.
            PCCERT_CHAIN_CONTEXT chain = sources.empty() ? nullptr : crypt::CreateChainContext(sources);
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (m_chain) CertFreeCertificateChain(m_chain);
                m_chain = chain;
                m_problems = verdict.problems;
                m_handshakeDone = true;
            }
            // A refused certificate keeps its connection: the CertRefused phase makes the next
            // Send judge it again instead of reconnecting.
            if (DWORD refusal = Judge()) {
                m_phase = Phase::CertRefused;
                return refusal;
            }
        }
    }

    // Nothing of the request has left before this point.
    const std::string head = BuildRequest(extra, optional ? optionalLength : 0);
    // A body of up to 64 KiB goes out with the head in one send, so a 1000-byte body is sent as
    // head plus 1000 bytes; a larger body is sent separately after the head.
    if (optional && optionalLength > 0 && optionalLength <= kBufferSize) {
        std::string whole = head;
        whole.append(static_cast<const char*>(optional), optionalLength);
        if (DWORD error = transport->Send(whole.data(), whole.size(), timeouts.send)) return Fail(error);
    } else {
        if (DWORD error = transport->Send(head.data(), head.size(), timeouts.send)) return Fail(error);
        if (optional && optionalLength > 0) {
            if (DWORD error = transport->Send(optional, optionalLength, timeouts.send)) return Fail(error);
        }
    }
    // Only a parsed head moves the phase to Answered, which Read and QueryDataAvailable require.
    if (DWORD error = ReadHead(*transport, timeouts.receive)) return Fail(error);
    m_phase = Phase::Answered;
    return 0;
}

// Receives until a final status line and headers parse, skipping interim 1xx answers other than
// 101, then sets up the framing and the body state; body bytes that arrived with the head stay in
// the buffer from m_rawBegin on.
DWORD InetRequest::ReadHead(Transport& transport, DWORD timeout) {
    if (m_buffer.size() != kBufferSize) m_buffer.assign(kBufferSize, 0);
    m_readyBegin = m_readyEnd = m_rawBegin = m_rawEnd = 0;
    bool receivedAny = false;
    ResponseHead head;
    for (;;) {
        size_t used = 0;
        HeadResult result = ParseResponseHead(m_buffer.data() + m_rawBegin, m_rawEnd - m_rawBegin, &head, &used);
        if (result == HeadResult::Invalid) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
        if (result == HeadResult::Complete) {
            m_rawBegin += used;
            if (head.status >= 100 && head.status < 200 && head.status != 101) continue;  // interim answer
            break;
        }
        // Room for more: move what is left to the front, grow up to the head's cap.
        if (m_rawBegin > 0) {
            std::memmove(m_buffer.data(), m_buffer.data() + m_rawBegin, m_rawEnd - m_rawBegin);
            m_rawEnd -= m_rawBegin;
            m_rawBegin = 0;
        }
        // When the buffer is full it doubles, but never grows past kMaxHeadSize + 1 bytes.
        if (m_rawEnd == m_buffer.size()) m_buffer.resize(std::min(m_buffer.size() * 2, kMaxHeadSize + 1));
        size_t count = 0;
        bool eof = false;
        if (DWORD error = transport.Receive(m_buffer.data() + m_rawEnd, m_buffer.size() - m_rawEnd, true, timeout,
                                            &count, &eof))
            return error;
        // A connection that ends before sending any byte counts as aborted; one that ends partway
        // through a head gives an invalid response.
        if (eof) return receivedAny ? ERROR_HTTP_INVALID_SERVER_RESPONSE : ERROR_INTERNET_CONNECTION_ABORTED;
        receivedAny = true;
        m_rawEnd += count;
    }
    uint64_t length = 0;
    // HEAD is matched without case, so its answer is framed as having no body.
    if (!ChooseFraming(head, SameName(m_verb, "HEAD"), &m_framing, &length)) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    m_left = length;
    m_chunks = ChunkDecoder();
    m_bodyDone = false;
    m_bodyError = 0;
    // The ready area starts empty right after the head, in front of any body bytes already
    // received.
    m_readyBegin = m_readyEnd = m_rawBegin;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_head = std::move(head);
        m_haveHead = true;
    }
    if (m_framing == Framing::None) EndBody(0);
    else Digest();
    return 0;
}

// Drops the undecoded raw bytes but keeps the decoded ones readable; Read reports m_bodyError only
// after those are gone.
void InetRequest::EndBody(DWORD error) {
    m_bodyDone = true;
    m_bodyError = error;
    m_rawBegin = m_rawEnd = m_readyEnd;
    ReleaseConnection();  // one connection per request: it ends with the body
}

// Turns raw bytes into ready bytes inside the same buffer; the ready area ends at or before
// m_rawBegin, so moving bytes down never overwrites raw bytes not yet taken.
void InetRequest::Digest() {
    if (m_bodyDone || m_rawBegin == m_rawEnd) return;
    char* base = m_buffer.data();
    const size_t raw = m_rawEnd - m_rawBegin;
    switch (m_framing) {
    case Framing::Length:
    case Framing::UntilClose: {
        size_t take = raw;
        // For Length framing, bytes past the body are not taken: with 10 bytes left and 25 raw, 10
        // are taken, the body ends, and EndBody discards the other 15.
        if (m_framing == Framing::Length && take > m_left) take = size_t(m_left);
        if (m_readyEnd != m_rawBegin) std::memmove(base + m_readyEnd, base + m_rawBegin, take);
        m_readyEnd += take;
        m_rawBegin += take;
        if (m_framing == Framing::Length) {
            m_left -= take;
            if (m_left == 0) EndBody(0);
        }
        break;
    }
    case Framing::Chunked: {
        size_t used = 0;
        size_t made = 0;
        // The decoder writes at m_readyEnd, which lies at or before the raw bytes it reads, and
        // its room is capped at the raw count.
        ChunkDecoder::Result result = m_chunks.Decode(base + m_rawBegin, raw, base + m_readyEnd, raw, &used, &made);
        m_readyEnd += made;
        m_rawBegin += used;
        if (result == ChunkDecoder::Result::Done) EndBody(0);
        else if (result == ChunkDecoder::Result::Invalid) EndBody(ERROR_HTTP_INVALID_SERVER_RESPONSE);
        break;
    }
    case Framing::None:
        EndBody(0);
        break;
    }
}

// Requires an empty ready area. Receives once more into the space after the remaining raw bytes;
// gotNothing tells a caller that does not wait that nothing was there.
DWORD InetRequest::Fill(bool wait, DWORD timeout, bool* gotNothing) {
    *gotNothing = false;
    std::shared_ptr<Transport> transport;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        transport = m_transport;
    }
    if (!transport) {
        EndBody(m_cancelled.load() ? ERROR_INTERNET_OPERATION_CANCELLED : ERROR_INTERNET_CONNECTION_ABORTED);
        return 0;
    }
    // The ready area is empty here: start the buffer afresh with the raw bytes left.
    const size_t raw = m_rawEnd - m_rawBegin;
    if (m_rawBegin > 0) std::memmove(m_buffer.data(), m_buffer.data() + m_rawBegin, raw);
    m_readyBegin = m_readyEnd = m_rawBegin = 0;
    m_rawEnd = raw;
    if (m_rawEnd == m_buffer.size()) {  // undecodable bytes fill the buffer: give up on this body
        EndBody(ERROR_HTTP_INVALID_SERVER_RESPONSE);
        return 0;
    }
    size_t count = 0;
    bool eof = false;
    DWORD error =
        transport->Receive(m_buffer.data() + m_rawEnd, m_buffer.size() - m_rawEnd, wait, timeout, &count, &eof);
    if (error) {
        // A timeout leaves the body open so the caller can try again; any other error ends it.
        if (error != ERROR_INTERNET_TIMEOUT) EndBody(error);
        return error;
    }
    if (eof) {
        // End of stream is a normal end only for UntilClose framing; for Length or Chunked it
        // means the body was cut off.
        EndBody(m_framing == Framing::UntilClose ? 0 : ERROR_INTERNET_CONNECTION_ABORTED);
        return 0;
    }
    m_rawEnd += count;
    *gotNothing = count == 0;
    return 0;
}

// Copies ready bytes first, then decodes raw ones, then receives more, until size bytes are
// copied, the body ends, or a receive that does not wait finds nothing.
DWORD InetRequest::Read(void* buffer, DWORD size, bool wait, DWORD* read) {
    std::lock_guard<std::mutex> operation(m_operation);
    *read = 0;
    if (m_cancelled.load()) return ERROR_INTERNET_OPERATION_CANCELLED;
    if (m_phase != Phase::Answered) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    const DWORD timeout = GetTimeouts().receive;
    char* out = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < size) {
        if (m_readyBegin < m_readyEnd) {
            size_t take = std::min(size_t(size) - got, m_readyEnd - m_readyBegin);
            std::memcpy(out + got, m_buffer.data() + m_readyBegin, take);
            m_readyBegin += take;
            got += take;
            continue;
        }
        if (m_bodyDone) break;
        if (m_rawBegin < m_rawEnd) {
            Digest();
            if (m_readyBegin < m_readyEnd || m_bodyDone || m_rawBegin < m_rawEnd) continue;
        }
        // Nothing decoded is left: more from the connection.
        const bool identity = m_framing == Framing::Length || m_framing == Framing::UntilClose;
        // With identity framing and at least 16 KiB still wanted, bytes skip the buffer and land
        // straight in the caller's memory; with 1000 bytes left of a Length body and 20000 wanted,
        // it asks for 1000.
        if (identity && size - got >= kDirectRead) {
            std::shared_ptr<Transport> transport;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                transport = m_transport;
            }
            if (!transport) {
                EndBody(m_cancelled.load() ? ERROR_INTERNET_OPERATION_CANCELLED : ERROR_INTERNET_CONNECTION_ABORTED);
                continue;
            }
            size_t want = size - got;
            if (m_framing == Framing::Length && want > m_left) want = size_t(m_left);
            size_t count = 0;
            bool eof = false;
            DWORD error = transport->Receive(out + got, want, wait, timeout, &count, &eof);
            if (error) {
                if (error != ERROR_INTERNET_TIMEOUT) EndBody(error);
                // Bytes already copied take precedence over the error; unless it was a timeout,
                // the error stays in m_bodyError for a later call.
                if (got > 0) break;
                return error;
            }
            if (eof) {
                EndBody(m_framing == Framing::UntilClose ? 0 : ERROR_INTERNET_CONNECTION_ABORTED);
                continue;
            }
            if (count == 0) break;  // no wait and nothing there
            got += count;
            if (m_framing == Framing::Length) {
                m_left -= count;
                if (m_left == 0) EndBody(0);
            }
            continue;
        }
        bool nothing = false;
        if (DWORD error = Fill(wait, timeout, &nothing)) {
            if (got > 0) break;
            return error;
        }
        if (nothing) break;
    }
    // A closed handle ends the call with the cancel, whatever it had already copied.
    if (m_cancelled.load()) return ERROR_INTERNET_OPERATION_CANCELLED;
    *read = DWORD(got);
    // An error that ended the body is reported only by a call that copies nothing, so every good
    // byte is read first.
    if (got == 0 && m_bodyDone && m_bodyError) {
        DWORD error = m_bodyError;
        return error;
    }
    return 0;
}

// Always waits for data; at the end of the body it returns m_bodyError, with *available left at 0.
DWORD InetRequest::QueryDataAvailable(DWORD* available) {
    std::lock_guard<std::mutex> operation(m_operation);
    *available = 0;
    if (m_cancelled.load()) return ERROR_INTERNET_OPERATION_CANCELLED;
    if (m_phase != Phase::Answered) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    const DWORD timeout = GetTimeouts().receive;
    for (;;) {
        if (m_readyBegin < m_readyEnd) {
            *available = DWORD(m_readyEnd - m_readyBegin);
            return 0;
        }
        if (m_bodyDone) return m_bodyError;
        if (m_rawBegin < m_rawEnd) {
            Digest();
            continue;
        }
        bool nothing = false;
        if (DWORD error = Fill(true, timeout, &nothing)) return error;
    }
}

// *index picks among headers of the same name and is advanced on success: index 1 returns the
// second match and leaves 2. The request method can be read before any response arrives; the other
// response levels need a head.
DWORD InetRequest::QueryInfo(DWORD level, bool requestHeaders, const std::string& customName, DWORD* index,
                             std::string* text) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const char* name = level == HTTP_QUERY_CUSTOM ? customName.c_str() : LevelHeaderName(level);
    if (requestHeaders) {
        if (!name) return ERROR_HTTP_INVALID_QUERY_REQUEST;
        size_t skip = *index;
        for (const Header& header : m_headers) {
            if (!SameName(header.first, name)) continue;
            if (skip-- == 0) {
                *text = header.second;
                ++*index;
                return 0;
            }
        }
        return ERROR_HTTP_HEADER_NOT_FOUND;
    }
    if (level == HTTP_QUERY_REQUEST_METHOD) {
        *text = m_verb;
        return 0;
    }
    if (!m_haveHead) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    switch (level) {
    case HTTP_QUERY_RAW_HEADERS_CRLF:
        *text = m_head.RawText();
        return 0;
    case HTTP_QUERY_RAW_HEADERS: {
        // Each line ends with a zero; one more zero ends the list (the terminator).
        std::string crlf = m_head.RawText();
        text->clear();
        for (size_t start = 0; start + 2 < crlf.size();) {
            size_t end = crlf.find("\r\n", start);
            text->append(crlf, start, end - start);
            text->push_back('\0');
            start = end + 2;
        }
        return 0;
    }
    case HTTP_QUERY_STATUS_CODE:
        *text = std::to_string(m_head.status);
        return 0;
    case HTTP_QUERY_STATUS_TEXT:
        *text = m_head.reason;
        return 0;
    case HTTP_QUERY_VERSION:
        *text = m_head.version;
        return 0;
    default:
        break;
    }
    if (!name) return ERROR_HTTP_INVALID_QUERY_REQUEST;
    // *index is passed on as the occurrence to look up, and it advances only when a value is
    // found.
    const std::string* value = m_head.Find(name, *index);
    if (!value) return ERROR_HTTP_HEADER_NOT_FOUND;
    *text = *value;
    ++*index;
    return 0;
}

// SECURE follows the scheme and STRENGTH_STRONG appears once a handshake has finished; the ignore
// bits are the stored ones.
DWORD InetRequest::GetSecurityFlags() const {
    std::lock_guard<std::mutex> guard(m_lock);
    DWORD flags = m_securityFlags;
    if (Secure()) flags |= SECURITY_FLAG_SECURE;
    if (m_handshakeDone) flags |= SECURITY_FLAG_STRENGTH_STRONG;
    return flags;
}

void InetRequest::SetSecurityFlags(DWORD flags) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Replaces rather than adds, so the CN and date bits taken from the open flags are lost unless
    // passed again; any bit outside the settable set is dropped.
    m_securityFlags = flags & kSettableSecurityFlags;
}

// The caller gets its own reference and must free it with CertFreeCertificateChain; this object
// frees its own reference in the destructor.
DWORD InetRequest::GetChain(PCCERT_CHAIN_CONTEXT* chain) const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_chain) return ERROR_INTERNET_INCORRECT_HANDLE_STATE;
    *chain = CertDuplicateCertificateChain(m_chain);
    return 0;
}

}  // namespace plat::inet

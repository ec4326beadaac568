// A WinINet request handle: its headers, its one connection (TCP or TLS), the server
// certificate's verdict, the response header and the streaming body reader.
#pragma once

#include "HttpWire.h"
#include "InetHandles.h"
#include "InetTransport.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plat::inet {

using Header = std::pair<std::string, std::string>;

// Splits "Name: value" lines separated by "\r\n" (code page 1252 text). A CR or LF that is not
// part of a "\r\n" separator gives ERROR_INVALID_PARAMETER (no header can smuggle another line),
// a line without a name and colon ERROR_HTTP_INVALID_HEADER. Reentrant.
DWORD ParseHeaderLines(const std::string& text, std::vector<Header>* headers);

// Thread-safe. Send, Read and QueryDataAvailable are serialised by the request's operation lock;
// the header queries, options and Cancel never wait for them. Cancel (InternetCloseHandle from
// any thread) makes a call in flight return ERROR_INTERNET_OPERATION_CANCELLED at once.
class InetRequest : public InetObject {
public:
    InetRequest(std::shared_ptr<InetConnection> connection, std::string verb, std::string object,
                std::string version, DWORD flags);
    ~InetRequest() override;

    void Cancel() override;
    bool Secure() const { return (m_flags & INTERNET_FLAG_SECURE) != 0; }

    // HttpAddRequestHeaders with its HTTP_ADDREQ_FLAG_* modifiers; 0 or the error.
    DWORD AddHeaders(const std::vector<Header>& headers, DWORD modifiers);
    // HttpSendRequest: extra holds the headers given to this send only.
    DWORD Send(const std::vector<Header>& extra, const void* optional, DWORD optionalLength);

    // The text of a query level (HTTP_QUERY_* without modifiers; code page 1252; RAW_HEADERS with
    // its zero separators). *index selects among repeated headers and moves to the next on success.
    DWORD QueryInfo(DWORD level, bool requestHeaders, const std::string& customName, DWORD* index,
                    std::string* text) const;

    // Body reads: wait false takes only what has already arrived.
    DWORD Read(void* buffer, DWORD size, bool wait, DWORD* read);
    DWORD QueryDataAvailable(DWORD* available);

    DWORD GetSecurityFlags() const;
    void SetSecurityFlags(DWORD flags);
    // A new reference to the server's chain; ERROR_INTERNET_INCORRECT_HANDLE_STATE before a handshake.
    DWORD GetChain(PCCERT_CHAIN_CONTEXT* chain) const;

private:
    // The request's connection over its life:
    //
    //   Idle --Send--> connect [TLS, verdict] --refused--> CertRefused --Send, accepted--+
    //                         |                                                        |
    //                         +--accepted--> request written, head read --> Answered <-+
    //   Answered --body ends--> (connection closed, head kept)     Answered --Send--> Idle --> ...
    //   any failure of Send --> Idle (connection dropped)
    enum class Phase { Idle, CertRefused, Answered };

    DWORD Judge() const;
    DWORD Fail(DWORD error);
    void Install(std::shared_ptr<Transport> transport);
    void ReleaseConnection();
    std::string BuildRequest(const std::vector<Header>& extra, DWORD optionalLength) const;
    DWORD ReadHead(Transport& transport, DWORD timeout);
    // Moves raw bytes into the ready area as the framing says; may end the body.
    void Digest();
    // Receives into the raw area (ready area empty). An early close of a framed body is an error.
    DWORD Fill(bool wait, DWORD timeout, bool* gotNothing);
    void EndBody(DWORD error);

    const std::shared_ptr<InetConnection> m_connection;
    const std::string m_verb;
    const std::string m_object;
    const std::string m_version;
    const DWORD m_flags;
    std::atomic<bool> m_cancelled{false};

    std::mutex m_operation;  // Send, Read, QueryDataAvailable

    mutable std::mutex m_lock;  // the fields below up to m_chain
    std::vector<Header> m_headers;
    DWORD m_securityFlags;
    std::shared_ptr<Transport> m_transport;
    bool m_haveHead = false;
    ResponseHead m_head;
    unsigned m_problems = 0;
    bool m_handshakeDone = false;
    PCCERT_CHAIN_CONTEXT m_chain = nullptr;

    // Owned by the operation lock.
    Phase m_phase = Phase::Idle;
    std::vector<char> m_buffer;
    size_t m_readyBegin = 0, m_readyEnd = 0, m_rawBegin = 0, m_rawEnd = 0;
    Framing m_framing = Framing::None;
    uint64_t m_left = 0;
    ChunkDecoder m_chunks;
    bool m_bodyDone = true;
    DWORD m_bodyError = 0;
};

}  // namespace plat::inet

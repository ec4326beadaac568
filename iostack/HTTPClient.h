// The HTTP/1.1 client over a device connection: requests, responses, sessions.
#pragma once

#include "foundation/utils/IDisposableImpl.h"
#include "foundation/utils/TickCountHelper.h"
#include "iostack/HTTPRedirection.h"
#include "iostack/IHTTPClient.h"

#include <list>
#include <memory>
#include <vector>

namespace QVIOStack {

// Thread-safe for exchanges: one critical section serialises Navigate (re-entered by the nested
// exchanges of authentication and redirection); the getters are meant for the thread that ran
// the exchange. Reads and writes are bracketed by the connection's read and write locks, so
// several clients may share one connection.
class CHTTPClient : public IHTTPClient, public IDisposableImpl {
public:
    // The most content the client allocates for itself; a caller's buffer is not limited.
    static constexpr ULONG kMaxOwnContent = 64u << 20;
    static constexpr ULONG kReceiveBufferSize = 4096;
    // A request head goes out in one write with at most this much of head and body together.
    static constexpr ULONG kSendCoalesceBytes = 64u << 10;
    // GetBodyWindow's answer once a body the caller is not given has reached kMaxOwnContent: the
    // body is left unread and the exchange is reported as it would have been (the client drops
    // the channel). Never returned by an exchange.
    static constexpr HRESULT kDiscardLimitReached = static_cast<HRESULT>(0x83E8F5E0u);
    // A body that has not ended by its bound (the parameters' body timeout, else the connection's
    // read timeout, from the end of the head): the exchange fails with Error_IO_Read_Fail (a
    // connection that performs HTTP maps it to Error_Fail). Never returned by an exchange.
    static constexpr HRESULT kBodyDeadlinePassed = static_cast<HRESULT>(0x83E8F5E1u);
    // Interim (1xx) responses taken before the final one of an exchange.
    static constexpr ULONG kMaxInterimResponses = 16;
    // Trailer bytes after the last chunk (they are read into the receive buffer).
    static constexpr ULONG kMaxTrailerBytes = kReceiveBufferSize;

    // The drains of stale bytes before a request in this process: how many, and their time in all
    // (milliseconds). For the benchmarks.
    struct DrainStatistics {
        ULONGLONG drains = 0;
        ULONGLONG ms = 0;
    };
    static DrainStatistics Drains();

    explicit CHTTPClient(IDeviceConnection* connection);
    ~CHTTPClient() override;
    CHTTPClient(const CHTTPClient&) = delete;
    CHTTPClient& operator=(const CHTTPClient&) = delete;

    QV_IMPLEMENT_IDISPOSABLE

    HRESULT Initialize(IDeviceConnection* connection) override;
    void SetRoot(const WCHAR* root) override;
    const WCHAR* GetRoot() override { return m_root.c_str(); }
    HRESULT OpenSession(QVUtils::IProgress* progress, ULONG retryMs) override;
    HRESULT CloseSession() override;
    HRESULT Navigate(IHTTPNavigateParams* params, QVUtils::IProgress* progress) override;
    HRESULT Navigate(const WCHAR* uri, LONG method, QVUtils::IProgress* progress) override;
    void SetUserName(const WCHAR* name) override { m_userName = name ? name : u""; }
    void SetPassword(const WCHAR* password) override { m_password = password ? password : u""; }
    const WCHAR* GetRequest() override { return m_request.c_str(); }
    // The request text as it goes on the wire: code page 1252, without a terminating zero.
    std::string GetRequestBytes() const;
    IDeviceConnection* GetDeviceConnection() override { return m_connection; }
    LONG GetStatusCode() override { return m_status; }
    const char* GetHeader() override { return m_rawHeader.c_str(); }
    ULONG GetHeaderLength() override { return ULONG(m_rawHeader.size()); }
    const BYTE* GetContent() override;
    ULONG GetContentLength() override;
    const WCHAR* GetContentType() override;
    const WCHAR* GetHeaderEntry(const WCHAR* name) override;
    void GetHeaders(HTTPHeaderMap& out) override;
    void LockExchange() override { EnterCriticalSection(&m_lock); }
    void UnlockExchange() override { LeaveCriticalSection(&m_lock); }
    bool EndedByTimeBound() override { return m_endedByTimeBound; }

    // Used by a connection that performs HTTP itself.
    virtual void SetStatusCode(LONG status) { m_status = status; }
    virtual void SetContent(const BYTE* data, ULONG length);
    virtual void SetHeaders(const char* rawHeader);
    virtual bool GetRedirections(std::list<std::u16string>& out);
    virtual void ResetRequest();

    // The body contract, shared by the byte path and by connections that perform HTTP: the body
    // of a response goes to the caller's ContentBuffer (with the read-content callback per fill),
    // or to the client's own content when there is none (at most kMaxOwnContent), and only for
    // statuses the caller is given (200 and below, and a 401 that is not answered); any other
    // body is read and dropped. BeginBody decides for the response's status and prepares the
    // own content (`announced` bytes when `lengthKnown`, else it grows). GetBodyWindow gives the
    // room the next bytes are written to (Error_BufferFull when the caller's buffer is full);
    // CommitBody stores `count` bytes written there and calls the read-content callback, whose
    // false gives Error_Cancelled. EndBody closes the body ("Content-Length" then tells the bytes
    // kept when no length was announced).
    virtual HRESULT BeginBody(LONG status, ULONG announced, bool lengthKnown);
    virtual HRESULT GetBodyWindow(BYTE*& at, ULONG& room);
    virtual HRESULT CommitBody(ULONG count);
    virtual void EndBody();

protected:
    // The connection a followed redirection uses: a new network connection (TCP, or HTTPS when
    // `secure`) initialised with the location's address ("host" or "host:port"), holding one
    // reference for the caller; null when it cannot be created or initialised.
    virtual IDeviceConnection* CreateRedirectedNetworkConnection(bool secure, const std::u16string& address);

private:
    // How the body of a response is framed, and whether the caller gets it.
    enum class BodyFraming { None, KnownLength, UntilTimeout, Chunked };

    // Request side (HTTPClient.cpp).
    HRESULT BuildRequest();
    HRESULT AddAuthorizationHeader(const std::u16string& requestTarget);
    HRESULT SendRequest(QVUtils::IProgress* progress);
    HRESULT SendData(const BYTE* data, ULONG length, ULONG& written, QVUtils::IProgress* progress);
    // Drains stale bytes; true when it dropped the channel (past its bounds in bytes or time).
    bool EmptyDeviceRespone();
    // Drops the connection's channel (under its write lock; the caller holds no lock of it).
    void DropChannel(const char16_t* why);
    HRESULT NavigateLocked(IHTTPNavigateParams* params, QVUtils::IProgress* progress);
    HRESULT RunByteExchange(QVUtils::CProgressAggregator& aggregator);
    // Authentication (HTTPClient.cpp over CHTTPAuthentication) and redirection
    // (HTTPRedirection.cpp).
    void SetupAuthentication();
    HRESULT HandleRedirection(QVUtils::IProgress* progress);

    // Response side (HTTPClientResponse.cpp).
    HRESULT ReadResponse(QVUtils::IProgress* progress);
    // `deadline` (null: none) bounds the whole head; `readTimeout` is the connection's own.
    HRESULT ReadHeader(ULONG& count, ULONG& headerLength, const QVUtils::CTickCountHelper* deadline,
                       ULONG readTimeout, QVUtils::IProgress* progress);
    HRESULT ReadBody(BodyFraming framing, ULONG announced, ULONG count, ULONG headerLength,
                     QVUtils::IProgress* progress);
    HRESULT ReadContentChunked(ULONG count, ULONG position, QVUtils::IProgress* progress);
    HRESULT ReadLine(ULONG& count, ULONG& position, ULONG& lineLength, bool trailer, QVUtils::IProgress* progress);
    HRESULT ReadData(BYTE* data, ULONG size, ULONG& read, QVUtils::IProgress* progress);
    HRESULT ReadContentNumBytes(ULONG count, ULONG& read, QVUtils::IProgress* progress);
    HRESULT CreateContentBufferIfNeeded(ULONG size);
    HRESULT CopyDataToContentBuffer(const BYTE* data, ULONG length);
    HRESULT GrowOwnContent(ULONG extra);
    // Whether the caller is given the body of a response with `status` (the one rule of both paths).
    bool DeliversBodyOf(LONG status);
    bool IsContentChunked();
    // Starts the bound of the body about to be read (none for 0 or 0xFFFFFFFF).
    void StartBodyDeadline(ULONG readTimeout);

    HTTPHeaderMap m_headers;
    std::u16string m_root;
    std::u16string m_request;
    IHTTPNavigateParams* m_params = nullptr;
    std::u16string m_userName;
    std::u16string m_password;
    IDeviceConnection* m_connection = nullptr;
    LONG m_status = 0;
    std::u16string m_reason;
    std::string m_rawHeader;
    std::vector<BYTE> m_content;  // the own content buffer; its size is the capacity
    ULONG m_contentLength = 0;
    std::vector<std::u16string> m_redirections;
    // State of the redirections being followed: how deep, where the current connection leads,
    // whether the credentials may go there, and whether the current session is already closed.
    LONG m_redirectDepth = 0;
    HTTPOrigin m_origin;
    bool m_credentialsAllowed = true;
    bool m_sessionClosed = false;
    // Nesting of Navigate on this thread; the parameters are forgotten when the outermost returns.
    LONG m_navigateDepth = 0;
    CRITICAL_SECTION m_lock;
    // A read or write of the current exchange ran out of time, and the last exchange failed so.
    bool m_timedOut = false;
    bool m_endedByTimeBound = false;

    // State of one ReadResponse.
    BYTE m_receive[kReceiveBufferSize];
    bool m_discardBody = false;  // the body is consumed but not given to the caller
    bool m_bodyLengthKnown = false;  // the body being read had an announced length (BeginBody)
    std::vector<BYTE> m_scratch;     // where a dropped body is read to
    ULONGLONG m_discarded = 0;       // bytes of a dropped body read so far (at most kMaxOwnContent)
    bool m_dropChannel = false;      // the response leaves bytes on the channel that cannot be delimited
    bool m_responseDelimited = false;  // the response was read to its delimited end (none of it is left)
    std::unique_ptr<QVUtils::CTickCountHelper> m_bodyDeadline;  // the bound of the body being read
    ULONG m_bodyBoundMs = 0;
};

}  // namespace QVIOStack

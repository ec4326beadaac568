// The HTTPS connection: WinINet session and requests, the certificate's key check, the watched
// sends and the streamed body.
#include "iostack/IOSecure.h"

#include "foundation/logging/LogFunction.h"
#include "iostack/DeviceKeyPins.h"
#include "iostack/HTTPClient.h"
#include "iostack/HTTPResponseParser.h"
#include "iostack/IOErrors.h"
#include "iostack/IOSecureWatchdog.h"

#include <new>
#include <string>
#include <vector>

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVLogging::LOG_INFO;
using QVUtils::CProgressAggregator;

namespace QVIOStack {
namespace {

// Shares the "IONetworkLib" source name and IONetworkLogModule with the TCP connection.
QVLogging::CLogSourceFile s_sourceFile(u"IONetworkLib");

#define SECURE_LOG(name) CLogFunction log(IONetworkLogModule(), &s_sourceFile, name, __LINE__)

// The send failures that mean the server's certificate did not pass the check.
bool IsCertificateError(DWORD error) {
    // Only these WinINet certificate errors lead SendRequest into the pinned-key check; any other
    // failure ends the send.
    switch (error) {
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED: return true;
    default: return false;
    }
}

// A decimal port 1..65535; 0 for anything else.
INTERNET_PORT ParsePort(const std::u16string& text) {
    // Text longer than five characters is rejected before parsing, so the value stays far below
    // DWORD overflow. "443" gives 443, while "65536" and "8a" give 0.
    if (text.empty() || text.size() > 5) return 0;
    DWORD value = 0;
    for (WCHAR c : text) {
        if (c < u'0' || c > u'9') return 0;
        value = value * 10 + DWORD(c - u'0');
    }
    return value <= 0xFFFF ? INTERNET_PORT(value) : 0;
}

}  // namespace

// What one Navigate call carries between its steps.
template <class T>
struct CIOSecureT<T>::Exchange {
    IHTTPNavigateParams* params = nullptr;
    CHTTPClient* client = nullptr;
    CProgressAggregator* aggregator = nullptr;
    // Closed by `finish` unless requestClosed says a watchdog or the 401 path already closed it.
    HINTERNET request = nullptr;
    HANDLE cancelEvent = nullptr;
    // Not owned: it points at the params' own request body.
    void* data = nullptr;
    DWORD dataLength = 0;
    bool requestClosed = false;  // closed by a watchdog (or by this call): never used again
    bool sent = false;           // a send attempt succeeded
    bool anythingSent = false;   // request bytes may have left (no certificate refusal)
    bool cancelled = false;
    DWORD lastError = 0;         // of the last failed send attempt
    LONG status = 0;
};

template <class T>
CIOSecureT<T>::CIOSecureT() = default;

template <class T>
CIOSecureT<T>::~CIOSecureT() {
    Cleanup();
}

template <class T>
CIOSecureT<T>* CIOSecureT<T>::CreateInstance() {
    return new (std::nothrow) CIOSecureT<T>();
}

template <class T>
HRESULT CIOSecureT<T>::Read(PVOID, ULONG, ULONG* pulBytesRead, QVUtils::IProgress*) {
    // The HTTPS connection carries whole exchanges through Navigate only. Raw Read and Write fail
    // with a zero byte count.
    if (pulBytesRead) *pulBytesRead = 0;
    return IOError_Fail;
}

template <class T>
HRESULT CIOSecureT<T>::Write(const void*, ULONG, ULONG* pulBytesWritten, QVUtils::IProgress*) {
    if (pulBytesWritten) *pulBytesWritten = 0;
    return IOError_Fail;
}

template <class T>
HRESULT CIOSecureT<T>::Init(const WCHAR* address) {
    SECURE_LOG(u"QVIOStack::CIOSecureT::Init");
    if (!address || !*address) return log.m_hr = IOError_Fail;
    // IsOpen means a WinINet session exists here, so an open session is dropped before the address
    // changes.
    if (IsOpen()) Cleanup();
    HRESULT hr = T::Init(address);
    if (hr != 0) return log.m_hr = IOError_Fail;
    // The device's plain HTTP ports mean its HTTPS port; any other port named is kept.
    const WCHAR* port = this->GetPort();
    std::u16string named = port ? port : u"";
    if (named.empty() || named == u"8080" || named == u"8088") this->SetPort(u"443");
    return log.m_hr = 0;
}

template <class T>
HRESULT CIOSecureT<T>::RediscoverDevice(QVUtils::IProgress* progress) {
    // The TCP algorithm, which takes each address through this class's Init.
    return T::RediscoverDevice(progress);
}

template <class T>
bool CIOSecureT<T>::IsOpen() {
    // Open means a WinINet session handle is held; no socket is involved.
    return m_hSession != nullptr;
}

template <class T>
HRESULT CIOSecureT<T>::Open(QVUtils::IProgress* progress) {
    SECURE_LOG(u"QVIOStack::CIOSecureT::Open");
    EnterCriticalSection(&this->m_openLock);
    CProgressAggregator aggregator(progress, 3);
    HRESULT hr = OpenLocked(aggregator);
    // Cleanup takes the re-entrant open lock again, closes both handles and zeroes every session.
    if (hr != 0) Cleanup();
    LeaveCriticalSection(&this->m_openLock);
    return log.m_hr = hr;
}

template <class T>
HRESULT CIOSecureT<T>::OpenLocked(CProgressAggregator& aggregator) {
    SECURE_LOG(u"QVIOStack::CIOSecureT::OpenLocked");
    // A session that is already open is shared, so only the count rises.
    if (IsOpen()) {
        ++this->m_lSessionCount;
        return log.m_hr = 0;
    }
    // The same save and restore as the TCP Open: Cleanup zeroes the count, and the count survives
    // it.
    LONG sessions = this->m_lSessionCount;
    Cleanup();
    this->m_lSessionCount = sessions;
    HRESULT hr = 0;
    // T::RediscoverDevice calls the virtual Init, so a rediscovered address also gets this class's
    // port mapping.
    if (this->Device() && (hr = RediscoverDevice(&aggregator)) != 0) return log.m_hr = hr;
    const WCHAR* host = this->GetAddress();
    if (!host || !*host) return log.m_hr = IOError_Fail;
    if (!aggregator.NextStep(0)) return log.m_hr = IOError_Aborted;

    // A direct session with no proxy; the handle is stored atomically for readers such as IsOpen.
    m_hSession = InternetOpenW(u"ZQ", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    if (!m_hSession) {
        log.Log(LOG_ERROR, __LINE__, u"InternetOpen failed, last error = %d", int(GetLastError()));
        return log.m_hr = IOError_Fail;
    }
    if (!aggregator.NextStep(0)) return log.m_hr = IOError_Aborted;

    const WCHAR* portText = this->GetPort();
    // A bad or missing port is refused before InternetConnect. The last error is set so callers
    // reading GetLastError see why.
    INTERNET_PORT port = ParsePort(portText ? portText : u"");
    if (port == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        log.Log(LOG_ERROR, __LINE__, u"InternetConnect failed, last error = %d", int(ERROR_INVALID_PARAMETER));
        return log.m_hr = IOError_Fail;
    }
    // For the HTTP service, InternetConnect only records the server; the network connection is
    // made when a request is sent.
    m_hConnect = InternetConnectW(m_hSession.load(), host, port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (!m_hConnect) {
        log.Log(LOG_ERROR, __LINE__, u"InternetConnect failed, last error = %d", int(GetLastError()));
        return log.m_hr = IOError_Fail;
    }
    if (!aggregator.NextStep(0)) return log.m_hr = IOError_Aborted;
    // Each successful open counts one session.
    ++this->m_lSessionCount;
    return log.m_hr = 0;
}

template <class T>
HRESULT CIOSecureT<T>::Close() {
    SECURE_LOG(u"QVIOStack::CIOSecureT::Close");
    EnterCriticalSection(&this->m_openLock);
    // The count never stays below zero. The handles are swapped out with exchange, so only one
    // caller can close each of them.
    if (--this->m_lSessionCount <= 0) {
        if (HINTERNET connect = m_hConnect.exchange(nullptr)) InternetCloseHandle(connect);
        if (HINTERNET session = m_hSession.exchange(nullptr)) InternetCloseHandle(session);
        this->m_lSessionCount = 0;
    }
    LeaveCriticalSection(&this->m_openLock);
    return log.m_hr = 0;
}

template <class T>
void CIOSecureT<T>::Cleanup() {
    EnterCriticalSection(&this->m_openLock);
    // Forcing 0 makes Close's decrement reach -1, which closes both handles and clamps the count
    // back to 0.
    this->m_lSessionCount = 0;
    Close();
    LeaveCriticalSection(&this->m_openLock);
}

template <class T>
HRESULT CIOSecureT<T>::Navigate(IHTTPNavigateParams* params, IHTTPClient* httpClient, QVUtils::IProgress* progress) {
    SECURE_LOG(u"QVIOStack::CIOSecureT::Navigate");
    // The body window, the root and the header handling need the concrete CHTTPClient; any other
    // client makes the call fail.
    CHTTPClient* client = dynamic_cast<CHTTPClient*>(httpClient);
    // The connection must be open, that is, it must hold a connect handle.
    if (!params || !client || !m_hConnect) return log.m_hr = IOError_Fail;
    CProgressAggregator aggregator(progress, 3);

    Exchange exchange;
    exchange.params = params;
    exchange.client = client;
    exchange.aggregator = &aggregator;
    exchange.cancelEvent = params->GetCancelEvent();

    // The request target is the one the client built its request (and a Digest answer) for.
    std::u16string verb;
    if (!params->GetHTTPMethodText(verb)) return log.m_hr = IOError_Fail;
    while (!verb.empty() && verb.back() == u' ') verb.pop_back();
    // The target is the client's root plus the URI; a null URI leaves the root alone.
    std::u16string target = std::u16string(client->GetRoot()) + (params->GetURI() ? params->GetURI() : u"");
    exchange.request = HttpOpenRequestW(m_hConnect.load(), verb.c_str(), target.c_str(), nullptr, nullptr, nullptr,
                                        kRequestFlags, 1);
    if (!exchange.request) {
        log.Log(LOG_ERROR, __LINE__, u"HttpOpenRequest failed, last error = %d", int(GetLastError()));
        return log.m_hr = IOError_Fail;
    }
    // `finish` closes the request at most once and skips it when a watchdog already closed it.
    auto finish = [&](HRESULT hr) {
        if (!exchange.requestClosed) InternetCloseHandle(exchange.request);
        exchange.requestClosed = true;
        // The failed send's error is what the caller finds, whatever the close did.
        if (hr != 0 && exchange.lastError != 0) SetLastError(exchange.lastError);
        return log.m_hr = hr;
    };
    if (!aggregator.NextStep(0)) return finish(IOError_Aborted);

    exchange.data = const_cast<void*>(params->GetData());
    // The data length is asked for only when there is data, so a request without a body sends zero
    // bytes.
    exchange.dataLength = exchange.data ? params->GetDataLength(nullptr) : 0;
    HRESULT hr = AddRequestHeaders(exchange.request, params);
    if (hr != 0) return finish(hr);

    hr = SendRequest(exchange);
    // Reporting comes before the result checks, so the callback sees the request bytes even when
    // the send then fails, provided anythingSent is set.
    ReportSent(exchange);
    // A cancel takes precedence over whatever the send returned.
    if (exchange.cancelled) return finish(Error_Cancelled);
    if (hr != 0) return finish(hr);
    if (!aggregator.NextStep(0)) return finish(IOError_Aborted);

    hr = ReadResponseHeader(exchange);
    if (hr != 0) return finish(hr);

    // A 401 is answered once: TriedAuthenticating stops a second round. The request is closed
    // first because the client re-enters Navigate with a new one.
    if (exchange.status == 401 && params->GetAuthScheme() != HTTPAuthScheme_None && !params->TriedAuthenticating()) {
        // The challenge is answered by the client, which builds the Authorization and comes back
        // here with a new request; credentials it may not send are never tried (SetHeaders).
        InternetCloseHandle(exchange.request);
        exchange.requestClosed = true;
        // The same aggregator carries the progress on. Any failure of the retry, except a cancel,
        // is flattened to IOError_Fail.
        HRESULT again = client->Navigate(params, &aggregator);
        if (again == Error_Cancelled) return log.m_hr = Error_Cancelled;
        return log.m_hr = again == 0 ? 0 : IOError_Fail;
    }

    hr = ReadBody(exchange);
    // A cancel seen during the body overrides the body's own result.
    if (exchange.cancelled) hr = Error_Cancelled;
    return finish(hr);
}

template <class T>
HRESULT CIOSecureT<T>::AddRequestHeaders(HINTERNET request, IHTTPNavigateParams* params) {
    SECURE_LOG(u"QVIOStack::CIOSecureT::AddRequestHeaders");
    std::vector<std::u16string> headers;
    if (params->GetData()) {
        // Content-Length is written in decimal from the params' data length; Content-Type is added
        // only when the type is non-empty.
        headers.push_back(u"Content-Length: " + plat::Format(u"%lu", params->GetDataLength(nullptr)) + u"\r\n");
        const WCHAR* type = params->GetDataType();
        if (type && *type) headers.push_back(u"Content-Type: " + std::u16string(type) + u"\r\n");
    }
    const WCHAR* extra = params->GetExtraHeaders();
    if (extra && *extra) {
        std::u16string text = extra;
        // The extra header block is made to end in CRLF, so "X-A: 1" becomes "X-A: 1\r\n".
        if (text.size() < 2 || text.compare(text.size() - 2, 2, u"\r\n") != 0) text += u"\r\n";
        headers.push_back(std::move(text));
    }
    for (const std::u16string& header : headers) {
        // The COALESCE flag merges a header with an existing one of the same name instead of
        // adding a second.
        if (!HttpAddRequestHeadersW(request, header.c_str(), DWORD(header.size()), HTTP_ADDREQ_FLAG_COALESCE)) {
            // A header that cannot be sent as given (a line break inside a value) is not dropped
            // silently: the request would go out without it.
            log.Log(LOG_ERROR, __LINE__, u"HttpAddRequestHeaders failed, last error = %d", int(GetLastError()));
            return log.m_hr = IOError_Fail;
        }
    }
    return log.m_hr = 0;
}

template <class T>
HRESULT CIOSecureT<T>::SendRequest(Exchange& exchange) {
    SECURE_LOG(u"QVIOStack::CIOSecureT::SendRequest");
    HRESULT result = IOError_Fail;
    bool keyJudged = false;
    // Attempts are bounded by kMaxSendAttempts, but a retry happens only after a certificate error
    // whose key was accepted and overridden once.
    for (int attempt = 0; attempt < kMaxSendAttempts; ++attempt) {
        // A fresh watchdog for each attempt bounds the send by the read timeout and the cancel
        // event; it may close the request handle itself.
        CIOSecureWatchdog watchdog(exchange.request, this->GetReadTimeout(), exchange.cancelEvent);
        DWORD error = watchdog.Start();
        BOOL sent = FALSE;
        bool timedOut = false;
        if (error == 0) {
            if (watchdog.BeginCall()) {
                sent = HttpSendRequestW(exchange.request, nullptr, 0, exchange.data, exchange.dataLength);
                error = sent ? 0 : GetLastError();
                watchdog.EndCall();
            }
            DWORD exitCode = watchdog.Stop();
            // The watchdog's exit code overrides the call's own result, so a timeout or cancel
            // reports as such even when HttpSendRequest returned.
            if (exitCode == CIOSecureWatchdog::kExitTimeout) {
                sent = FALSE;
                error = ERROR_TIMEOUT;
                timedOut = true;
            } else if (exitCode == CIOSecureWatchdog::kExitCancelled) {
                sent = FALSE;
                error = ERROR_INTERNET_OPERATION_CANCELLED;
                exchange.cancelled = true;
            }
            // Records whether the watchdog closed the handle, so `finish` does not close it again.
            exchange.requestClosed = watchdog.ClosedRequest();
        }
        if (sent) {
            exchange.sent = true;
            exchange.anythingSent = true;
            exchange.lastError = 0;
            // Sent without a certificate error: the trust store vouched for the certificate.
            if (!keyJudged) RecordTrustedKey(exchange.request);
            return log.m_hr = 0;
        }
        exchange.lastError = error;
        SetLastError(error);
        log.Log(LOG_ERROR, __LINE__, u"HttpSendRequest failed, last error = %d", int(error));
        result = IOError_Fail;
        // Nothing is written before the certificate has passed.
        exchange.anythingSent = !IsCertificateError(error) && error != ERROR_FUNCTION_NOT_CALLED;
        // The loop ends on a timeout, a cancel, a non-certificate error, or a certificate error
        // after the key was already judged. For example, INVALID_CA on attempt 0 with a matching
        // pin sets the ignore flags, and attempt 1 sends.
        if (timedOut || exchange.cancelled || !IsCertificateError(error) || keyJudged) break;
        keyJudged = true;
        if (!AcceptServerKey(exchange.request)) {
            // A refused key is reported as ERROR_INTERNET_INVALID_CA, whatever certificate error
            // came first.
            exchange.lastError = ERROR_INTERNET_INVALID_CA;
            SetLastError(ERROR_INTERNET_INVALID_CA);
            break;
        }
        // The attempt repeats only when the ignore flags could be set on the request.
        if (!IgnoreCertificateErrors(exchange.request)) break;
    }
    return log.m_hr = result;
}

template <class T>
bool CIOSecureT<T>::ServerKeyHash(HINTERNET request, std::u16string& hash) {
    SECURE_LOG(u"QVIOStack::CIOSecureT::ServerKeyHash");
    hash.clear();
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The option hands back a chain pointer; it is freed below once the leaf key is hashed.
    DWORD size = sizeof chain;
    if (!InternetQueryOptionW(request, INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT, &chain, &size) || !chain) {
        log.Log(LOG_ERROR, __LINE__, u"The server's certificate chain is not available, last error = %d",
                int(GetLastError()));
        return false;
    }
    HRESULT hashed = CDeviceKeyPins::HashLeafKey(chain, hash);
    // The chain is freed whether or not hashing succeeded.
    CertFreeCertificateChain(chain);
    if (FAILED(hashed)) {
        log.Log(LOG_ERROR, __LINE__, u"The server's public key could not be hashed (0x%08X)", DWORD(hashed));
        return false;
    }
    return true;
}

template <class T>
std::u16string CIOSecureT<T>::PinIdentity() {
    QVDeviceManager::INetworkDevice* device = this->Device();
    const WCHAR* host = this->GetAddress();
    const WCHAR* port = this->GetPort();
    // A missing device gives an empty serial. Check and RecordTrusted both use this identity, so a
    // pin and its later check match.
    return CDeviceKeyPins::Identity(device ? device->GetSerialNumber() : std::u16string(), host ? host : u"",
                                    port ? port : u"", this->GetAddressFamily() == AF_INET6);
}

template <class T>
bool CIOSecureT<T>::AcceptServerKey(HINTERNET request) {
    SECURE_LOG(u"QVIOStack::CIOSecureT::AcceptServerKey");
    std::u16string hash;
    if (!ServerKeyHash(request, hash)) return false;
    std::u16string identity = PinIdentity();
    LSTATUS storeError = 0;
    switch (CDeviceKeyPins::Check(identity, hash, storeError)) {
    // A key that matches its pin, or that was just pinned by the check, is accepted.
    case CDeviceKeyPins::Verdict::Matched:
        return true;
    case CDeviceKeyPins::Verdict::Pinned:
        log.Log(LOG_INFO, __LINE__, u"Pinned the public key of device %s: SHA-256 %s", identity.c_str(), hash.c_str());
        return true;
    case CDeviceKeyPins::Verdict::Unstored:
        // A key that cannot be pinned would be accepted again on every connection, whatever it is.
        log.Log(LOG_ERROR, __LINE__,
                u"The public key of device %s (SHA-256 %s) could be pinned neither under HKEY_LOCAL_MACHINE nor "
                u"under HKEY_CURRENT_USER\\%s (error %d); connection refused",
                identity.c_str(), hash.c_str(), CDeviceKeyPins::kKeyPath, int(storeError));
        return false;
    // A mismatch falls through to the refusal logged below.
    case CDeviceKeyPins::Verdict::Mismatched:
        break;
    }
    log.Log(LOG_ERROR, __LINE__,
            u"The public key of device %s (SHA-256 %s) is not its pinned key; connection refused. Delete the value "
            u"of the device under HKEY_LOCAL_MACHINE\\%s (or HKEY_CURRENT_USER) to trust a reset device again",
            identity.c_str(), hash.c_str(), CDeviceKeyPins::kKeyPath);
    return false;
}

template <class T>
void CIOSecureT<T>::RecordTrustedKey(HINTERNET request) {
    SECURE_LOG(u"QVIOStack::CIOSecureT::RecordTrustedKey");
    std::u16string hash;
    if (!ServerKeyHash(request, hash)) return;
    std::u16string identity = PinIdentity();
    LSTATUS storeError = 0;
    switch (CDeviceKeyPins::RecordTrusted(identity, hash, storeError)) {
    case CDeviceKeyPins::Record::Recorded:
        log.Log(LOG_INFO, __LINE__, u"Device %s was reached with a trusted certificate: SHA-256 %s", identity.c_str(),
                hash.c_str());
        break;
    case CDeviceKeyPins::Record::Unstored:
        log.Log(LOG_ERROR, __LINE__,
                u"Device %s was reached with a trusted certificate (SHA-256 %s), which could not be recorded "
                u"(error %d)",
                identity.c_str(), hash.c_str(), int(storeError));
        break;
    // A key that is already recorded needs no log line.
    case CDeviceKeyPins::Record::Kept:
        break;
    }
}

template <class T>
bool CIOSecureT<T>::IgnoreCertificateErrors(HINTERNET request) {
    SECURE_LOG(u"QVIOStack::CIOSecureT::IgnoreCertificateErrors");
    DWORD flags = 0;
    DWORD size = sizeof flags;
    if (!InternetQueryOptionW(request, INTERNET_OPTION_SECURITY_FLAGS, &flags, &size)) {
        log.Log(LOG_ERROR, __LINE__, u"InternetQueryOption failed, last error = %d", int(GetLastError()));
        return false;
    }
    // The key was judged above; the certificate around it (issuer, dates, names) no longer counts.
    flags |= SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
             SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_REVOCATION;
    // The flags are set on this request handle only, so they apply to the retried send of this
    // exchange.
    if (!InternetSetOptionW(request, INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof flags)) {
        log.Log(LOG_ERROR, __LINE__, u"InternetSetOption failed, last error = %d", int(GetLastError()));
        return false;
    }
    return true;
}

template <class T>
void CIOSecureT<T>::ReportSent(Exchange& exchange) {
    SendStatusCallback callback = exchange.params->GetSendStatusCallback();
    // Nothing is reported without a callback, or when no request byte may have left.
    if (!callback || !exchange.anythingSent) return;
    void* param = exchange.params->GetSendStatusParam();
    // The request bytes the client built go first, then any body data as a second call.
    const std::string text = exchange.client->GetRequestBytes();
    callback(reinterpret_cast<const BYTE*>(text.c_str()), ULONG(text.size()), param);
    if (exchange.dataLength > 0) callback(static_cast<const BYTE*>(exchange.data), exchange.dataLength, param);
}

template <class T>
HRESULT CIOSecureT<T>::ReadResponseHeader(Exchange& exchange) {
    SECURE_LOG(u"QVIOStack::CIOSecureT::ReadResponseHeader");
    DWORD size = 0;
    // This first call, with no buffer, only asks for the size; one extra byte leaves room for the
    // terminator.
    HttpQueryInfoA(exchange.request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr);
    std::vector<char> raw(size_t(size) + 1, '\0');
    DWORD length = size;
    // A zero size counts as failure as well.
    if (size == 0 || !HttpQueryInfoA(exchange.request, HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &length, nullptr)) {
        log.Log(LOG_ERROR, __LINE__, u"HttpQueryInfo failed, last error = %d", int(GetLastError()));
        return log.m_hr = IOError_Fail;
    }
    // The terminator goes at the returned length, clamped inside the buffer.
    raw[std::min<size_t>(length, raw.size() - 1)] = '\0';
    exchange.client->SetHeaders(raw.data());
    ReadStatusCallback readStatus = exchange.params->GetReadStatusCallback();
    // The parsed header bytes go to the read-status callback before the status is read.
    if (readStatus && exchange.client->GetHeaderLength() > 0)
        readStatus(reinterpret_cast<const BYTE*>(exchange.client->GetHeader()), exchange.client->GetHeaderLength(),
                   exchange.params->GetReadStatusParam());

    WCHAR statusText[16] = {};
    // The size is in bytes and leaves the last WCHAR for the terminator: 30 bytes, so 15
    // characters.
    DWORD statusSize = sizeof statusText - sizeof(WCHAR);
    if (!HttpQueryInfoW(exchange.request, HTTP_QUERY_STATUS_CODE, statusText, &statusSize, nullptr)) {
        log.Log(LOG_ERROR, __LINE__, u"HttpQueryInfo failed, last error = %d", int(GetLastError()));
        return log.m_hr = IOError_Fail;
    }
    LONG status = 0;
    // Leading digits are parsed, and parsing stops once the value reaches 1000: "200" gives 200,
    // and text not starting with a digit gives 0.
    for (const WCHAR* c = statusText; *c >= u'0' && *c <= u'9' && status < 1000; ++c)
        status = status * 10 + (*c - u'0');
    log.Log(LOG_INFO, __LINE__, u"HTTP Response code =  %d", int(status));
    exchange.client->SetStatusCode(status);
    exchange.status = status;
    return log.m_hr = 0;
}

template <class T>
HRESULT CIOSecureT<T>::ReadBody(Exchange& exchange) {
    SECURE_LOG(u"QVIOStack::CIOSecureT::ReadBody");
    CHTTPClient* client = exchange.client;
    LONG method = exchange.params->GetHTTPRequestMethod();
    // HEAD, 204 and 304 responses carry no body, so there is nothing to stream.
    if (method == HTTPRequestMethod_HEAD || exchange.status == 204 || exchange.status == 304) return log.m_hr = 0;

    const WCHAR* encoding = client->GetHeaderEntry(u"Transfer-Encoding");
    bool chunked = encoding && CHTTPResponseParser::EqualsIgnoringCase(encoding, u"chunked");
    ULONG announced = client->GetContentLength();
    // The length is known only for a non-chunked response that names Content-Length; otherwise 0
    // is announced.
    bool lengthKnown = !chunked && client->GetHeaderEntry(u"Content-Length") != nullptr;
    HRESULT hr = client->BeginBody(exchange.status, lengthKnown ? announced : 0, lengthKnown);
    if (hr != 0) {
        // EndBody is called on this failure path and after the loop below.
        client->EndBody();
        return log.m_hr = hr;
    }

    // A body that stalls fails after the read timeout instead of blocking for ever.
    DWORD timeout = this->GetReadTimeout();
    // The result of setting the receive timeout is ignored.
    InternetSetOptionW(exchange.request, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);

    // A cancel while WinINet blocks closes the request (the buffered transaction relies on it).
    CIOSecureWatchdog watchdog(exchange.request, INFINITE, exchange.cancelEvent);
    // With no cancel event the watchdog is never started; its INFINITE timeout means it only ever
    // watches for a cancel.
    if (exchange.cancelEvent) {
        DWORD started = watchdog.Start();
        if (started != 0) {
            log.Log(LOG_ERROR, __LINE__, u"The body watchdog could not be started, error = %d", int(started));
            client->EndBody();
            return log.m_hr = IOError_Fail;
        }
    }
    ReadStatusCallback readStatus = exchange.params->GetReadStatusCallback();
    void* readStatusParam = exchange.params->GetReadStatusParam();
    for (;;) {
        BYTE* at = nullptr;
        ULONG room = 0;
        // A failure to get room in the client's body buffer ends the loop with that result.
        hr = client->GetBodyWindow(at, room);
        if (hr != 0) break;
        // What has arrived, without waiting; only when nothing has, wait for more or the end.
        INTERNET_BUFFERSA buffers = {};
        buffers.dwStructSize = sizeof buffers;
        buffers.lpvBuffer = at;
        buffers.dwBufferLength = room;
        if (!watchdog.BeginCall()) break;
        // IRF_NO_WAIT returns only what is already buffered, so zero bytes means nothing has
        // arrived yet, not the end.
        BOOL read = InternetReadFileExA(exchange.request, &buffers, IRF_NO_WAIT, 0);
        DWORD error = read ? 0 : GetLastError();
        watchdog.EndCall();
        // A fired watchdog ends the loop; after Stop it is turned into Error_Cancelled.
        if (watchdog.Fired()) break;
        if (!read) {
            log.Log(LOG_ERROR, __LINE__, u"InternetReadFileExA failed, error = %d", int(error));
            exchange.lastError = error;
            hr = IOError_Fail;
            break;
        }
        ULONG got = buffers.dwBufferLength;
        if (got == 0) {
            DWORD available = 0;
            if (!watchdog.BeginCall()) break;
            // This call blocks until more data or the end arrives. A zero count is the end of the
            // body; otherwise the loop reads again.
            BOOL asked = InternetQueryDataAvailable(exchange.request, &available, 0, 0);
            error = asked ? 0 : GetLastError();
            watchdog.EndCall();
            if (watchdog.Fired()) break;
            if (!asked) {
                log.Log(LOG_ERROR, __LINE__, u"InternetQueryDataAvailable failed, error = %d", int(error));
                exchange.lastError = error;
                hr = IOError_Fail;
                break;
            }
            if (available == 0) break;  // the end of the body
            continue;
        }
        // A count larger than the room given is refused before the client commits it.
        if (got > room) {
            hr = IOError_Fail;  // a read that claims more than it was given room for
            break;
        }
        // The callback sees each chunk before the client commits it.
        if (readStatus) readStatus(at, got, readStatusParam);
        hr = client->CommitBody(got);
        if (hr != 0) break;
        // A progress report that answers false aborts the body.
        if (!exchange.aggregator->ReportMessage(0)) {
            hr = IOError_Aborted;
            break;
        }
    }
    // The watchdog is stopped before it is asked whether it fired, so the answer can no longer
    // change.
    watchdog.Stop();
    if (watchdog.Fired()) {
        exchange.cancelled = true;
        hr = Error_Cancelled;
    }
    if (watchdog.ClosedRequest()) exchange.requestClosed = true;
    client->EndBody();
    return log.m_hr = hr;
}

// The template's definitions live in this file, so CIOSecureT<CIONetwork> is the one instantiation
// other files can use.
template class CIOSecureT<CIONetwork>;

}  // namespace QVIOStack

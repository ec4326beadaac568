// The HTTP client's sessions, exchanges and the request side: request text, sending, draining.
#include "iostack/HTTPClient.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/TickCountHelper.h"
#include "iostack/CancelEventProgress.h"
#include "iostack/HTTPAuthentication.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/HTTPResponseParser.h"
#include "iostack/IOErrors.h"
#include "iostack/IOStackLog.h"
#include "platform/format.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVUtils::CProgressAggregator;

namespace QVIOStack {
namespace {

QVLogging::CLogSourceFile s_sourceFile(u"HTTPClient");

#define HTTPCLIENT_LOG(name) CLogFunction log(HTTPClientLogModule(), &s_sourceFile, name, __LINE__)

// Drops an "Authorization" line (any letter case) from the parameters' extra headers.
void RemoveAuthorizationHeader(IHTTPNavigateParams* params) {
    std::u16string text = params->GetExtraHeaders();
    std::u16string kept;
    bool removed = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(u"\r\n", start);
        if (end == std::u16string::npos) end = text.size();
        std::u16string line = text.substr(start, end - start);
        std::u16string name = line.substr(0, line.find(u':'));
        for (WCHAR& c : name)
            if (c >= u'A' && c <= u'Z') c = WCHAR(c - u'A' + u'a');
        if (name == u"authorization") removed = true;
        else kept += line + u"\r\n";
        start = end + 2;
    }
    if (!removed) return;
    params->SetExtraHeaders(u"");  // setting a text adds to the headers; an empty one clears them
    params->SetExtraHeaders(kept.c_str());
}

// A failed exchange of a connection that performs HTTP: a cancel (the read-content callback's
// false, the cancel event, a stop answer) stays a cancel, and the body contract's own failures stay
// what the byte path gives; everything else is Error_Fail.
HRESULT MapConnectionNavigateResult(HRESULT navigated) {
    switch (DWORD(navigated)) {
    case DWORD(CHTTPClient::kDiscardLimitReached): return 0;
    case DWORD(Error_Cancelled):
    case DWORD(IOError_Aborted): return Error_Cancelled;
    case DWORD(Error_BufferFull):
    case DWORD(Error_OutOfMemory): return navigated;
    default: return Error_Fail;
    }
}

}  // namespace

CHTTPClient::CHTTPClient(IDeviceConnection* connection) : m_connection(connection) {
    if (m_connection) m_connection->AddRef();
    InitializeCriticalSection(&m_lock);
    ResetRequest();
}

CHTTPClient::~CHTTPClient() {
    if (m_connection) m_connection->Dispose();
    DeleteCriticalSection(&m_lock);
}

HRESULT CHTTPClient::Initialize(IDeviceConnection* connection) {
    HTTPCLIENT_LOG(u"QVIOStack::CHTTPClient::Initialize");
    if (!connection) return log.m_hr = Error_InvalidArg;
    // The new reference first: the connection given may be the one held, with no other holder.
    connection->AddRef();
    if (m_connection) {
        CloseSession();
        m_connection->Dispose();
    }
    m_connection = connection;
    return 0;
}

void CHTTPClient::SetRoot(const WCHAR* root) { m_root = root ? root : u""; }

void CHTTPClient::ResetRequest() {
    m_request.clear();
    m_headers.clear();
    m_reason.clear();
    m_rawHeader.clear();
    m_params = nullptr;
    m_content.clear();
    m_content.shrink_to_fit();
    m_contentLength = 0;
    m_status = 0;
}

HRESULT CHTTPClient::OpenSession(QVUtils::IProgress* progress, ULONG retryMs) {
    HTTPCLIENT_LOG(u"QVIOStack::CHTTPClient::OpenSession");
    if (!m_connection) return log.m_hr = Error_InvalidArg;
    // The busy retries end at a deadline that survives the wrap of the tick count.
    QVUtils::CTickCountHelper deadline(retryMs);
    for (;;) {
        HRESULT hr = m_connection->Open(progress);
        if (hr != 0)
            log.Log(LOG_ERROR, __LINE__, u"%s m_pIDeviceConnection->Open returned 0x%08X",
                    u"CHTTPClient::OpenSession", DWORD(hr));
        switch (DWORD(hr)) {
        case 0: return log.m_hr = 0;
        case DWORD(IOError_DeviceNotFound): return log.m_hr = Error_DeviceNotFound;
        case DWORD(IOError_Aborted): return log.m_hr = Error_Cancelled;
        case DWORD(Error_DeviceNotInstalled): return log.m_hr = Error_DeviceNotInstalled;
        case DWORD(IOError_ChannelBusy):
            if (retryMs == 0) return log.m_hr = Error_DeviceBusy;
            Sleep(200);
            if (progress && !progress->ReportMessage(0)) return log.m_hr = Error_Cancelled;
            if (deadline.IsExpired()) return log.m_hr = Error_DeviceBusy;
            break;
        default: return log.m_hr = Error_OpenFailed;
        }
    }
}

HRESULT CHTTPClient::CloseSession() {
    HTTPCLIENT_LOG(u"QVIOStack::CHTTPClient::CloseSession");
    if (!m_connection) return log.m_hr = Error_InvalidArg;
    return log.m_hr = m_connection->Close() != 0 ? Error_CloseFailed : S_OK;
}

HRESULT CHTTPClient::Navigate(const WCHAR* uri, LONG method, QVUtils::IProgress* progress) {
    HTTPCLIENT_LOG(u"QVIOStack::CHTTPClient::Navigate");
    if (!uri || !*uri) return log.m_hr = Error_InvalidArg;
    CHTTPNavigateParams params;
    params.SetHTTPRequestMethod(method);
    params.SetURI(uri);
    return log.m_hr = Navigate(&params, progress);
}

HRESULT CHTTPClient::Navigate(IHTTPNavigateParams* params, QVUtils::IProgress* progress) {
    HTTPCLIENT_LOG(u"QVIOStack::CHTTPClient::Navigate");
    EnterCriticalSection(&m_lock);
    if (++m_navigateDepth == 1) m_timedOut = false;
    HRESULT hr;
    try {
        hr = NavigateLocked(params, progress);
    } catch (const std::bad_alloc&) {
        hr = Error_OutOfMemory;
    } catch (...) {
        hr = Error_Fail;
    }
    // The parameters are the caller's: none of them is reached once the exchange has returned.
    if (--m_navigateDepth == 0) {
        m_params = nullptr;
        // A body read until the device falls silent ends by a timeout and succeeds.
        m_endedByTimeBound = m_timedOut && FAILED(hr) && hr != Error_Cancelled;
    }
    LeaveCriticalSection(&m_lock);
    return log.m_hr = hr;
}

HRESULT CHTTPClient::NavigateLocked(IHTTPNavigateParams* params, QVUtils::IProgress* progress) {
    // The parameters' cancel event ends the exchange at its next report, as a stop answer would.
    HANDLE cancelEvent = params ? params->GetCancelEvent() : nullptr;
    CCancelEventProgress cancellable(progress, cancelEvent);
    CProgressAggregator aggregator(cancelEvent ? &cancellable : progress, 6);
    if (!params || !m_connection) return Error_InvalidArg;
    ResetRequest();
    m_params = params;
    if (!m_userName.empty()) {
        params->SetUserName(m_userName.c_str());
        params->SetPassword(m_password.c_str());
    }
    aggregator.ReportMessage(0);
    HRESULT hr = BuildRequest();
    if (!aggregator.NextStep(3)) hr = Error_Cancelled;
    if (FAILED(hr)) return hr;
    hr = OpenSession(&aggregator, 0);
    if (FAILED(hr)) return hr;
    // A followed redirection closes this session itself (HandleRedirection).
    m_sessionClosed = false;
    if (!aggregator.NextStep(10)) {
        hr = Error_Cancelled;
    } else {
        try {
            if (m_connection->PerformsHTTP()) {
                HRESULT navigated = m_connection->Navigate(params, this, &aggregator);
                if (navigated == kDiscardLimitReached) {
                    // The response stands; what is left of its dropped body stays with the channel.
                    DropChannel(u"dropped body exceeds the content cap");
                } else if (navigated != 0) {
                    CLogFunction log(HTTPClientLogModule(), &s_sourceFile, u"QVIOStack::CHTTPClient::Navigate",
                                     __LINE__);
                    log.Log(LOG_ERROR, __LINE__, u"%s Error_Fail Navigate returned 0x%08X",
                            u"CHTTPClient::Navigate", DWORD(navigated));
                    hr = MapConnectionNavigateResult(navigated);
                }
            } else {
                hr = RunByteExchange(aggregator);
            }
        } catch (...) {
            if (!m_sessionClosed && CloseSession() != 0) {
                CLogFunction log(HTTPClientLogModule(), &s_sourceFile, u"QVIOStack::CHTTPClient::Navigate", __LINE__);
                log.Log(LOG_ERROR, __LINE__, u"CHTTPClient::Navigate: CloseSession from exception handler failed.");
            }
            m_sessionClosed = false;
            throw;
        }
    }
    HRESULT closed = m_sessionClosed ? S_OK : CloseSession();
    m_sessionClosed = false;
    return FAILED(hr) ? hr : closed != 0 ? closed : hr;
}

HRESULT CHTTPClient::RunByteExchange(CProgressAggregator& aggregator) {
    IHTTPNavigateParams* params = m_params;
    // A stop asked here still lets the drain run; the send then meets it and writes nothing.
    aggregator.NextStep(10);
    HRESULT hr = 0;
    // One exchange at a time on the connection: its read lock is held from the drain to the end of
    // the response, so that no other client sharing the connection (the buffered transaction's)
    // drains or reads this exchange's answer, nor this one another's.
    m_connection->LockRead();
    // After a response read to its delimited end nothing can be stale: the request goes at once.
    if (!(params->GetFlags() & HTTPNavigateFlag_NoDrain) && !m_connection->IsResponseDelimited()) {
        bool overflowed = EmptyDeviceRespone();
        if (overflowed) {
            // Stale bytes without end: none of them may be read as this exchange's response.
            DropChannel(u"stale bytes beyond the drain's bounds");
            hr = OpenSession(&aggregator, 0);
            if (FAILED(hr)) {
                m_connection->UnlockRead();
                return hr;
            }
        }
    }
    // From the first request byte until the response has been read to its end, the channel may
    // hold bytes of this exchange.
    m_connection->SetResponseDelimited(false);
    m_connection->LockWrite();
    hr = SendRequest(&aggregator);
    m_connection->UnlockWrite();
    if (FAILED(hr)) {
        // A request cut short leaves the device waiting for the rest of it.
        DropChannel(u"the request was not sent whole");
        m_connection->UnlockRead();
        return hr;
    }
    if (!aggregator.NextStep(11) && SUCCEEDED(hr)) hr = Error_Cancelled;
    if (FAILED(hr)) {
        m_connection->UnlockRead();
        return hr;
    }
    hr = ReadResponse(&aggregator);
    if (m_dropChannel) DropChannel(u"the response cannot be delimited on the channel");
    else if (hr == 0 && m_responseDelimited) m_connection->SetResponseDelimited(true);
    m_dropChannel = false;
    m_connection->UnlockRead();
    if (!aggregator.NextStep(0) && SUCCEEDED(hr)) hr = Error_Cancelled;
    if (m_status == 401 && params->GetAuthScheme() != HTTPAuthScheme_None && !params->TriedAuthenticating()) {
        hr = NavigateLocked(params, &aggregator);
    } else if (SUCCEEDED(hr)) {
        hr = HandleRedirection(&aggregator);
        aggregator.NextStep(0);
    }
    return hr;
}

HRESULT CHTTPClient::BuildRequest() {
    HTTPCLIENT_LOG(u"QVIOStack::CHTTPClient::BuildRequest");
    std::u16string method;
    if (!m_params->GetHTTPMethodText(method)) return log.m_hr = Error_InvalidArg;
    const WCHAR* uri = m_params->GetURI();
    if (!uri || !*uri) return log.m_hr = Error_InvalidArg;
    std::u16string target = m_root + uri;
    std::u16string request = method + target + u" HTTP/1.1\r\n";

    std::u16string host;
    const WCHAR* address = m_connection->GetAddress();
    if (address && *address) {
        host = address;
        std::u16string literal = host.substr(0, host.find(u'%'));
        if (QVUtils::CStringUtils::IsIPv6Address(literal)) host = u"[" + literal + u"]";
        const WCHAR* port = m_connection->GetPort();
        if (port && *port) host += std::u16string(u":") + port;
    }
    m_params->AddExtraHeader(u"HOST", host);
    HRESULT hr = AddAuthorizationHeader(target);
    if (FAILED(hr)) return log.m_hr = hr;
    if (m_params->GetData()) {
        bool lengthUnknown = false;
        ULONG length = m_params->GetDataLength(&lengthUnknown);
        if (!lengthUnknown) request += plat::Format(u"Content-Length: %d\r\n", LONG(length));
        request += u"Content-Type: ";
        if (const WCHAR* type = m_params->GetDataType()) request += type;
        request += u"\r\n";
    }
    request += m_params->GetExtraHeaders();
    request += u"\r\n";
    // A character the wire's code page does not have would go out as "?" and could name another
    // target: such a request is refused.
    BOOL usedDefault = FALSE;
    if (WideCharToMultiByte(1252, 0, request.c_str(), int(request.size()), nullptr, 0, nullptr, &usedDefault) <= 0 ||
        usedDefault) {
        log.Log(LOG_ERROR, __LINE__, u"%s Error_InvalidArg the request has characters outside code page 1252",
                u"CHTTPClient::BuildRequest");
        return log.m_hr = Error_InvalidArg;
    }
    m_request = std::move(request);
    return 0;
}

HRESULT CHTTPClient::AddAuthorizationHeader(const std::u16string& requestTarget) {
    if (!m_credentialsAllowed) {
        // A redirection led away from the origin the credentials were given for: none of them
        // (nor a header left from an earlier exchange) goes there, and no challenge is answered.
        RemoveAuthorizationHeader(m_params);
        m_params->SetTriedAuthenticating(true);
        return 0;
    }
    std::u16string value;
    HRESULT hr = CHTTPAuthentication::BuildAuthorization(m_params, requestTarget, value);
    if (FAILED(hr)) return hr;
    if (hr == S_OK) {
        m_params->AddExtraHeader(u"Authorization", value);
        // Marked so that a second 401 ends the exchange instead of repeating it.
        m_params->SetTriedAuthenticating(true);
    }
    return 0;
}

void CHTTPClient::SetupAuthentication() {
    if (!m_params) return;
    if (!m_credentialsAllowed) {
        m_params->SetTriedAuthenticating(true);
        return;
    }
    // Every challenge offered, from the header as received: the map keeps one value per name.
    CHTTPAuthentication::ReadChallenges(m_rawHeader, m_params);
}

bool CHTTPClient::GetRedirections(std::list<std::u16string>& out) {
    if (m_redirections.empty()) return false;
    out.assign(m_redirections.begin(), m_redirections.end());
    return true;
}

std::string CHTTPClient::GetRequestBytes() const {
    if (m_request.empty()) return std::string();
    int bytes = WideCharToMultiByte(1252, 0, m_request.c_str(), int(m_request.size()), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string text(size_t(bytes), '\0');
    WideCharToMultiByte(1252, 0, m_request.c_str(), int(m_request.size()), text.data(), bytes, nullptr, nullptr);
    return text;
}

HRESULT CHTTPClient::SendRequest(QVUtils::IProgress* progress) {
    HTTPCLIENT_LOG(u"QVIOStack::CHTTPClient::SendRequest");
    const std::string text = GetRequestBytes();
    ULONG requestBytes = ULONG(text.size());
    const BYTE* data = static_cast<const BYTE*>(m_params->GetData());
    ULONG dataLength = data ? m_params->GetDataLength(nullptr) : 0;
    CProgressAggregator aggregator(progress, requestBytes + dataLength > 0 ? requestBytes + dataLength : 1);
    aggregator.Nest(true);
    if (!aggregator.ReportMessage(10)) return log.m_hr = Error_Cancelled;
    HRESULT hr = 0;
    auto sendAll = [&](const BYTE* bytesToSend, ULONG count) {
        ULONG sent = 0;
        while (sent < count && hr == 0) {
            ULONG written = 0;
            hr = SendData(bytesToSend + sent, count - sent, written, &aggregator);
            if (hr != 0) break;
            sent += written;
            if (!aggregator.ReportMessage(0)) hr = Error_Cancelled;
        }
    };
    // The head and the body (its start, when it is large) go out in one write: a body written
    // after a short head waits on our side for the device's acknowledgement of the head, and a
    // device that waits for the body before it answers delays that acknowledgement. What is left
    // of a large body follows from the caller's memory, so that no request is copied whole.
    const ULONG joined = data && dataLength != 0 && requestBytes < kSendCoalesceBytes
                             ? std::min<ULONG>(dataLength, kSendCoalesceBytes - requestBytes)
                             : 0;
    std::string first = text;
    if (joined != 0) first.append(reinterpret_cast<const char*>(data), joined);
    sendAll(reinterpret_cast<const BYTE*>(first.data()), ULONG(first.size()));
    if (hr == 0 && data && dataLength > joined) sendAll(data + joined, dataLength - joined);
    return log.m_hr = hr;
}

HRESULT CHTTPClient::SendData(const BYTE* data, ULONG length, ULONG& written, QVUtils::IProgress* progress) {
    HTTPCLIENT_LOG(u"QVIOStack::CHTTPClient::SendData");
    CProgressAggregator aggregator(progress, 1);
    written = 0;
    HRESULT hr = m_connection->Write(data, length, &written, &aggregator);
    if (hr != 0)
        log.Log(LOG_ERROR, __LINE__, u"%s m_pIDeviceConnection->Write returned 0x%08X", u"CHTTPClient::SendData",
                DWORD(hr));
    if (SendStatusCallback callback = m_params->GetSendStatusCallback())
        callback(data, written, m_params->GetSendStatusParam());
    bool go = aggregator.ReportMessage(10);
    if (hr == IOError_Aborted) return log.m_hr = Error_Cancelled;  // stopped, whatever the progress says now
    if (hr == IOError_Fail) return log.m_hr = Error_IO_Write_Fail;
    if (hr == IOError_Timeout || (hr == 0 && written == 0)) {
        m_timedOut = true;
        return log.m_hr = Error_Timeout;
    }
    // Any other failure that moved no byte would be asked again for ever.
    if (FAILED(hr) && written == 0) return log.m_hr = Error_IO_Write_Fail;
    return log.m_hr = go ? S_OK : Error_Cancelled;
}

namespace {
std::atomic<ULONGLONG> s_drains{0};
std::atomic<ULONGLONG> s_drainMs{0};
}  // namespace

CHTTPClient::DrainStatistics CHTTPClient::Drains() { return DrainStatistics{s_drains.load(), s_drainMs.load()}; }

bool CHTTPClient::EmptyDeviceRespone() {
    HTTPCLIENT_LOG(u"QVIOStack::CHTTPClient::EmptyDeviceRespone");
    const ULONGLONG started = GetTickCount64();
    ULONG saved = m_connection->GetReadTimeout();
    // Bounded like a body the client drops: at most its content cap, and at most the connection's
    // read timeout in all; a peer still sending past either is dropped, not parsed.
    QVUtils::CTickCountHelper deadline(saved);
    m_connection->SetReadTimeout(100);
    std::vector<BYTE> scratch(kReceiveBufferSize);
    ULONGLONG drained = 0;
    bool overflowed = false;
    ULONG read = 0;
    while (m_connection->Read(scratch.data(), ULONG(scratch.size()), &read, nullptr) == 0 && read > 0) {
        drained += read;
        read = 0;
        if (drained >= kMaxOwnContent || deadline.IsExpired()) {
            log.Log(LOG_ERROR, __LINE__, u"%s stale bytes still arriving after %I64u bytes",
                    u"CHTTPClient::EmptyDeviceRespone", drained);
            overflowed = true;
            break;
        }
    }
    m_connection->SetReadTimeout(saved);
    ++s_drains;
    s_drainMs += GetTickCount64() - started;
    return overflowed;
}

void CHTTPClient::DropChannel(const char16_t* why) {
    HTTPCLIENT_LOG(u"QVIOStack::CHTTPClient::DropChannel");
    log.Log(QVLogging::LOG_INFO, __LINE__, u"%s dropping the channel: %s", u"CHTTPClient::DropChannel", why);
    m_connection->LockWrite();
    m_connection->DropChannel();
    m_connection->SetResponseDelimited(false);
    m_connection->UnlockWrite();
}

const BYTE* CHTTPClient::GetContent() { return m_contentLength != 0 ? m_content.data() : nullptr; }

ULONG CHTTPClient::GetContentLength() {
    const std::u16string* value = CHTTPResponseParser::FindHeader(m_headers, u"Content-Length");
    ULONG length = 0;
    // No entry, or one that is not a length.
    if (!value || !CHTTPResponseParser::ParseContentLength(*value, length)) return 0xFFFFFFFFu;
    return length;
}

const WCHAR* CHTTPClient::GetContentType() { return GetHeaderEntry(u"Content-Type"); }

const WCHAR* CHTTPClient::GetHeaderEntry(const WCHAR* name) {
    if (!name) return nullptr;
    const std::u16string* value = CHTTPResponseParser::FindHeader(m_headers, name);
    return value ? value->c_str() : nullptr;
}

void CHTTPClient::GetHeaders(HTTPHeaderMap& out) {
    if (&out != &m_headers) out = m_headers;
}

void CHTTPClient::SetContent(const BYTE* data, ULONG length) {
    m_content.clear();
    m_content.shrink_to_fit();
    m_contentLength = 0;
    if (!data) return;
    m_content.assign(data, data + length);
    m_contentLength = length;
    CHTTPResponseParser::SetHeader(m_headers, u"Content-Length", plat::Format(u"%lu", length));
}

void CHTTPClient::SetHeaders(const char* rawHeader) {
    HTTPCLIENT_LOG(u"QVIOStack::CHTTPClient::SetHeaders");
    m_headers.clear();
    m_rawHeader.clear();
    if (!rawHeader) return;
    m_rawHeader = rawHeader;
    LONG status = m_status;
    if (FAILED(CHTTPResponseParser::ParseResponseHeader(m_rawHeader.data(), ULONG(m_rawHeader.size()), status,
                                                        m_reason, m_headers))) {
        log.Log(LOG_ERROR, __LINE__, u"Failure parsing response headers");
        return;
    }
    m_status = status;
    SetupAuthentication();
}

}  // namespace QVIOStack

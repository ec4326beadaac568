/*
 * Sends typed documents to the device with PUT or POST. Each public method checks its arguments
 * and hands off to SendDocument, which serialises the document once and passes the text to
 * SendPayload, resending the same bytes after a 503 answer until another answer comes or the retry
 * window ends. SendPayload builds the navigate parameters and runs the exchange on the client held
 * since Initialize. It turns a status outside 200–206 into an HTTP-facility HRESULT and copies the
 * answer's ETag and Location back to the caller. Initialize must come first; without a client
 * every send gives E_UNEXPECTED.
 */
#include "devicemodel/sender/XmlDocumentSender.h"

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/utils/TickCountHelper.h"
#include "foundation/winapi/KernelApi.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/IOErrors.h"

#include <new>

namespace QVDeviceModel {

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVLogging::LOG_INFO;

// Declares a local named log in the calling method; each method returns through log.m_hr so that
// its result is recorded with the entry.
#define SENDER_LOG(name) \
    CLogFunction log(BrixCommonLogModule(), LogSourceFile(LogSource::XmlDocumentSender), name, __LINE__)

namespace {

constexpr LONG kStatusServiceUnavailable = 503;
// Characters an extra-header line may have (its 260-byte buffer holds 129 and the terminator).
constexpr size_t kHeaderLineChars = 129;

// An HTTP status is carried as 0x80190000 plus the status code, so 503 compares equal to
// 0x801901F7; this matches the encoding SendPayload produces.
bool IsHttpStatus(HRESULT hr, LONG status) {
    return static_cast<DWORD>(hr) == 0x80190000u + static_cast<DWORD>(status);
}

}  // namespace

CXmlDocumentSender::CXmlDocumentSender() { SENDER_LOG(u"QVDeviceModel::CXmlDocumentSender::CXmlDocumentSender"); }

// Only a client handed to Initialize is disposed; a sender that was never initialised holds none.
CXmlDocumentSender::~CXmlDocumentSender() {
    SENDER_LOG(u"QVDeviceModel::CXmlDocumentSender::~CXmlDocumentSender");
    if (m_pIHTTPClient) m_pIHTTPClient->Dispose();
}

HRESULT CXmlDocumentSender::Initialize(QVIOStack::IHTTPClient* client) {
    SENDER_LOG(u"QVDeviceModel::CXmlDocumentSender::Initialize");
    if (!client) return log.m_hr = E_INVALIDARG;
    // The new client is referenced before the old one is disposed, so passing the same client a
    // second time never leaves it without a reference in between.
    client->AddRef();
    if (m_pIHTTPClient) m_pIHTTPClient->Dispose();
    m_pIHTTPClient = client;
    return log.m_hr = S_OK;
}

HRESULT CXmlDocumentSender::PutDocument(IXmlDocument* document, const std::u16string& uri, bool drain,
                                        std::u16string& etag, std::u16string& location,
                                        QVIOStack::HTTPHeaderMap& headers, QVUtils::IProgress* progress) {
    SENDER_LOG(u"QVDeviceModel::CXmlDocumentSender::PutDocument");
    if (!document) return log.m_hr = E_INVALIDARG;
    return log.m_hr = SendDocument(QVIOStack::HTTPRequestMethod_PUT, document, uri, drain, etag, location, headers,
                                   progress);
}

// Same as the overload above with drain set to true.
HRESULT CXmlDocumentSender::PutDocument(IXmlDocument* document, const std::u16string& uri, std::u16string& etag,
                                        std::u16string& location, QVIOStack::HTTPHeaderMap& headers,
                                        QVUtils::IProgress* progress) {
    SENDER_LOG(u"QVDeviceModel::CXmlDocumentSender::PutDocument");
    if (!document) return log.m_hr = E_INVALIDARG;
    return log.m_hr = SendDocument(QVIOStack::HTTPRequestMethod_PUT, document, uri, true, etag, location, headers,
                                   progress);
}

HRESULT CXmlDocumentSender::PostDocument(const std::u16string& uri, std::u16string& etag, std::u16string& location,
                                         QVIOStack::HTTPHeaderMap& headers, QVUtils::IProgress* progress) {
    SENDER_LOG(u"QVDeviceModel::CXmlDocumentSender::PostDocument");
    // With a null document no text is serialised, so SendPayload sets no body and no content type.
    return log.m_hr = SendDocument(QVIOStack::HTTPRequestMethod_POST, nullptr, uri, true, etag, location, headers,
                                   progress);
}

HRESULT CXmlDocumentSender::PostDocument(IXmlDocument* document, const std::u16string& uri, std::u16string& etag,
                                         std::u16string& location, QVIOStack::HTTPHeaderMap& headers,
                                         QVUtils::IProgress* progress) {
    SENDER_LOG(u"QVDeviceModel::CXmlDocumentSender::PostDocument");
    if (!document) return log.m_hr = E_INVALIDARG;
    return log.m_hr = SendDocument(QVIOStack::HTTPRequestMethod_POST, document, uri, true, etag, location, headers,
                                   progress);
}

HRESULT CXmlDocumentSender::SendDocument(LONG method, IXmlDocument* document, const std::u16string& uri, bool drain,
                                         std::u16string& etag, std::u16string& location,
                                         QVIOStack::HTTPHeaderMap& headers, QVUtils::IProgress* progress) {
    SENDER_LOG(u"QVDeviceModel::CXmlDocumentSender::SendDocument");
    // Location is emptied before any check, so a caller never sees a value left from an earlier
    // request, even when the URI is rejected.
    location.clear();
    if (uri.empty()) return log.m_hr = E_INVALIDARG;
    try {
        std::string text;
        // The document is serialised once here; every resend below reuses the same text.
        if (document) {
            HRESULT hr = document->Serialize(text);
            if (FAILED(hr)) return log.m_hr = hr;
        }
        HRESULT hr = SendPayload(method, uri, text, drain, etag, location, headers, progress);
        if (SUCCEEDED(hr)) return log.m_hr = hr;
        // A failure outside the HTTP facility, such as a transport error or a cancel, is returned
        // at once without any resend.
        if (HRESULT_FACILITY(hr) != FACILITY_HTTP) {
            log.Log(LOG_ERROR, __LINE__,
                    u"CXmlDocumentSender::SendDocument: SendPayload failed (not HTTP) = 0x%08x  wstrUrl %s ",
                    static_cast<DWORD>(hr), uri);
            return log.m_hr = hr;
        }
        log.Log(LOG_ERROR, __LINE__,
                u"CXmlDocumentSender::SendDocument: SendPayload  failed IS_HTTP_STATUS = 0x%08x wstrUrl %s",
                static_cast<DWORD>(hr), uri);
        // Of the HTTP statuses only 503 leads to resending; any other, such as 404 (0x80190194),
        // is returned as it is.
        if (!IsHttpStatus(hr, kStatusServiceUnavailable)) {
            log.Log(LOG_ERROR, __LINE__, u"CXmlDocumentSender::SendDocument: SendPayload  HTTP_STATUS_ error  0x%08x",
                    static_cast<DWORD>(hr & 0xFFFF));
            return log.m_hr = hr;
        }
        log.Log(LOG_ERROR, __LINE__,
                u"CXmlDocumentSender::SendDocument: SendPayload  failed HTTP_STATUS_SERVICE_UNAVAIL or "
                u"HTTP_STATUS_SERVER_ERROR 0x%08x",
                static_cast<DWORD>(kStatusServiceUnavailable));
        // The window starts after the first 503. Because expiry is checked before each 500 ms
        // pause, the default 10000 ms window allows about twenty resends at most.
        QVUtils::CTickCountHelper deadline(m_retryWindowMs);
        int count = 0;
        // The loop ends on the first answer that is not 503, whether it succeeded or failed, and
        // that answer's result is returned.
        while (IsHttpStatus(hr, kStatusServiceUnavailable)) {
            if (deadline.IsExpired()) break;
            QVWinApi::g_pKernelApi->Sleep(kRetryPauseMs);
            // The headers of the previous 503 answer are dropped so that only the last answer's
            // headers reach the caller.
            headers.clear();
            hr = SendPayload(method, uri, text, drain, etag, location, headers, progress);
            ++count;
            if (SUCCEEDED(hr)) {
                log.Log(LOG_INFO, __LINE__,
                        u"CXmlDocumentSender::SendDocument: SendPayload succeeded Looping time left %lu Count %d HR "
                        u"0x%08x",
                        deadline.GetRemaining(), count, static_cast<DWORD>(hr));
            } else {
                log.Log(LOG_INFO, __LINE__,
                        u"CXmlDocumentSender::SendDocument: SendPayload  failed Looping time left %lu Count %d HR "
                        u"0x%08x",
                        deadline.GetRemaining(), count, static_cast<DWORD>(hr));
            }
        }
        return log.m_hr = hr;
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    }
}

HRESULT CXmlDocumentSender::SendPayload(LONG method, const std::u16string& uri, const std::string& text, bool drain,
                                        std::u16string& etag, std::u16string& location,
                                        QVIOStack::HTTPHeaderMap& headers, QVUtils::IProgress* progress) {
    SENDER_LOG(u"QVDeviceModel::CXmlDocumentSender::SendPayload");
    // Both outputs are emptied up front, so any early return leaves them empty rather than stale.
    location.clear();
    headers.clear();
    if (!m_pIHTTPClient) return log.m_hr = E_UNEXPECTED;
    QVIOStack::CHTTPNavigateParams params;
    params.SetHTTPRequestMethod(method);
    params.SetURI(uri.c_str());
    // Flag 1 is set only when drain is false.
    params.SetFlags(drain ? 0 : 1);
    if (!text.empty()) {
        // The length goes to the client as a ULONG, so text above 4 GiB is refused rather than
        // truncated.
        if (text.size() > 0xFFFFFFFFu) return log.m_hr = E_INVALIDARG;
        params.SetData(text.data());
        params.SetDataLength(static_cast<ULONG>(text.size()), false);
        params.SetDataType(u"text/xml");
    }
    // "If-None-Match: " and the closing CRLF take 17 characters, so an ETag of up to 112
    // characters fits the 129-character limit.
    if (!etag.empty()) {
        std::u16string line = u"If-None-Match: " + etag + u"\r\n";
        // A line that does not fit the header buffer is left out: the request goes unconditional.
        if (line.size() <= kHeaderLineChars) params.SetExtraHeaders(line.c_str());
    }
    // The answer is read before another thread's exchange on the same client can replace it.
    QVIOStack::CHTTPExchangeLock exchange(m_pIHTTPClient);
    HRESULT hr = m_pIHTTPClient->Navigate(&params, progress);
    const DWORD code = static_cast<DWORD>(hr);
    // Results in this range, and a cancel, are logged and returned before the status or headers
    // are read.
    if ((code >= 0x83E8F5F6u && code <= 0x83E8F5FFu) || hr == QVIOStack::Error_Cancelled) {
        log.Log(LOG_ERROR, __LINE__, u"IHTTPClient::Navigate failed with result 0x%08X", code);
        return log.m_hr = hr;
    }
    // Both S_OK and S_FALSE count as a completed exchange; any other result is returned unchanged.
    if (hr != 0 && hr != 1) return log.m_hr = hr;
    const LONG status = m_pIHTTPClient->GetStatusCode();
    // Headers are copied before the status is checked, so a caller gets the answer's headers even
    // for a failed status.
    m_pIHTTPClient->GetHeaders(headers);
    // Only 200 through 206 count as success; for example a 412 answer becomes 0x8019019C.
    if (status < 200 || status > 206) {
        log.Log(LOG_ERROR, __LINE__, u"IHTTPClient::Navigate status is %08x %d", status, status);
        // A status outside 0..0xFFFF cannot come from a parsed status line; it is kept in the low word.
        return log.m_hr = static_cast<HRESULT>(0x80190000u + (static_cast<DWORD>(status) & 0xFFFFu));
    }
    // The caller's ETag is replaced on every successful answer; when the answer has no ETag it is
    // emptied, so the next request goes without If-None-Match.
    const WCHAR* answerTag = m_pIHTTPClient->GetHeaderEntry(u"ETag");
    etag = answerTag ? answerTag : u"";
    const WCHAR* answerLocation = m_pIHTTPClient->GetHeaderEntry(u"Location");
    location = answerLocation ? answerLocation : u"";
    return log.m_hr = hr;
}

}  // namespace QVDeviceModel

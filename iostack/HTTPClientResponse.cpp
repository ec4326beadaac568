// The HTTP client's response side: header, interim responses, and bodies of known length,
// until timeout or chunked, delivered to the caller or consumed and discarded.
#include "iostack/HTTPClient.h"

#include "foundation/logging/LogFunction.h"
#include "iostack/HTTPResponseParser.h"
#include "iostack/IOErrors.h"
#include "iostack/IOStackLog.h"
#include "platform/format.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVUtils::CProgressAggregator;

namespace QVIOStack {
namespace {

QVLogging::CLogSourceFile s_sourceFile(u"HTTPClient");

constexpr DWORD kInfo1 = QVLogging::LOG_INFO | 1;
// Where a body the caller is not given is read to, in bulk.
constexpr ULONG kScratchSize = 64u << 10;
// A read inside a head's or a body's deadline waits at most for the time left before it: one that
// starts with less left than the connection's read timeout gets that time as its read timeout (and
// the read timeout back after it). So a head or a body ends by its deadline, give or take a read's
// shortest wait (10 ms), however early in it the device falls silent; a read that starts before
// any time has passed (a simulated device that answers at once) leaves the read timeout alone.
bool CutToTimeLeft(ULONG remaining, ULONG readTimeout) { return remaining < readTimeout; }

// Header names a trailer never sets: they frame the message.
bool IsFramingHeader(const std::u16string& name) {
    return CHTTPResponseParser::EqualsIgnoringCase(name, u"Content-Length") ||
           CHTTPResponseParser::EqualsIgnoringCase(name, u"Transfer-Encoding") ||
           CHTTPResponseParser::EqualsIgnoringCase(name, u"Trailer");
}

#define HTTPCLIENT_LOG(name) CLogFunction log(HTTPClientLogModule(), &s_sourceFile, name, __LINE__)

// The trailer names a "Trailer" value declares, without the blanks around them.
std::vector<std::u16string> DeclaredTrailers(const std::u16string& value) {
    std::vector<std::u16string> names;
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(u',', start);
        if (comma == std::u16string::npos) comma = value.size();
        size_t first = value.find_first_not_of(u" \t", start);
        size_t last = value.find_last_not_of(u" \t", comma == 0 ? 0 : comma - 1);
        if (first != std::u16string::npos && first < comma && last != std::u16string::npos && last >= first)
            names.push_back(value.substr(first, last - first + 1));
        start = comma + 1;
    }
    return names;
}

}  // namespace

HRESULT CHTTPClient::ReadResponse(QVUtils::IProgress* progress) {
    HTTPCLIENT_LOG(u"QVIOStack::CHTTPClient::ReadResponse");
    CProgressAggregator aggregator(progress, 4);
    m_headers.clear();
    m_rawHeader.clear();
    m_content.clear();
    m_content.shrink_to_fit();
    m_contentLength = 0;
    m_discardBody = false;
    m_discarded = 0;
    m_dropChannel = false;
    m_responseDelimited = false;
    m_bodyDeadline.reset();
    bool delimitedEnd = false;
    ULONG count = 0;
    ULONG headerLength = 0;
    ULONG announced = 0;
    HRESULT hr = 0;
    LONG method = m_params->GetHTTPRequestMethod();
    // The head (status line, headers, interim responses) is due within the read timeout from the
    // end of the request; 0 (one attempt per read) and 0xFFFFFFFF (no deadline) set none.
    ULONG readTimeout = m_connection->GetReadTimeout();
    bool headDeadline = readTimeout != 0 && readTimeout != 0xFFFFFFFFu;
    QVUtils::CTickCountHelper deadline(headDeadline ? readTimeout : 0xFFFFFFFFu);
    if (!aggregator.ReportMessage(11)) {
        m_dropChannel = true;
        return log.m_hr = Error_Cancelled;
    }

    bool firstHeader = true;
    ULONG interims = 0;
    for (;;) {
        hr = ReadHeader(count, headerLength, headDeadline ? &deadline : nullptr, readTimeout, &aggregator);
        if (hr == Error_Timeout) {
            log.Log(LOG_ERROR, __LINE__,
                    u"CHTTPClient::ReadResponse ReadHeader failed (Error_Timeout=>Error_IO_Read_Fail)");
            hr = Error_IO_Read_Fail;
        }
        if (hr != 0) break;
        if (firstHeader && !aggregator.NextStep(11)) {
            hr = Error_Cancelled;
            break;
        }
        firstHeader = false;
        m_rawHeader.assign(reinterpret_cast<const char*>(m_receive), headerLength);
        m_headers.clear();
        LONG status = 0;
        if (FAILED(CHTTPResponseParser::ParseResponseHeader(m_rawHeader.data(), headerLength, status, m_reason,
                                                            m_headers))) {
            log.Log(LOG_ERROR, __LINE__, u"CHTTPClient::ReadResponse ParseResponseHeader failed (Error_IO_Read_Fail)");
            hr = Error_IO_Read_Fail;
            break;
        }
        m_status = status;
        if (status >= 100 && status < 200 && status != 101) {
            if (++interims > kMaxInterimResponses) {
                log.Log(LOG_ERROR, __LINE__, u"%s Error_IO_Read_Fail more than %lu interim responses",
                        u"CHTTPClient::ReadResponse", kMaxInterimResponses);
                hr = Error_IO_Read_Fail;
                break;
            }
            // An interim response: the final one may already follow it in the buffer.
            std::memmove(m_receive, m_receive + headerLength, count - headerLength);
            count -= headerLength;
            headerLength = 0;
            m_rawHeader.clear();
            m_headers.clear();
            if (!aggregator.ReportMessage(11)) {
                hr = Error_Cancelled;
                break;
            }
            continue;
        }

        // A response to HEAD and statuses 101, 204 and 304 have no body, whatever the header says.
        bool noBody = method == HTTPRequestMethod_HEAD || status == 101 || status == 204 || status == 304;
        if (status == 401) SetupAuthentication();
        bool deliver = DeliversBodyOf(status);
        const std::u16string* lengthValue = CHTTPResponseParser::FindHeader(m_headers, u"Content-Length");
        BodyFraming framing;
        if (noBody) framing = BodyFraming::None;
        else if (IsContentChunked()) framing = BodyFraming::Chunked;
        else if (lengthValue) framing = BodyFraming::KnownLength;
        else if (!deliver || method == HTTPRequestMethod_PUT) framing = BodyFraming::None;
        else framing = BodyFraming::UntilTimeout;
        if (framing == BodyFraming::KnownLength && !CHTTPResponseParser::ParseContentLength(*lengthValue, announced)) {
            // The body cannot be delimited: nothing of it is taken.
            log.Log(LOG_ERROR, __LINE__, u"%s Error_Fail malformed Content-Length", u"CHTTPClient::ReadResponse");
            announced = 0;
            hr = Error_Fail;
            break;
        }
        // A body the caller is not given is still consumed, so the next exchange starts clean.
        m_discardBody = !deliver;
        StartBodyDeadline(readTimeout);
        hr = ReadBody(framing, framing == BodyFraming::KnownLength ? announced : 0, count, headerLength, &aggregator);
        m_bodyDeadline.reset();
        if (framing != BodyFraming::KnownLength) announced = 0;
        // Ended where its framing says, not where the device fell silent: nothing of it is left.
        delimitedEnd = noBody || framing == BodyFraming::KnownLength || framing == BodyFraming::Chunked;
        break;
    }

    if (hr == kBodyDeadlinePassed) {
        log.Log(LOG_ERROR, __LINE__, u"%s Error_IO_Read_Fail the body did not end within %lu ms of its head",
                u"CHTTPClient::ReadResponse", m_bodyBoundMs);
        hr = Error_IO_Read_Fail;
    }
    if (hr == kDiscardLimitReached) {
        // A body the caller is not given, past the content cap: the rest is left with the channel.
        log.Log(LOG_ERROR, __LINE__, u"%s dropped body exceeds %lu bytes", u"CHTTPClient::ReadResponse",
                kMaxOwnContent);
        m_dropChannel = true;
        hr = 0;
    }
    if (announced == 0 && m_contentLength != 0)
        CHTTPResponseParser::SetHeader(m_headers, u"Content-Length", plat::Format(u"%lu", m_contentLength));
    if (!aggregator.NextStep(11) && SUCCEEDED(hr)) hr = Error_Cancelled;
    // A response not read to its end leaves the rest of it where the next one would be read.
    if (hr != 0) m_dropChannel = true;
    m_responseDelimited = hr == 0 && !m_dropChannel && delimitedEnd;
    m_discardBody = false;
    return log.m_hr = hr;
}

void CHTTPClient::StartBodyDeadline(ULONG readTimeout) {
    // The parameters' bound, else the connection's read timeout; 0 and 0xFFFFFFFF set none, as for
    // the head.
    ULONG bound = m_params ? m_params->GetBodyTimeout() : 0;
    if (bound == 0) bound = readTimeout;
    m_bodyDeadline.reset();
    m_bodyBoundMs = bound;
    if (bound != 0 && bound != 0xFFFFFFFFu) m_bodyDeadline = std::make_unique<QVUtils::CTickCountHelper>(bound);
}

HRESULT CHTTPClient::ReadHeader(ULONG& count, ULONG& headerLength, const QVUtils::CTickCountHelper* deadline,
                                ULONG readTimeout, QVUtils::IProgress* progress) {
    HTTPCLIENT_LOG(u"QVIOStack::CHTTPClient::ReadHeader");
    CProgressAggregator aggregator(progress, 1);
    aggregator.Nest(true);
    for (;;) {
        if (count >= 4) {
            std::string_view held(reinterpret_cast<const char*>(m_receive), count);
            size_t end = held.find("\r\n\r\n");
            if (end != std::string_view::npos) {
                headerLength = ULONG(end + 4);
                return 0;
            }
        }
        if (count == kReceiveBufferSize) {
            log.Log(LOG_ERROR, __LINE__, u"CHTTPClient::ReadHeader header exceeds %lu bytes (Error_IO_Read_Fail)",
                    kReceiveBufferSize);
            return log.m_hr = Error_IO_Read_Fail;
        }
        bool shortened = false;
        if (deadline) {
            if (deadline->IsExpired()) {
                log.Log(LOG_ERROR, __LINE__, u"%s response head not complete within %lu ms",
                        u"CHTTPClient::ReadHeader", readTimeout);
                m_timedOut = true;
                return log.m_hr = Error_Timeout;
            }
            ULONG remaining = deadline->GetRemaining();
            if (CutToTimeLeft(remaining, readTimeout)) {
                m_connection->SetReadTimeout(remaining);
                shortened = true;
            }
        }
        ULONG read = 0;
        HRESULT hr = ReadData(m_receive + count, kReceiveBufferSize - count, read, &aggregator);
        if (shortened) m_connection->SetReadTimeout(readTimeout);
        count += read;
        if (read == 0) {
            if (hr != 0) return log.m_hr = hr;
            log.Log(LOG_ERROR, __LINE__, u"CHTTPClient::ReadHeader zero bytes read (Error_IO_Read_Fail)");
            return log.m_hr = Error_IO_Read_Fail;
        }
        if (hr != 0) return log.m_hr = hr;
        if (!aggregator.ReportMessage(11)) return log.m_hr = Error_Cancelled;
    }
}

HRESULT CHTTPClient::ReadBody(BodyFraming framing, ULONG announced, ULONG count, ULONG headerLength,
                              QVUtils::IProgress* progress) {
    HTTPCLIENT_LOG(u"QVIOStack::CHTTPClient::ReadBody");
    CProgressAggregator aggregator(progress, 1);
    aggregator.Nest(true);
    ULONG buffered = count - headerLength;
    const BYTE* extra = m_receive + headerLength;
    HRESULT hr = 0;
    switch (framing) {
    case BodyFraming::None:
        return 0;
    case BodyFraming::KnownLength: {
        if (buffered > announced) {
            // Bytes beyond the announced length are no part of this body, nor of a response.
            log.Log(QVLogging::LOG_WARNING, __LINE__, u"%s %lu bytes beyond the announced length dropped",
                    u"CHTTPClient::ReadResponse", buffered - announced);
            buffered = announced;
            m_dropChannel = true;
        }
        hr = CreateContentBufferIfNeeded(announced);
        if (hr == 0 && buffered) hr = CopyDataToContentBuffer(extra, buffered);
        if (hr == 0 && buffered < announced) {
            ULONG read = 0;
            hr = ReadContentNumBytes(announced - buffered, read, &aggregator);
        }
        if (hr == Error_Timeout) {
            log.Log(LOG_ERROR, __LINE__,
                    u"CHTTPClient::ReadResponse rs_readContentKnownSize CopyDataToContentBuffer timed out "
                    u"(Error_IO_Read_Fail)");
            hr = Error_IO_Read_Fail;
        }
        return log.m_hr = hr;
    }
    case BodyFraming::UntilTimeout: {
        hr = CreateContentBufferIfNeeded(kReceiveBufferSize);
        if (hr == 0 && buffered) hr = CopyDataToContentBuffer(extra, buffered);
        if (hr != 0) return log.m_hr = hr;
        if (m_connection->EndsBodyAtPeerClose()) {
            // A transport that closes (TCP): the body ends at the peer's close, under the
            // connection's own read timeout; a timeout before the close is a failed read.
            do {
                ULONG read = 0;
                hr = ReadContentNumBytes(kReceiveBufferSize, read, &aggregator);
            } while (hr == 0);
            if (hr == Error_IO_Read_Fail && m_connection->ClosedByPeer()) hr = 0;
            else if (hr == Error_Timeout) hr = Error_IO_Read_Fail;
            return log.m_hr = hr;
        }
        ULONG saved = m_connection->GetReadTimeout();
        m_connection->SetReadTimeout(500);
        do {
            ULONG read = 0;
            hr = ReadContentNumBytes(kReceiveBufferSize, read, &aggregator);
        } while (hr == 0);
        m_connection->SetReadTimeout(saved);
        if (hr == Error_Timeout) hr = 0;
        else if (hr == Error_IO_Read_Fail) hr = S_FALSE;
        return log.m_hr = hr;
    }
    case BodyFraming::Chunked:
        return log.m_hr = ReadContentChunked(count, headerLength, &aggregator);
    }
    return log.m_hr = Error_Fail;
}

HRESULT CHTTPClient::ReadLine(ULONG& count, ULONG& position, ULONG& lineLength, bool trailer,
                              QVUtils::IProgress* progress) {
    for (;;) {
        if (CHTTPResponseParser::FindNextHeaderLen(reinterpret_cast<const char*>(m_receive) + position,
                                                   count - position, lineLength) == 0 &&
            lineLength > 0)
            return 0;
        if (count == kReceiveBufferSize) {
            if (position == 0) {
                CLogFunction log(HTTPClientLogModule(), &s_sourceFile, u"QVIOStack::CHTTPClient::ReadLine", __LINE__);
                if (trailer)
                    log.Log(LOG_ERROR, __LINE__,
                            u"%s Error_Fail no more space in buffer while reading trailing headers, used=%d len=%d",
                            u"CHTTPClient::ReadContentChunked", int(count), int(count - position));
                else
                    log.Log(LOG_ERROR, __LINE__, u"%s Error_Fail no more space in buffer used=%d len=%d",
                            u"CHTTPClient::ReadContentChunked", int(count), int(count - position));
                return Error_Fail;
            }
            // A line that straddles the end of the buffer: keep its start and read on.
            std::memmove(m_receive, m_receive + position, count - position);
            count -= position;
            position = 0;
        }
        ULONG read = 0;
        HRESULT hr = ReadData(m_receive + count, 1, read, progress);
        count += read;
        if (hr != 0) return hr;
        if (read == 0) return Error_Timeout;
    }
}

HRESULT CHTTPClient::ReadContentChunked(ULONG count, ULONG position, QVUtils::IProgress* progress) {
    HTTPCLIENT_LOG(u"QVIOStack::CHTTPClient::ReadContentChunked");
    CProgressAggregator aggregator(progress, 1);
    aggregator.Nest(true);
    HRESULT hr = CreateContentBufferIfNeeded(kReceiveBufferSize);
    if (hr != 0) return log.m_hr = hr;
    for (;;) {
        ULONG lineLength = 0;
        hr = ReadLine(count, position, lineLength, false, &aggregator);
        if (hr != 0) return log.m_hr = hr;
        ULONG size = 0;
        if (!CHTTPResponseParser::ParseChunkSize(reinterpret_cast<const char*>(m_receive) + position, lineLength - 2,
                                                 size)) {
            log.Log(LOG_ERROR, __LINE__, u"%s Error_Fail malformed chunk size line",
                    u"CHTTPClient::ReadContentChunked");
            return log.m_hr = Error_Fail;
        }
        log.Log(kInfo1, __LINE__, u"ReadContentChunked: next chunksize is %ld bytes", LONG(size));
        position += lineLength;
        if (m_discardBody) {
            // The framing of a dropped body counts against its cap as well.
            m_discarded += lineLength + 2;
            if (m_discarded >= kMaxOwnContent) return log.m_hr = kDiscardLimitReached;
        }
        if (size == 0) break;
        ULONG available = count - position;
        if (available >= size) {
            hr = CopyDataToContentBuffer(m_receive + position, size);
            position += size;
        } else {
            if (available) hr = CopyDataToContentBuffer(m_receive + position, available);
            position = count = 0;
            if (hr == 0) {
                ULONG read = 0;
                hr = ReadContentNumBytes(size - available, read, &aggregator);
                log.Log(kInfo1, __LINE__,
                        u"ReadContentChunked: ReadContentNumBytes requested %ld bytes, read %ld bytes",
                        LONG(size - available), LONG(read));
            }
        }
        if (hr != 0) return log.m_hr = hr;
        // The CR LF after the chunk data.
        if (count - position < 2) {
            ULONG left = count - position;
            std::memmove(m_receive, m_receive + position, left);
            count = left;
            position = 0;
            while (count < 2) {
                ULONG read = 0;
                hr = ReadData(m_receive + count, 2 - count, read, &aggregator);
                count += read;
                if (hr != 0) return log.m_hr = hr;
                if (read == 0) return log.m_hr = Error_Timeout;
            }
        }
        if (m_receive[position] != '\r' || m_receive[position + 1] != '\n') {
            log.Log(LOG_ERROR, __LINE__, u"%s Error_Fail chunk data not followed by CR LF",
                    u"CHTTPClient::ReadContentChunked");
            return log.m_hr = Error_Fail;
        }
        position += 2;
    }

    // Trailer lines up to the empty line that ends the body, which is consumed as well: at most
    // kMaxTrailerBytes in all. Only the names the "Trailer" header declares join the headers.
    std::vector<std::u16string> declared;
    if (const std::u16string* trailer = CHTTPResponseParser::FindHeader(m_headers, u"Trailer"))
        declared = DeclaredTrailers(*trailer);
    ULONG trailerBytes = 0;
    for (;;) {
        ULONG lineLength = 0;
        hr = ReadLine(count, position, lineLength, true, &aggregator);
        if (hr == Error_Fail || hr == kBodyDeadlinePassed) return log.m_hr = hr;
        if (hr != 0) {
            // A read failure ends the trailers; what follows on the channel is unknown.
            m_dropChannel = true;
            break;
        }
        trailerBytes += lineLength;
        if (trailerBytes > kMaxTrailerBytes) {
            log.Log(LOG_ERROR, __LINE__,
                    u"%s Error_Fail no more space in buffer while reading trailing headers, used=%d len=%d",
                    u"CHTTPClient::ReadContentChunked", int(trailerBytes), int(lineLength));
            return log.m_hr = Error_Fail;
        }
        const char* line = reinterpret_cast<const char*>(m_receive) + position;
        position += lineLength;
        if (lineLength <= 2) break;
        HTTPHeaderMap one;
        if (CHTTPResponseParser::ParseHeader(line, lineLength, one) != 0) continue;
        const std::u16string& name = one.begin()->first;
        bool wanted = !IsFramingHeader(name) &&
                      std::any_of(declared.begin(), declared.end(), [&](const std::u16string& d) {
                          return CHTTPResponseParser::EqualsIgnoringCase(d, name);
                      });
        if (!wanted) continue;  // consumed and dropped
        CHTTPResponseParser::SetHeader(m_headers, name, one.begin()->second);
        if (m_rawHeader.size() >= 2) m_rawHeader.insert(m_rawHeader.size() - 2, line, lineLength);
    }
    hr = 0;
    if (!declared.empty()) {
        for (const std::u16string& name : declared) {
            if (!CHTTPResponseParser::FindHeader(m_headers, name)) {
                log.Log(LOG_ERROR, __LINE__, u"%s Error_Fail header entry is null", u"CHTTPClient::ReadContentChunked");
                hr = Error_Fail;
            }
        }
    }
    if (!aggregator.NextStep(11)) hr = Error_Cancelled;
    return log.m_hr = hr;
}

HRESULT CHTTPClient::ReadData(BYTE* data, ULONG size, ULONG& read, QVUtils::IProgress* progress) {
    HTTPCLIENT_LOG(u"QVIOStack::CHTTPClient::ReadData");
    CProgressAggregator aggregator(progress, 1);
    read = 0;
    // Inside a body every read ends by the body's bound: a device that renews the read timeout with
    // a byte at a time does not keep the body going past it, nor does one that falls silent early
    // in a read.
    ULONG readTimeout = 0;
    bool shortened = false;
    if (m_bodyDeadline) {
        if (m_bodyDeadline->IsExpired()) {
            m_timedOut = true;
            return log.m_hr = kBodyDeadlinePassed;
        }
        readTimeout = m_connection->GetReadTimeout();
        ULONG remaining = m_bodyDeadline->GetRemaining();
        if (CutToTimeLeft(remaining, readTimeout)) {
            m_connection->SetReadTimeout(remaining);
            shortened = true;
        }
    }
    HRESULT hr = m_connection->Read(data, size, &read, &aggregator);
    if (shortened) {
        m_connection->SetReadTimeout(readTimeout);
        if (read == 0 && m_bodyDeadline->IsExpired()) {
            m_timedOut = true;
            return log.m_hr = kBodyDeadlinePassed;
        }
    }
    if (hr != 0)
        log.Log(LOG_ERROR, __LINE__, u"%s m_pIDeviceConnection->Read returned 0x%08X", u"CHTTPClient::ReadData",
                DWORD(hr));
    if (ReadStatusCallback callback = m_params->GetReadStatusCallback())
        callback(data, read, m_params->GetReadStatusParam());
    bool go = aggregator.ReportMessage(11);
    if (hr == IOError_Aborted) return log.m_hr = Error_Cancelled;  // stopped, whatever the progress says now
    if (hr == IOError_Fail) {
        log.Log(LOG_ERROR, __LINE__,
                u"CHTTPClient::ReadData m_pIDeviceConnection->Read (IOError_Fail) Error_IO_Read_Fail");
        return log.m_hr = Error_IO_Read_Fail;
    }
    if (hr == IOError_Timeout) {
        log.Log(LOG_ERROR, __LINE__, u"CHTTPClient::ReadData m_pIDeviceConnection->Read Error_Timeout 0x%08X",
                DWORD(Error_Timeout));
        m_timedOut = true;
        return log.m_hr = Error_Timeout;
    }
    if (hr == 0 && read == 0) {
        log.Log(LOG_ERROR, __LINE__,
                u"CHTTPClient::ReadData  m_pIDeviceConnection->Read ulBytesRead = 0 Error_Timeout 0x%08X",
                DWORD(Error_Timeout));
        m_timedOut = true;
        return log.m_hr = Error_Timeout;
    }
    // Any other failure that moved no byte would be asked again for ever.
    if (FAILED(hr) && read == 0) return log.m_hr = Error_IO_Read_Fail;
    return log.m_hr = go ? S_OK : Error_Cancelled;
}

HRESULT CHTTPClient::GrowOwnContent(ULONG extra) {
    uint64_t wanted = uint64_t(m_content.size()) + extra;
    if (wanted > kMaxOwnContent) {
        CLogFunction log(HTTPClientLogModule(), &s_sourceFile, u"QVIOStack::CHTTPClient::GrowOwnContent", __LINE__);
        log.Log(LOG_ERROR, __LINE__, u"%s Error_OutOfMemory content of %I64u bytes exceeds the limit of %lu bytes",
                u"CHTTPClient::GrowOwnContent", wanted, kMaxOwnContent);
        m_content.clear();
        m_content.shrink_to_fit();
        m_contentLength = 0;
        return Error_OutOfMemory;
    }
    try {
        m_content.resize(size_t(wanted));
    } catch (const std::bad_alloc&) {
        m_content.clear();
        m_contentLength = 0;
        return Error_OutOfMemory;
    }
    return 0;
}

HRESULT CHTTPClient::CreateContentBufferIfNeeded(ULONG size) {
    if (m_discardBody || m_params->GetContentBuffer()) return 0;
    m_content.clear();
    m_contentLength = 0;
    return GrowOwnContent(size);
}

HRESULT CHTTPClient::CopyDataToContentBuffer(const BYTE* data, ULONG length) {
    if (m_discardBody) return 0;
    ReadContentCallback callback = m_params->GetReadContentCallback();
    void* param = m_params->GetReadContentParam();
    if (ContentBuffer* caller = m_params->GetContentBuffer()) {
        ULONG room = caller->ulSize > caller->ulUsed ? caller->ulSize - caller->ulUsed : 0;
        if (room == 0) return Error_BufferFull;
        HRESULT hr = 0;
        while (length > 0 && hr == 0) {
            if (!caller->pBuffer) return Error_BufferFull;
            ULONG take = std::min(room, length);
            std::memcpy(caller->pBuffer + caller->ulUsed, data, take);
            data += take;
            length -= take;
            HRESULT committed = CommitBody(take);
            if (committed != 0) return committed;
            room = caller->ulSize > caller->ulUsed ? caller->ulSize - caller->ulUsed : 0;
            if (room == 0) hr = Error_BufferFull;
        }
        return hr;
    }
    ULONG room = ULONG(m_content.size()) - m_contentLength;
    if (room < length) {
        HRESULT hr = GrowOwnContent(std::max<ULONG>(kReceiveBufferSize, length - room));
        if (hr != 0) return hr;
    }
    BYTE* at = m_content.data() + m_contentLength;
    std::memcpy(at, data, length);
    m_contentLength += length;
    if (callback) {
        ContentBuffer appended{at, length, length};
        if (!callback(&appended, param)) return Error_Cancelled;
    }
    return 0;
}

HRESULT CHTTPClient::ReadContentNumBytes(ULONG count, ULONG& read, QVUtils::IProgress* progress) {
    HTTPCLIENT_LOG(u"QVIOStack::CHTTPClient::ReadContentNumBytes");
    CProgressAggregator aggregator(progress, 1);
    aggregator.Nest(true);
    read = 0;
    if (!m_discardBody && !m_params->GetContentBuffer()) {
        // Counted bytes into the own content: room for all of them at once.
        ULONG room = ULONG(m_content.size()) - m_contentLength;
        if (room < count) {
            HRESULT hr = GrowOwnContent(count);
            if (hr != 0) return log.m_hr = hr;
        }
    }
    HRESULT hr = 0;
    while (read < count && hr == 0) {
        BYTE* at = nullptr;
        ULONG room = 0;
        HRESULT windowed = GetBodyWindow(at, room);
        if (windowed != 0) return log.m_hr = windowed;
        ULONG got = 0;
        hr = ReadData(at, std::min(room, count - read), got, &aggregator);
        read += got;
        HRESULT committed = CommitBody(got);
        if (committed != 0) return log.m_hr = committed;
        if (!aggregator.ReportMessage(0)) return log.m_hr = Error_Cancelled;
    }
    return log.m_hr = hr;
}

bool CHTTPClient::DeliversBodyOf(LONG status) {
    // A 401 that the exchange answers with credentials is followed by the real answer.
    bool retryFollows = status == 401 && m_params && m_params->GetAuthScheme() != HTTPAuthScheme_None &&
                        !m_params->TriedAuthenticating();
    return (status <= 200 || status == 401) && !retryFollows;
}

HRESULT CHTTPClient::BeginBody(LONG status, ULONG announced, bool lengthKnown) {
    if (!m_params) return Error_InvalidArg;
    StartBodyDeadline(m_connection ? m_connection->GetReadTimeout() : 0);
    m_discardBody = !DeliversBodyOf(status);
    m_discarded = 0;
    m_bodyLengthKnown = lengthKnown;
    m_content.clear();
    m_content.shrink_to_fit();
    m_contentLength = 0;
    return CreateContentBufferIfNeeded(lengthKnown ? announced : kReceiveBufferSize);
}

HRESULT CHTTPClient::GetBodyWindow(BYTE*& at, ULONG& room) {
    at = nullptr;
    room = 0;
    if (m_bodyDeadline && m_bodyDeadline->IsExpired()) {
        CLogFunction log(HTTPClientLogModule(), &s_sourceFile, u"QVIOStack::CHTTPClient::GetBodyWindow", __LINE__);
        log.Log(LOG_ERROR, __LINE__, u"%s the body did not end within %lu ms of its head", u"CHTTPClient::GetBodyWindow",
                m_bodyBoundMs);
        m_timedOut = true;
        return log.m_hr = kBodyDeadlinePassed;
    }
    if (m_discardBody) {
        // A dropped body is read up to the content cap; the caller ends the exchange past it.
        ULONGLONG left = m_discarded < kMaxOwnContent ? kMaxOwnContent - m_discarded : 0;
        if (left == 0) return kDiscardLimitReached;
        if (m_scratch.empty()) m_scratch.resize(kScratchSize);
        at = m_scratch.data();
        room = ULONG(std::min<ULONGLONG>(m_scratch.size(), left));
        return 0;
    }
    if (ContentBuffer* caller = m_params->GetContentBuffer()) {
        if (caller->ulSize == 0 || caller->ulUsed >= caller->ulSize) return Error_BufferFull;
        if (!caller->pBuffer) {
            CLogFunction log(HTTPClientLogModule(), &s_sourceFile, u"QVIOStack::CHTTPClient::GetBodyWindow", __LINE__);
            log.Log(LOG_ERROR, __LINE__, u"%s Error_Fail ContentBuffer->pBuffer is null",
                    u"CHTTPClient::ReadContentNumBytes");
            return log.m_hr = Error_Fail;
        }
        at = caller->pBuffer + caller->ulUsed;
        room = caller->ulSize - caller->ulUsed;
        return 0;
    }
    ULONG capacity = ULONG(m_content.size());
    if (capacity == m_contentLength) {
        // A body of unknown length: the own content doubles (from 4096 bytes) up to its limit.
        ULONG left = kMaxOwnContent - std::min(capacity, kMaxOwnContent);
        ULONG step = std::min(std::max(kReceiveBufferSize, capacity), left);
        HRESULT hr = GrowOwnContent(step ? step : 1);  // nothing left: 1 byte over the limit fails
        if (hr != 0) return hr;
    }
    at = m_content.data() + m_contentLength;
    room = ULONG(m_content.size()) - m_contentLength;
    return 0;
}

HRESULT CHTTPClient::CommitBody(ULONG count) {
    if (m_discardBody) m_discarded += count;
    if (m_discardBody || count == 0) return 0;
    ReadContentCallback callback = m_params->GetReadContentCallback();
    void* param = m_params->GetReadContentParam();
    if (ContentBuffer* caller = m_params->GetContentBuffer()) {
        caller->ulUsed += count;
        if (callback && !callback(caller, param)) return Error_Cancelled;
        return 0;
    }
    ContentBuffer window{m_content.data() + m_contentLength, ULONG(m_content.size()) - m_contentLength, count};
    m_contentLength += count;
    if (callback && !callback(&window, param)) return Error_Cancelled;
    return 0;
}

void CHTTPClient::EndBody() {
    m_bodyDeadline.reset();
    if (!m_bodyLengthKnown && m_contentLength != 0)
        CHTTPResponseParser::SetHeader(m_headers, u"Content-Length", plat::Format(u"%lu", m_contentLength));
    m_discardBody = false;
    m_bodyLengthKnown = false;
}

bool CHTTPClient::IsContentChunked() {
    const std::u16string* value = CHTTPResponseParser::FindHeader(m_headers, u"Transfer-Encoding");
    return value && CHTTPResponseParser::EqualsIgnoringCase(*value, u"chunked");
}


}  // namespace QVIOStack

// The simulated device connection: request capture, answer files and the response in pieces.
#include "iostack/IOStub.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/StringUtils.h"
#include "iostack/IOErrors.h"
#include "iostack/IOStackLog.h"
#include "platform/format.h"

#include <cstring>
#include <random>

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVLogging::LOG_INFO;
using namespace QVIOStack;

namespace QVTest {
namespace {

// Source-file tag passed to each CLogFunction that IOSTUB_LOG builds in this file.
QVLogging::CLogSourceFile s_sourceFile(u"IOStub");

#define IOSTUB_LOG(name) CLogFunction log(IOStubLogModule(), &s_sourceFile, name, __LINE__)

// The blank line ending an HTTP header; Write searches the captured request for it, and its 4
// bytes are counted into the header length.
const char kHeaderEnd[] = "\r\n\r\n";

// True when the relative answer path stays inside the answer folder: no empty-named root, no
// drive or stream (":"), no "." or ".." component.
bool StaysInsideFolder(const std::u16string& relative) {
    // A colon anywhere is refused at once, so a drive-relative path such as "C:x" or a stream
    // suffix never reaches the component loop.
    if (relative.find(u':') != std::u16string::npos) return false;
    size_t start = 0;
    // The bound is "<=" so the final component after the last backslash is checked too; a trailing
    // backslash yields an empty last part, which is allowed.
    while (start <= relative.size()) {
        size_t end = relative.find(u'\\', start);
        if (end == std::u16string::npos) end = relative.size();
        std::u16string_view part(relative.data() + start, end - start);
        // Windows drops trailing dots and blanks, so "..." or ". ." would climb as well.
        if (!part.empty() && part.find_first_not_of(u". ") == std::u16string_view::npos) return false;
        // Example: for "a\\..\\b" the second pass reads the part "..", which holds only dots, so
        // the function returns false.
        start = end + 1;
    }
    return true;
}

}  // namespace

// The base is built with zero arguments; the stub starts closed with every forced failure off.
CIOStub::CIOStub() : CIOCommon(0, 0, 0) {
    ResetTestVars();
    m_options.ResponseFolder = u".\\TestData\\HTTPClient\\";
    // Each of the four options slots points at this object's own map, so tests that edit the
    // options edit the stub's maps.
    for (int i = 0; i < 4; ++i) m_options.UriMaps[i] = &m_uriMaps[i];
    // Index 0 of m_uriMaps is GET and index 1 is PUT, matching the order
    // ParseRequestMethodFromRequest assigns.
    const char16_t* const gets[] = {u"DiscoveryTree.xml",      u"ConsumableConfigDyn.xml", u"MediaDyn.xml",
                                    u"MediaHandlingDyn.xml",   u"ProductConfigDyn.xml",    u"ProductStatusDyn.xml",
                                    u"NetAppsCap.xml",         u"NetAppsDyn.xml"};
    for (const char16_t* name : gets)
        m_uriMaps[0][std::u16string(u"/DevMgmt/") + name] = {std::u16string(u"\\DevMgmt\\") + name};
    m_uriMaps[0][u"/Velpost/VelpostConfigDyn.xml"] = {u"\\Velpost\\VelpostConfigDyn.xml"};
    m_uriMaps[1][u"/DevMgmt/NetAppsDyn.xml"] = {u"\\DevMgmt\\Put_Successful_NoContent.txt"};
    m_uriMaps[1][u"/Velpost/VelpostConfigDyn.xml"] = {u"\\Velpost\\VelpostConfigDyn.xml"};
}

CIOStub::~CIOStub() = default;

// No copy is made: the caller gets this same object with one more reference, so the clone shares
// the stub's state and options.
IDeviceConnection* CIOStub::Clone(bool) {
    IOSTUB_LOG(u"QVTest::CIOStub::Clone");
    AddRef();
    return this;
}

HRESULT CIOStub::Initialize(QVDeviceManager::IDevice*, FunctionTypeList) {
    IOSTUB_LOG(u"QVTest::CIOStub::Initialize");
    return 0;
}

bool CIOStub::SplitAddress(const WCHAR* address) {
    // Host and port are cleared first, so a failed split leaves them empty and GetAddress and
    // GetPort answer null.
    m_host.clear();
    m_port.clear();
    if (address) m_serviceAddress = std::u16string(address);
    else m_serviceAddress.reset();
    // A null address only clears the service address and still counts as success.
    if (!address) return true;
    std::u16string host, port;
    if (!QVUtils::CStringUtils::SplitHostAndPort(address, host, port)) return false;
    m_host = host;
    m_port = port.empty() ? u"8080" : port;
    return true;
}

HRESULT CIOStub::Initialize(const WCHAR* address) {
    IOSTUB_LOG(u"QVTest::CIOStub::Initialize");
    if (m_options.ForceInitializeFail) return log.m_hr = IOError_Fail;
    // A set ForceInitializeFail option wins over any address, valid or not.
    return log.m_hr = SplitAddress(address) ? S_OK : IOError_Fail;
}

void CIOStub::SetAddress(const WCHAR* address) {
    IOSTUB_LOG(u"QVTest::CIOStub::SetAddress");
    if (!SplitAddress(address)) {
        m_host.clear();
        m_port.clear();
    }
}

// The stub never runs whole HTTP exchanges; callers must go through Write and Read.
HRESULT CIOStub::Navigate(IHTTPNavigateParams*, IHTTPClient*, QVUtils::IProgress*) { return IOError_Fail; }

HRESULT CIOStub::Open(QVUtils::IProgress*) {
    IOSTUB_LOG(u"QVTest::CIOStub::Open");
    if (m_options.ForceOpenFail) return log.m_hr = IOError_Fail;
    m_state = state_open;
    return 0;
}

bool CIOStub::IsOpen() {
    // Queued answers are used first, in the order they were queued, one per call; after they run
    // out the fixed IsOpenResult is returned.
    if (!m_options.IsOpenAnswers.empty()) {
        bool answer = m_options.IsOpenAnswers.front();
        m_options.IsOpenAnswers.pop_front();
        return answer;
    }
    return m_options.IsOpenResult;
}

HRESULT CIOStub::Close() {
    IOSTUB_LOG(u"QVTest::CIOStub::Close");
    // The state goes to closed even when a close failure is forced.
    m_state = state_closed;
    return log.m_hr = m_options.ForceCloseFail ? IOError_Fail : S_OK;
}

void CIOStub::DropChannel() {
    IOSTUB_LOG(u"QVTest::CIOStub::DropChannel");
    m_state = state_closed;
}

const WCHAR* CIOStub::GetAddress() { return m_host.empty() ? nullptr : m_host.c_str(); }
const WCHAR* CIOStub::GetPort() { return m_port.empty() ? nullptr : m_port.c_str(); }
// Null only when the last address given was null; an address that failed to split is still
// reported here.
const WCHAR* CIOStub::GetServiceAddress() { return m_serviceAddress ? m_serviceAddress->c_str() : nullptr; }

void CIOStub::SetReadTimeout(ULONG timeout) {
    m_readTimeout = timeout;
    // Every value is kept in call order so a test can check the sequence of timeouts set.
    m_readTimeoutHistory.push_back(timeout);
}

void CIOStub::ForceWriteError(HRESULT error) {
    m_options.ForceWriteFail = true;
    // Unlike ForceWriteFail, this keeps the given error, which Write returns on each call until
    // the option is cleared.
    m_options.ForcedWriteError = error;
}

void CIOStub::ForceInitializeFail(bool fail) { m_options.ForceInitializeFail = fail; }
void CIOStub::QueueIsOpenResult(bool result) { m_options.IsOpenAnswers.push_back(result); }

void CIOStub::QueueUriToFileMapEntry(LONG method, const WCHAR* uri, const WCHAR* file) {
    // The method is an index into the four maps (0 GET, 1 PUT, 2 POST, 3 DELETE); out-of-range
    // methods and null arguments are ignored silently.
    if (method < 0 || method > 3 || !uri || !file) return;
    // Appends to the URI's queue; LoadResponseFromFile pops only while more than one file is left,
    // so with A and B queued the answers are A, then B, then B again.
    m_uriMaps[method][uri].push_back(file);
}

void CIOStub::ClearUriToFileMapEntries(LONG method) {
    if (method >= 0 && method <= 3) m_uriMaps[method].clear();
}

void CIOStub::SetUriToFileMapEntry(LONG method, const WCHAR* uri, const WCHAR* file) {
    if (method < 0 || method > 3 || !uri || !file) return;
    // Replaces any queued files for the URI with this single one.
    m_uriMaps[method][uri] = {file};
}

void CIOStub::ForceWriteFail(bool fail) {
    m_options.ForceWriteFail = fail;
    // Turning the failure off or on resets the returned error to IOError_Fail.
    m_options.ForcedWriteError = IOError_Fail;
}

void CIOStub::SetIsOpenResult(bool result) {
    m_options.IsOpenResult = result;
    m_options.IsOpenAnswers.clear();
}

// Queued IsOpen answers, URI maps and the answer folder are left as they are.
void CIOStub::ResetTestVars() {
    m_options.ForceOpenFail = false;
    m_options.ForceReadFail = false;
    m_options.ForceWriteFail = false;
    m_options.ForceCloseFail = false;
    m_options.IsOpenResult = false;
    m_options.ForceInitializeFail = false;
    m_options.RandomSegmentedResponse = false;
    m_options.ForcedWriteError = IOError_Fail;
    m_options.SegmentSizes.clear();
    m_state = state_closed;
}

const char* CIOStub::GetRequest() {
    // The capture is not zero-terminated by itself; copying exactly the held bytes into a
    // std::string gives a terminated copy.
    m_requestText.assign(reinterpret_cast<const char*>(m_request.data()), m_requestHeld);
    return m_requestText.c_str();
}

const BYTE* CIOStub::GetContent() {
    if (m_request.empty()) return nullptr;
    // Points just past the header; if no header end was found the header length is 0 and this is
    // the start of the capture.
    return m_request.data() + m_requestHeaderLength;
}

bool CIOStub::SetResponseFilePath(const WCHAR* folder) {
    if (!folder) return false;
    m_options.ResponseFolder = folder;
    return true;
}

ULONG CIOStub::TakeRequestBytes(const BYTE* data, ULONG count) {
    // Copies what fits into the fixed request buffer; the rest is not taken (nor reported written).
    ULONG room = kRequestCapacity - m_requestHeld;
    // Example: with 100 bytes of room left and 150 offered, 100 are copied and 100 returned.
    ULONG take = count < room ? count : room;
    if (take) std::memcpy(m_request.data() + m_requestHeld, data, take);
    m_requestHeld += take;
    return take;
}

HRESULT CIOStub::Write(const void* pBuffer, ULONG ulBufferSize, ULONG* pulBytesWritten, QVUtils::IProgress*) {
    IOSTUB_LOG(u"QVTest::CIOStub::Write");
    if (!pulBytesWritten || (!pBuffer && ulBufferSize)) return log.m_hr = IOError_Fail;
    *pulBytesWritten = 0;
    if (m_options.ForceWriteFail) {
        // A forced failure also moves the stub to waiting-close, so a following Read returns
        // IOError_Timeout.
        m_state = state_waiting_close;
        return log.m_hr = m_options.ForcedWriteError;
    }
    const BYTE* bytes = static_cast<const BYTE*>(pBuffer);
    // A write in the open or waiting-close state starts a new request, discarding the previous
    // capture and its counters.
    if (m_state == state_open || m_state == state_waiting_close) {
        m_request.assign(kRequestCapacity + 1, 0);
        m_requestHeld = m_requestHeaderLength = m_requestBodyReceived = 0;
        m_requestContentLength = 0;
        m_state = state_receiving_header;
    }
    if (m_state == state_receiving_header) {
        ULONG before = m_requestHeld;
        *pulBytesWritten = TakeRequestBytes(bytes, ulBufferSize);
        // The header may have come in several writes: search from just before the new bytes.
        ULONG from = before >= 3 ? before - 3 : 0;
        const char* text = reinterpret_cast<const char*>(m_request.data());
        std::string_view held(text, m_requestHeld);
        size_t end = held.find(kHeaderEnd, from);
        if (end == std::string_view::npos) {
            // A header that does not fit cannot be answered: the next read fails.
            if (m_requestHeld == kRequestCapacity) m_state = state_request_complete;
            return 0;
        }
        // Header length includes the four bytes of the blank line, so the body starts at this
        // offset.
        m_requestHeaderLength = ULONG(end + 4);
        std::string_view header = held.substr(0, m_requestHeaderLength);
        size_t field = header.find("Content-Length: ");
        m_requestContentLength =
            field == std::string_view::npos ? 0 : LONG(std::strtol(text + field + 16, nullptr, 10));
        // Body bytes that came with the header and were kept.
        m_requestBodyReceived = m_requestHeld - m_requestHeaderLength;
        // A length of -1 keeps the stub receiving; the body branch below takes no bytes for it and
        // never completes the request.
        if (m_requestContentLength == -1) {
            m_state = state_receiving_body;
        } else if (m_requestContentLength <= 0) {
            m_state = state_request_complete;
        } else {
            // Example: Content-Length 50 with 20 body bytes arriving with the header leaves 30 to
            // receive; 50 or more completes the request.
            m_state = m_requestBodyReceived < ULONG(m_requestContentLength) ? state_receiving_body
                                                                               : state_request_complete;
        }
        return 0;
    }
    if (m_state == state_receiving_body) {
        // Only the missing body bytes are taken, so extra bytes in a write are left unreported as
        // written.
        if (m_requestContentLength != -1 && m_requestBodyReceived < ULONG(m_requestContentLength)) {
            ULONG wanted = ULONG(m_requestContentLength) - m_requestBodyReceived;
            ULONG taken = TakeRequestBytes(bytes, ulBufferSize < wanted ? ulBufferSize : wanted);
            m_requestBodyReceived += taken;
            *pulBytesWritten = taken;
        }
        if (m_requestContentLength != -1 && m_requestBodyReceived >= ULONG(m_requestContentLength))
            m_state = state_request_complete;
    }
    return 0;
}

bool CIOStub::ParseRequestMethodFromRequest() {
    std::string_view header(reinterpret_cast<const char*>(m_request.data()), m_requestHeaderLength);
    // The method is the text before the first space of the request line; any name other than the
    // four known ones fails the parse.
    size_t blank = header.find(' ');
    if (blank == std::string_view::npos) return false;
    std::string_view word = header.substr(0, blank);
    const char* const names[] = {"GET", "PUT", "POST", "DELETE"};
    for (LONG i = 0; i < 4; ++i) {
        if (word == names[i]) {
            m_method = i;
            return true;
        }
    }
    return false;
}

bool CIOStub::ParseURIFromRequest() {
    std::string_view header(reinterpret_cast<const char*>(m_request.data()), m_requestHeaderLength);
    size_t blank = header.find(' ');
    if (blank == std::string_view::npos) return false;
    // The URI runs between the first two spaces of the request line, cut at a "?" so the query is
    // not part of the map lookup.
    size_t end = header.find(' ', blank + 1);
    if (end == std::string_view::npos) return false;
    size_t query = header.find('?', blank + 1);
    if (query != std::string_view::npos && query < end) end = query;
    std::string narrow(header.substr(blank + 1, end - blank - 1));
    m_uri.clear();
    // An empty URI is accepted and looked up as the empty string.
    if (narrow.empty()) return true;
    // The first call only measures the wide length; the bytes are decoded as code page 1252 by the
    // second call.
    int chars = MultiByteToWideChar(1252, 0, narrow.data(), int(narrow.size()), nullptr, 0);
    if (chars <= 0) return false;
    m_uri.resize(size_t(chars));
    MultiByteToWideChar(1252, 0, narrow.data(), int(narrow.size()), m_uri.data(), chars);
    return true;
}

void CIOStub::GenerateHTTPHeader(ULONG contentSize) {
    m_generatedHeader =
        "HTTP/1.1 200 OK\r\nCache-Control: must-revalidate, max-age=0\r\nPragma: no-cache\r\n"
        "Server: QV-EmbeddedWeb/2.4 (Quorvel Office MFP 4200; model QV4200A; serial QV12A3B4C5; "
        "firmware built 2026-03-02; tag R2.4.17)\r\n"
        "Content-Type: text/xml\r\n";
    // Content-Length is the size of the answer file, so the reader knows where the body ends.
    m_generatedHeader += plat::Format("Content-Length: %lu\r\n\r\n", contentSize);
}

bool CIOStub::LoadResponseFromFile() {
    IOSTUB_LOG(u"QVTest::CIOStub::LoadResponseFromFile");
    // m_method comes from the last parsed request and must be a valid map index.
    if (m_method < 0 || m_method > 3) return false;
    UriToFileMap& map = m_uriMaps[m_method];
    std::u16string path;
    auto entry = map.find(m_uri);
    if (entry != map.end() && !entry->second.empty()) {
        path = QVUtils::CPathUtils::Combine(m_options.ResponseFolder, entry->second.front());
        // The last file of a queue is never removed, so it keeps answering after the earlier ones
        // are used.
        if (entry->second.size() > 1) entry->second.pop_front();
    } else {
        // The URI names a file below the answer folder; it must not lead out of it.
        std::u16string relative = QVUtils::CPathUtils::ConvertForwardSlashes(m_uri.substr(0, MAX_PATH));
        if (!StaysInsideFolder(relative)) {
            log.Log(LOG_ERROR, __LINE__, u"URI leaves the answer folder: %s", relative.c_str());
            return false;
        }
        path = QVUtils::CPathUtils::Combine(m_options.ResponseFolder, relative);
    }
    log.Log(LOG_INFO, __LINE__, u"Attempting to open file : %s", path.c_str());
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD size = file == INVALID_HANDLE_VALUE ? 0 : GetFileSize(file, nullptr);
    // Empty files, files of unknown size and files over kMaxResponseSize are refused like missing
    // ones.
    if (file == INVALID_HANDLE_VALUE || size == 0 || size == INVALID_FILE_SIZE || size > kMaxResponseSize) {
        log.Log(LOG_ERROR, __LINE__, u"Error loading file, GetLastError() = 0x%x", GetLastError());
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        return false;
    }
    std::vector<BYTE> content(size);
    DWORD read = 0;
    BOOL ok = ReadFile(file, content.data(), size, &read, nullptr);
    CloseHandle(file);
    if (!ok || read != size) return false;
    // A file that already begins with a status line is sent as it is; other files get the
    // generated 200 header in front.
    bool hasHeader = size >= 5 && std::memcmp(content.data(), "HTTP/", 5) == 0;
    if (m_options.FileIncludesHeader || hasHeader) {
        m_response = std::move(content);
    } else {
        GenerateHTTPHeader(size);
        m_response.assign(m_generatedHeader.begin(), m_generatedHeader.end());
        m_response.insert(m_response.end(), content.begin(), content.end());
    }
    m_ulResponseSize = ULONG(m_response.size());
    log.Log(LOG_INFO, __LINE__, u"m_ulResponseSize = %d", int(m_ulResponseSize));
    return true;
}

ULONG CIOStub::PieceSize(ULONG bufferSize) {
    ULONG left = m_ulResponseSize - m_ulResponseSent;
    // Without random segmentation each piece is as large as the caller's buffer allows.
    if (!m_options.RandomSegmentedResponse) return bufferSize < left ? bufferSize : left;
    IOSTUB_LOG(u"QVTest::CIOStub::PieceSize");
    ULONG size;
    // Queued segment sizes are used first, one per read, and are still cut to the buffer and the
    // bytes left.
    if (!m_options.SegmentSizes.empty()) {
        size = m_options.SegmentSizes.front();
        m_options.SegmentSizes.pop_front();
    } else if (left == 0) {
        log.Log(LOG_INFO, __LINE__, u"m_ulReponseSize - m_ulResponseSent <= 0");
        size = 0;
    } else if (left < 500) {
        log.Log(LOG_INFO, __LINE__, u"m_ulResponseSize - m_ulResponseSet < 500");
        size = left;
    } else if (bufferSize < 500) {
        log.Log(LOG_INFO, __LINE__, u"ulBufferSize < 500");
        size = bufferSize;
    } else {
        log.Log(LOG_INFO, __LINE__, u"Generating random size");
        // Seeded from the tick count on each call; the piece is between 1 and one less than the
        // smaller of buffer and bytes left, so with a 1000-byte buffer and 600 left it is 1 to 599
        // and never the whole rest.
        std::minstd_rand random(GetTickCount());
        ULONG bound = (bufferSize < left ? bufferSize : left) - 1;
        size = 1 + ULONG(random() % bound);
    }
    if (size > bufferSize) {
        log.Log(LOG_INFO, __LINE__, u"sizeToSend = %d, ulBufferSize = %d", int(size), int(bufferSize));
        size = bufferSize;
    }
    // The result never passes the unsent bytes, so a large queued size on the last piece just
    // sends what remains.
    return size < left ? size : left;
}

HRESULT CIOStub::Read(PVOID pBuffer, ULONG ulBufferSize, ULONG* pulBytesRead, QVUtils::IProgress*) {
    CLogFunction log(IOStubLogModule(), &s_sourceFile, u"QVTest::CIOStub::Read", __LINE__, 0, false,
                     u"ulBufferSize = %d", int(ulBufferSize));
    if (!pulBytesRead || (!pBuffer && ulBufferSize)) return log.m_hr = IOError_Fail;
    *pulBytesRead = 0;
    if (m_options.ForceReadFail) {
        m_state = state_waiting_close;
        return log.m_hr = IOError_Fail;
    }
    // The first read after a complete request parses it and loads the answer; later reads only
    // hand out further pieces.
    if (m_state == state_request_complete) {
        m_response.clear();
        m_ulResponseSize = m_ulResponseSent = 0;
        if (m_requestHeaderLength > 0 && ParseRequestMethodFromRequest() && ParseURIFromRequest() &&
            LoadResponseFromFile()) {
            m_state = state_sending_response;
        } else {
            // Any parse or load failure moves to waiting-close, so this read fails and the next
            // returns IOError_Timeout.
            m_state = state_waiting_close;
            return log.m_hr = IOError_Fail;
        }
    } else if (m_state == state_waiting_close) {
        log.Log(LOG_INFO, __LINE__, u"Read entered with state_waiting_close");
        return log.m_hr = IOError_Timeout;
    } else if (m_state != state_sending_response) {
        return log.m_hr = IOError_Fail;
    }
    ULONG size = PieceSize(ulBufferSize);
    if (size == 0) log.Log(LOG_INFO, __LINE__, u"sizeToSend == 0");
    if (size) std::memcpy(pBuffer, m_response.data() + m_ulResponseSent, size);
    *pulBytesRead = size;
    m_ulResponseSent += size;
    log.Log(LOG_INFO, __LINE__, u"ulBytesRead = %d, m_ulResponseSent = %d", int(size), int(m_ulResponseSent));
    // Once the whole answer is sent, further reads return IOError_Timeout until a new write starts
    // the next request.
    if (m_ulResponseSent >= m_ulResponseSize) m_state = state_waiting_close;
    return 0;
}

}  // namespace QVTest

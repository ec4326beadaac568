// The XML file cache: device documents kept as files in a cache folder per device.
#include "devicemodel/cache/XmlFileCache.h"

#include "devicemodel/documents/DeviceDocumentLimits.h"
#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/KernelObjectUtils.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/SystemTimeWrapper.h"
#include "foundation/winapi/KernelApi.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/IOErrors.h"
#include "iostack/IOStub.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <memory>
#include <new>

namespace QVDeviceModel {

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVLogging::LOG_INFO;
using QVUtils::CPathUtils;

namespace {


// Declares a local CLogFunction named log in the calling method; each method then returns through
// log.m_hr, so the value it returns is also the one stored in log.m_hr.
#define FILECACHE_LOG(name) CLogFunction log(BrixCommonLogModule(), LogSourceFile(LogSource::XmlFileCache), name, __LINE__)

// Joined below the folder of this module in the constructor to form the default root path;
// Initialize points a simulated connection at its kStubModelFolder subfolder.
const WCHAR kCannedFolder[] = u"TestData\\DeviceModel\\CannedXmlFiles";
// The folder placed between the model folder and the serial-number folder in EvaluateCachePath, as
// in data\model\XmlFileCache\serial.
const WCHAR kCacheFolder[] = u"XmlFileCache";
// Formatted texts (a header line, a name) go into 260-byte buffers: at most 129 characters.
const size_t kNameBufferChars = 129;
// Size of each ReadFile call in GetStringFromCache; a document larger than this is read in several
// pieces of 64 KiB.
const DWORD kReadPiece = 64 * 1024;
// The first room for a fetched document; it doubles while the body comes.
const ULONG kFirstBodyRoom = 8 * 1024;

// The body of a document's GET, read into the text itself. The text grows as the body arrives,
// up to one byte past the device document bound, so that a longer body is refused without being
// held (the client then stops reading it and drops the channel).
struct DocumentBody {
    // Refers to the caller's string, so the DocumentBody must not outlive it; in GetStringFromHttp
    // both are locals of the same call.
    std::string& text;
    // The content buffer handed to the HTTP client; pBuffer must always point into text, and
    // ulUsed counts the bytes received so far.
    QVIOStack::ContentBuffer buffer{};
    // Set by Grow when the string cannot be enlarged; GetStringFromHttp checks it first after
    // Navigate and reports E_OUTOFMEMORY.
    bool outOfMemory = false;

    // Starts with 8 KiB of room and nothing used; the buffer's size always equals text's size.
    explicit DocumentBody(std::string& into) : text(into) {
        text.resize(kFirstBodyRoom);
        buffer = {reinterpret_cast<BYTE*>(text.data()), kFirstBodyRoom, 0};
    }
    // True only once the final byte of the bound-plus-one room has been filled, that is, once the
    // body has proved longer than the bound.
    bool TooLarge() const { return buffer.ulUsed > kMaxDeviceDocumentBytes; }

    // The read-content callback: more room once the buffer is full.
    static bool Grow(QVIOStack::ContentBuffer* buffer, void* param) {
        // param is the DocumentBody that GetStringFromHttp registered as the read-content
        // parameter.
        DocumentBody& body = *static_cast<DocumentBody*>(param);
        // No growth while room remains (ulUsed below ulSize). There is also none once the size has
        // already reached bound plus one; the buffer is then left full, and the outcome is judged
        // after Navigate.
        if (buffer->ulUsed < buffer->ulSize || buffer->ulSize > kMaxDeviceDocumentBytes) return true;
        // Doubling is capped at one byte past the bound. For example, 8 KiB becomes 16 KiB, then
        // 32 KiB, and so on, but a size whose double would pass the bound becomes exactly bound
        // plus one.
        const ULONG size = std::min<ULONG>(buffer->ulSize * 2, kMaxDeviceDocumentBytes + 1);
        try {
            body.text.resize(size);
        } catch (const std::bad_alloc&) {
            body.outOfMemory = true;
            // Returning false stops the read. The text keeps its earlier size, and the flag lets
            // GetStringFromHttp tell this case from other failures.
            return false;
        }
        // resize may move the string's storage, so the pointer is refreshed; ulUsed is untouched,
        // and further bytes land after those already received.
        buffer->pBuffer = reinterpret_cast<BYTE*>(body.text.data());
        buffer->ulSize = size;
        return true;
    }
};

// An address inside this library, to find the module's own file.
void ModuleAnchor() {}

// Returns the folder of whichever module holds ModuleAnchor, which is this library rather than the
// host executable.
std::u16string OwnModuleFolder() {
    HMODULE module = nullptr;
    // FROM_ADDRESS finds the module that contains the function's address. UNCHANGED_REFCOUNT
    // leaves the module's reference count as it is, so no FreeLibrary call is needed; on failure
    // the module is reset to null.
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(&ModuleAnchor), &module))
        module = nullptr;
    return CPathUtils::GetPathOfExecutable(module);
}

// Maps a Win32 error code the same way as the HRESULT_FROM_WIN32 macro. Zero and values that are
// already negative pass through unchanged, while ERROR_ACCESS_DENIED (5), for example, becomes
// 0x80070005.
HRESULT Win32Result(DWORD error) {
    LONG value = static_cast<LONG>(error);
    if (value <= 0) return value;
    return static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

// Folds only ASCII letters; every other character is compared exactly as it is.
WCHAR Upper(WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - u'a' + u'A') : c; }

// Whether `path` lies strictly inside `folder` (both full Windows paths; letters compared as the
// file system does, ignoring ASCII case).
bool IsInside(const std::u16string& folder, const std::u16string& path) {
    // Trailing backslashes are removed so that "C:\data\" and "C:\data" act alike; for a root such
    // as "C:\", the base becomes "C:".
    std::u16string base = folder;
    while (!base.empty() && base.back() == u'\\') base.pop_back();
    // The path must be longer than the base plus a separator and must have a backslash right after
    // the base. With base "C:\data", "C:\database" fails because its eighth character is 'b', and
    // "C:\data\" fails on length, so the folder itself never counts.
    if (path.size() <= base.size() + 1 || path[base.size()] != u'\\') return false;
    for (size_t i = 0; i < base.size(); ++i)
        if (Upper(path[i]) != Upper(base[i])) return false;
    return true;
}

// Resolves relative parts and "." and ".." against the current directory by text alone. This lets
// IsInside compare canonical forms of the root and the candidate path.
bool FullPath(const std::u16string& path, std::u16string& full) {
    WCHAR buffer[MAX_PATH * 4];
    DWORD length = ::GetFullPathNameW(path.c_str(), MAX_PATH * 4, buffer, nullptr);
    // A zero length is a failure. A length of at least the buffer size is the size the call would
    // need, so paths of 1040 characters or more are refused rather than cut.
    if (length == 0 || length >= MAX_PATH * 4) return false;
    full.assign(buffer, length);
    return true;
}

// A component that Windows would reduce to nothing or to a step up: only dots and blanks.
bool IsDotComponent(const std::u16string& component) {
    if (component.empty()) return false;
    for (WCHAR c : component)
        if (c != u'.' && c != u' ') return false;
    return true;
}

// Frees the descriptor of attributes built by CreateGlobalSecurityAttributes.
void FreeSecurityAttributes(SECURITY_ATTRIBUTES& attributes) {
    // The pointer is set to null afterwards, so calling this twice on the same attributes frees
    // nothing the second time.
    if (attributes.lpSecurityDescriptor) QVWinApi::g_pKernelApi->LocalFree(static_cast<HLOCAL>(attributes.lpSecurityDescriptor));
    attributes.lpSecurityDescriptor = nullptr;
}

}  // namespace

// Only sets the root of the canned documents; Initialize does the rest of the setup.
CXmlFileCache::CXmlFileCache() {
    FILECACHE_LOG(u"QVDeviceModel::CXmlFileCache::CXmlFileCache");
    try {
        // The root is the canned folder below this module's own folder. If building that path
        // throws, the bare relative folder is used, which resolves against the current directory
        // when it is used.
        m_wstrRootPath = CPathUtils::Combine(OwnModuleFolder(), kCannedFolder);
    } catch (...) {
        m_wstrRootPath = kCannedFolder;
    }
}

CXmlFileCache::~CXmlFileCache() {
    FILECACHE_LOG(u"QVDeviceModel::CXmlFileCache::~CXmlFileCache");
    // Hands back the client that Initialize took with AddRef, then closes the cross-process mutex
    // handle; Terminate only logs.
    if (m_pHttpClient) m_pHttpClient->Dispose();
    m_pHttpClient = nullptr;
    if (m_hCacheMutex) QVWinApi::g_pKernelApi->CloseHandle(m_hCacheMutex);
    m_hCacheMutex = nullptr;
    Terminate();
}

bool CXmlFileCache::IsValidFolderName(const std::u16string& name) {
    if (name.empty()) return false;
    std::u16string component;
    // The loop runs one step past the end, so the final component is checked too. "QV\.." fails on
    // its last component, while "a//b" passes because the empty component between the slashes is
    // not a dot component.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == u'\\' || name[i] == u'/') {
            if (IsDotComponent(component)) return false;
            component.clear();
            continue;
        }
        WCHAR c = name[i];
        // ':' is refused so that a name cannot form a drive-relative path or an alternate stream;
        // control characters, including DEL, are refused as well.
        if (c == u':' || c < 0x20 || c == 0x7F) return false;
        component += c;
    }
    return true;
}

bool CXmlFileCache::EvaluateFilePath(const std::u16string& root, const std::u16string& uri, std::u16string& path) {
    path.clear();
    if (root.empty() || uri.empty()) return false;
    // Only the first MAX_PATH characters are used, so two URIs that differ only beyond that point
    // map to the same file.
    std::u16string cut = uri.substr(0, MAX_PATH);
    // A single leading slash is skipped. "//a" therefore begins with an empty segment and is
    // refused, and so is "/" on its own.
    size_t start = cut[0] == u'/' ? 1 : 0;
    // i runs up to the string's size so that the last segment is read. Setting i to end, followed
    // by ++i, steps over each slash, so a trailing slash, as in "a/", produces an empty final
    // segment and is refused.
    for (size_t i = start; i <= cut.size(); ++i) {
        size_t end = cut.find(u'/', i);
        if (end == std::u16string::npos) end = cut.size();
        std::u16string segment = cut.substr(i, end - i);
        if (segment.empty() || IsDotComponent(segment)) return false;
        // A segment shorter than the prefix compares its whole self against the prefix and never
        // matches, so short segments pass this test.
        if (segment.compare(0, std::char_traits<WCHAR>::length(kTempPrefix), kTempPrefix) == 0) return false;
        for (size_t k = 0; k < segment.size(); ++k) {
            WCHAR c = segment[k];
            if (c < 0x20 || c == 0x7F) return false;
            switch (c) {
            case u'\\': case u':': case u'<': case u'>': case u'"': case u'|': case u'?': case u'*':
                return false;
            default:
                break;
            }
            // UTF-16 surrogates only in pairs (a cut may split one).
            if (c >= 0xD800 && c <= 0xDBFF) {
                if (k + 1 >= segment.size() || segment[k + 1] < 0xDC00 || segment[k + 1] > 0xDFFF) return false;
                ++k;
            } else if (c >= 0xDC00 && c <= 0xDFFF) {
                return false;
            }
        }
        i = end;
    }
    // The checked cut, with "/" turned into "\", is joined below the root; for example,
    // "/dev/info.xml" becomes root\dev\info.xml.
    std::u16string joined = CPathUtils::Combine(root, CPathUtils::ConvertForwardSlashes(cut));
    std::u16string fullRoot, fullJoined;
    // Even after the segment checks, the full-path test makes sure the joined path resolves
    // strictly inside the root. It also refuses paths too long for FullPath.
    if (!FullPath(root, fullRoot) || !FullPath(joined, fullJoined) || !IsInside(fullRoot, fullJoined)) return false;
    path = joined;
    return true;
}

HRESULT CXmlFileCache::Initialize(const std::u16string& modelName, const std::u16string& serialNumber,
                                  QVIOStack::IDeviceConnection* connection, QVIOStack::IHTTPClient* client) {
    FILECACHE_LOG(u"QVDeviceModel::CXmlFileCache::Initialize");
    // All four arguments are required; an empty name or a null pointer leaves the object
    // unchanged.
    if (modelName.empty() || serialNumber.empty() || !connection || !client) return log.m_hr = E_INVALIDARG;
    // The names become folders below the data folder: nothing may lead the cache root elsewhere.
    if (!IsValidFolderName(modelName) || !IsValidFolderName(serialNumber)) {
        log.Log(LOG_ERROR, __LINE__, u"CXmlFileCache::Initialize: refused cache folder names %s, %s", modelName,
                serialNumber);
        return log.m_hr = E_INVALIDARG;
    }
    m_wstrModelName = modelName;
    m_wstrSerialNumber = serialNumber;

    // Security attributes for the named mutex, so that processes using the same device can open
    // it; they are freed on every path below.
    SECURITY_ATTRIBUTES attributes{};
    HRESULT hr = QVUtils::CKernelObjectUtils::CreateGlobalSecurityAttributes(&attributes);
    if (FAILED(hr)) {
        log.Log(LOG_ERROR, __LINE__, u"CXmlFileCache::Initialize: failed to create security attributes for mutex.");
        return log.m_hr = hr;
    }
    // The mutex name is built from the device's identity. After the truncation to 129 characters,
    // the model and serial together get 115 of them, so two devices whose combined names share
    // their first 115 characters share one mutex.
    std::u16string text = u"XmlFileCache#" + modelName + u"#" + serialNumber;
    if (text.size() > kNameBufferChars) text.resize(kNameBufferChars);
    std::u16string mutexName;
    hr = QVUtils::CKernelObjectUtils::GenerateObjectName(text, mutexName);
    if (FAILED(hr)) {
        log.Log(LOG_ERROR, __LINE__, u"CXmlFileCache::Initialize: failed to generate mutex name.");
        FreeSecurityAttributes(attributes);
        return log.m_hr = hr;
    }
    // A second Initialize drops the earlier mutex handle before it makes a new one.
    if (m_hCacheMutex) QVWinApi::g_pKernelApi->CloseHandle(m_hCacheMutex);
    // The mutex is created unowned. If another process already made one under this name, the call
    // opens that mutex instead, which is how processes sharing a device end up serialised.
    m_hCacheMutex = QVWinApi::g_pKernelApi->CreateMutexW(&attributes, FALSE, mutexName.c_str());
    // Opened for waiting and for releasing: a handle that may only wait could take the mutex and
    // never give it back.
    if (!m_hCacheMutex && ::GetLastError() == ERROR_ACCESS_DENIED)
        m_hCacheMutex = QVWinApi::g_pKernelApi->OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, mutexName.c_str());
    // GetLastError is read at once, before logging can change it, and turned into an HRESULT for
    // the return.
    if (!m_hCacheMutex) {
        DWORD error = ::GetLastError();
        log.Log(LOG_ERROR, __LINE__, u"CXmlFileCache::Initialize: failed to create mutex, ERR=%ld",
                static_cast<LONG>(error));
        FreeSecurityAttributes(attributes);
        return log.m_hr = Win32Result(error);
    }
    FreeSecurityAttributes(attributes);

    // The mutex must exist before this point because PurgeCache acquires it. Every successful
    // Initialize therefore starts with an empty cache folder for the device, and a purge failure
    // does not fail Initialize.
    hr = EvaluateCachePath(modelName, serialNumber);
    if (FAILED(hr)) return log.m_hr = hr;
    PurgeCache();

    // A simulated connection is pointed at the canned documents below the root path. Those files
    // hold bodies only, with no headers.
    if (QVTest::CIOStub* stub = dynamic_cast<QVTest::CIOStub*>(connection)) {
        stub->SetResponseFilePath(CPathUtils::Combine(m_wstrRootPath, kStubModelFolder, true).c_str());
        stub->SetFileIncludesHeader(false);
    }
    // AddRef comes before the old client is disposed, so passing the same client again does not
    // release it before it is stored.
    client->AddRef();
    if (m_pHttpClient) m_pHttpClient->Dispose();
    m_pHttpClient = client;
    return log.m_hr = hr;
}

HRESULT CXmlFileCache::EvaluateCachePath(const std::u16string& modelName, const std::u16string& serialNumber) {
    FILECACHE_LOG(u"QVDeviceModel::CXmlFileCache::EvaluateCachePath");
    const std::u16string dataFolder = CPathUtils::GetQuorvelDataDirectory();
    // A case-sensitive test of whether the data folder already ends with the given text.
    auto endsWith = [&dataFolder](const std::u16string& tail) {
        return dataFolder.size() >= tail.size() && dataFolder.compare(dataFolder.size() - tail.size(), tail.size(), tail) == 0;
    };
    std::u16string root = dataFolder;
    // The model folder is added only when the data folder does not already end with it. For a data
    // folder ending in "\QV4200A" and model "QV4200A", the root is data\XmlFileCache\serial;
    // otherwise it is data\QV4200A\XmlFileCache\serial.
    if (!endsWith(modelName) && !endsWith(modelName + u"\\")) root = CPathUtils::Combine(root, modelName);
    root = CPathUtils::Combine(CPathUtils::Combine(root, kCacheFolder), serialNumber);
    log.Log(LOG_INFO, __LINE__, u"EvaluateCachePath: m_wstrCacheRootPath = %s", root);

    std::u16string fullData, fullRoot;
    // The cache root must resolve strictly inside the data folder, because PurgeCache deletes
    // everything below it.
    if (!FullPath(dataFolder, fullData) || !FullPath(root, fullRoot) || !IsInside(fullData, fullRoot)) {
        log.Log(LOG_ERROR, __LINE__, u"EvaluateCachePath: %s is not inside the data folder %s", root, dataFolder);
        return log.m_hr = E_INVALIDARG;
    }
    SECURITY_ATTRIBUTES attributes{};
    HRESULT hr = QVUtils::CKernelObjectUtils::CreateGlobalSecurityAttributes(&attributes);
    // Folders are created with the shared security attributes. The attributes are freed whether
    // creation succeeded or not.
    if (SUCCEEDED(hr)) hr = CPathUtils::CreatePathHierarchy(root, &attributes);
    FreeSecurityAttributes(attributes);
    if (FAILED(hr)) {
        log.Log(LOG_ERROR, __LINE__, u"Failed to create path hierarchy for the XML file cache: %s", root);
        return log.m_hr = hr;
    }
    // Set only on success, so a failed call leaves any earlier cache root in place.
    m_wstrCacheRootPath = root;
    return log.m_hr = S_OK;
}

HRESULT CXmlFileCache::Terminate() {
    FILECACHE_LOG(u"QVDeviceModel::CXmlFileCache::Terminate");
    // Holds no resources of its own; the destructor frees the client and the mutex.
    return log.m_hr = S_OK;
}

HRESULT CXmlFileCache::OpenSession(QVUtils::IProgress* progress, ULONG retryMs) {
    FILECACHE_LOG(u"QVDeviceModel::CXmlFileCache::OpenSession");
    // Before Initialize has stored a client there is nothing to open, so the call returns
    // E_UNEXPECTED.
    if (!m_pHttpClient) return log.m_hr = E_UNEXPECTED;
    HRESULT hr = m_pHttpClient->OpenSession(progress, retryMs);
    if (SUCCEEDED(hr)) return log.m_hr = hr;
    // The client's failure codes are mapped to this library's own errors. Codes not listed
    // collapse to E_FAIL after being logged, and a cancellation passes through unchanged.
    switch (static_cast<DWORD>(hr)) {
    case static_cast<DWORD>(QVIOStack::Error_DeviceBusy):
        return log.m_hr = E_FILECACHE_DEVICEBUSY;
    case static_cast<DWORD>(QVIOStack::Error_OpenFailed):
        log.Log(LOG_ERROR, __LINE__, u"HTTP OpenSession failed.");
        return log.m_hr = E_SM_DEVICENOTFOUND;
    case static_cast<DWORD>(QVIOStack::Error_DeviceNotInstalled):
        log.Log(LOG_ERROR, __LINE__, u"HTTP OpenSession failed. with Error_DeviceNotInstalled");
        return log.m_hr = E_SM_DEVICENOTINSTALLED;
    case static_cast<DWORD>(QVIOStack::Error_Cancelled):
        return log.m_hr = QVIOStack::Error_Cancelled;
    default:
        log.Log(LOG_ERROR, __LINE__, u"HTTP client layer reported OpenSession failure %ld", static_cast<LONG>(hr));
        return log.m_hr = E_FAIL;
    }
}

HRESULT CXmlFileCache::CloseSession() {
    FILECACHE_LOG(u"QVDeviceModel::CXmlFileCache::CloseSession");
    // Before Initialize there is no client, so the call returns E_UNEXPECTED.
    if (!m_pHttpClient) return log.m_hr = E_UNEXPECTED;
    return log.m_hr = m_pHttpClient->CloseSession();
}

HRESULT CXmlFileCache::GetStringForUri(const std::u16string& uri, bool bypassCache, std::u16string& etag,
                                       std::string& text, XmlCacheTimes& times, QVUtils::IProgress* progress) {
    FILECACHE_LOG(u"QVDeviceModel::CXmlFileCache::GetStringForUri");
    // Progress is passed to the HTTP fetch through an aggregator with one step.
    QVUtils::CProgressAggregator aggregator(progress, 1);
    // The text is cleared first, so a failed call returns no stale content.
    text.clear();
    if (uri.empty()) return log.m_hr = E_INVALIDARG;

    bool bypass = bypassCache;
    std::u16string path;
    // A URI that cannot name a file inside the cache root is fetched as with bypass: failing it
    // would lose a document the device serves.
    if (!bypass && m_hCacheMutex && !EvaluateFilePath(m_wstrCacheRootPath, uri, path)) {
        log.Log(LOG_ERROR, __LINE__, u"CXmlFileCache::GetStringForUri: %s cannot be a cache file, fetched uncached",
                uri);
        bypass = true;
    }
    HRESULT hr;
    if (!bypass) {
        // The mutex is held from the file test to the file write, so a second process asking for
        // the same URI waits and then finds the written file instead of fetching it again.
        hr = AcquireCacheMutex();
        if (FAILED(hr)) return log.m_hr = hr;
        hr = GetStringFromCache(uri, etag, text, times);
        // Any result other than a miss, whether a hit or a read error, ends the call here. A
        // damaged file has already been deleted by GetStringFromCache and comes back as a miss.
        if (hr != E_BCM_CACHE_MISS) {
            ReleaseCacheMutex();
            return log.m_hr = hr;
        }
    }
    // Times are gathered into a local first, so the caller's times change only when the fetch
    // succeeds.
    XmlCacheTimes fetched;
    // The caller's etag goes out as If-None-Match. A 304 reply comes back as E_BCM_NOT_MODIFIED,
    // which is a failure, so nothing is written to the cache in that case.
    hr = GetStringFromHttp(uri, etag, text, fetched, &aggregator);
    if (FAILED(hr)) {
        log.Log(LOG_ERROR, __LINE__, u"CXmlFileCache:: GetStringForUri: GetStringFromHttp failed hr = 0x%08X",
                static_cast<DWORD>(hr));
        if (!bypass) ReleaseCacheMutex();
        return log.m_hr = hr;
    }
    times = fetched;
    if (!bypass) {
        // A failed cache write is only logged; the fetched text is still returned with the fetch's
        // result.
        HRESULT updated = UpdateCache(uri, text);
        if (FAILED(updated))
            log.Log(LOG_ERROR, __LINE__, u"Failed to update cache for %s, HR = 0x%08X", uri,
                    static_cast<DWORD>(updated));
        ReleaseCacheMutex();
    }
    return log.m_hr = hr;
}

HRESULT CXmlFileCache::GetStringFromCache(const std::u16string& uri, std::u16string& etag, std::string& text,
                                          XmlCacheTimes& times) {
    FILECACHE_LOG(u"QVDeviceModel::CXmlFileCache::GetStringFromCache");
    std::u16string path;
    // An invalid path and a missing file both count as a miss, which sends the caller to HTTP.
    if (!EvaluateFilePath(m_wstrCacheRootPath, uri, path) || !QVUtils::CFileUtils::FileExists(path)) {
        log.Log(LOG_INFO, __LINE__, u"Requested entry not found in cache.");
        return log.m_hr = E_BCM_CACHE_MISS;
    }
    // Other readers may open the file at the same time, but not writers.
    HANDLE file = QVWinApi::g_pKernelApi->CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        log.Log(LOG_ERROR, __LINE__, u"Unable to create stream from cache file %s.", path);
        return log.m_hr = E_ACCESSDENIED;
    }
    HRESULT hr = S_OK;
    bool damaged = false;
    try {
        // Read as a text-mode stream does: a carriage return before a line feed is dropped. No
        // more than one byte past the device document bound is read.
        std::string bytes;
        std::unique_ptr<char[]> piece(new char[kReadPiece]);
        while (bytes.size() <= kMaxDeviceDocumentBytes) {
            DWORD read = 0;
            // A failed read is thrown, caught as a std::exception below, and returned as
            // E_ACCESSDENIED.
            if (!::ReadFile(file, piece.get(), kReadPiece, &read, nullptr)) throw std::runtime_error("read failed");
            if (read == 0) break;
            bytes.append(piece.get(), std::min<size_t>(read, kMaxDeviceDocumentBytes + 1 - bytes.size()));
        }
        text.clear();
        text.reserve(bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i)
            if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) text += bytes[i];
        // Only whole documents are ever written here: a file past the bound, or a text that does
        // not load as a document (cut off, overwritten), is a damaged file.
        damaged = bytes.size() > kMaxDeviceDocumentBytes || !IsLoadableDeviceDocument(text);
        // No tag is stored with a cache file, so a hit always returns an empty etag.
        times.Flag = false;
        etag.clear();
    } catch (const std::bad_alloc&) {
        log.Log(LOG_ERROR, __LINE__, u"Unable to allocate memory for stream.");
        hr = E_OUTOFMEMORY;
    } catch (const std::exception&) {
        log.Log(LOG_ERROR, __LINE__, u"Unable to read cached object from stream.");
        hr = E_ACCESSDENIED;
    }
    // The handle is closed before the possible delete; the file was opened without delete sharing,
    // so DeleteFileW would otherwise fail.
    QVWinApi::g_pKernelApi->CloseHandle(file);
    if (FAILED(hr)) {
        text.clear();
        return log.m_hr = hr;
    }
    if (damaged) {
        // Deleted and fetched again from the device by the caller, still under the mutex.
        text.clear();
        log.Log(LOG_ERROR, __LINE__, u"CXmlFileCache::GetStringFromCache: %s is damaged; fetched again.", path);
        if (!QVWinApi::g_pKernelApi->DeleteFileW(path.c_str()))
            log.Log(LOG_ERROR, __LINE__, u"Failed to delete %s, last error = %ld.", path,
                    static_cast<LONG>(::GetLastError()));
        return log.m_hr = E_BCM_CACHE_MISS;
    }
    // A file's last-write time is the moment UpdateCache wrote it, so this gives the document's
    // update time; Expires is set to the same moment.
    hr = ObtainFileModificationTime(path, times.Updated);
    if (FAILED(hr)) return log.m_hr = hr;
    times.Expires = times.Updated;
    return log.m_hr = S_OK;
}

HRESULT CXmlFileCache::GetStringFromHttp(const std::u16string& uri, std::u16string& etag, std::string& text,
                                         XmlCacheTimes& times, QVUtils::IProgress* progress) {
    FILECACHE_LOG(u"QVDeviceModel::CXmlFileCache::GetStringFromHttp");
    QVUtils::CProgressAggregator aggregator(progress, 1);
    if (!m_pHttpClient) return log.m_hr = E_UNEXPECTED;
    QVIOStack::CHTTPNavigateParams params;
    params.SetHTTPRequestMethod(QVIOStack::HTTPRequestMethod_GET);
    params.SetURI(uri.c_str());
    std::string body;
    // The body is received directly into a local string, which is swapped into text only after a
    // complete 200 reply.
    DocumentBody bounded(body);
    params.SetContentBuffer(&bounded.buffer);
    params.SetReadContentCallback(&DocumentBody::Grow);
    params.SetReadContentParam(&bounded);
    if (!etag.empty()) {
        std::u16string line = u"If-None-Match: " + etag + u"\r\n";
        // The header goes only when it fits the request's header buffer; else the GET is unconditional.
        if (line.size() <= kNameBufferChars) params.SetExtraHeaders(line.c_str());
    }
    // The answer is read before another thread's exchange on the same client can replace it.
    QVIOStack::CHTTPExchangeLock exchange(m_pHttpClient);
    HRESULT hr = m_pHttpClient->Navigate(&params, &aggregator);
    if (bounded.outOfMemory) {
        log.Log(LOG_ERROR, __LINE__, u"Unable to allocate memory for string.");
        return log.m_hr = E_OUTOFMEMORY;
    }
    // Size overflow counts only for a 200 status; for any other status, the larger body falls
    // through to the status and error handling below.
    if ((hr == QVIOStack::Error_BufferFull || (hr == 0 && bounded.TooLarge())) &&
        m_pHttpClient->GetStatusCode() == 200) {
        log.Log(LOG_ERROR, __LINE__, u"The document at %s is larger than %lu bytes.", uri,
                static_cast<ULONG>(kMaxDeviceDocumentBytes));
        return log.m_hr = E_FAIL;
    }
    if (hr == QVIOStack::Error_OpenFailed) {
        log.Log(LOG_ERROR, __LINE__, u"HTTP Open failed.");
        return log.m_hr = E_SM_DEVICENOTFOUND;
    }
    if (hr == QVIOStack::Error_Cancelled) {
        log.Log(LOG_ERROR, __LINE__, u"HTTP operation was aborted.");
        return log.m_hr = E_ABORT;
    }
    if (hr != 0) {
        log.Log(LOG_ERROR, __LINE__, u"HTTP client layer reported failure 0x%08X on %s.", static_cast<DWORD>(hr), uri);
        // This separates a device that did not answer in time from other transport failures.
        if (m_pHttpClient->EndedByTimeBound()) {
            log.Log(LOG_ERROR, __LINE__, u"%s did not come in time.", uri);
            return log.m_hr = E_BCM_TIMED_OUT;
        }
        return log.m_hr = E_FAIL;
    }
    LONG status = m_pHttpClient->GetStatusCode();
    switch (status) {
    case 200: {
        const ULONG length = bounded.buffer.ulUsed;
        // A 200 reply with an empty body is a failure rather than an empty document.
        if (length < 1) {
            log.Log(LOG_ERROR, __LINE__, u"No content returned in HTTP response when content expected.");
            return log.m_hr = E_FAIL;
        }
        try {
            // The body is cut from its allocated room down to the bytes actually received, then
            // swapped into text without a copy.
            body.resize(length);
            text.swap(body);
            const WCHAR* answerTag = m_pHttpClient->GetHeaderEntry(u"ETag");
            // A reply without an ETag header gives an empty tag.
            etag = answerTag ? answerTag : u"";
        } catch (const std::bad_alloc&) {
            log.Log(LOG_ERROR, __LINE__, u"Unable to allocate memory for string.");
            text.clear();
            return log.m_hr = E_OUTOFMEMORY;
        }
        // GetSystemTime gives UTC; Flag is cleared, as it is on a cache hit.
        QVWinApi::g_pKernelApi->GetSystemTime(&times.Updated);
        times.Expires = times.Updated;
        times.Flag = false;
        return log.m_hr = S_OK;
    }
    case 204:
        log.Log(LOG_ERROR, __LINE__, u"HTTP response header indicates no content.");
        return log.m_hr = E_BCM_NO_CONTENT;
    case 304:
        log.Log(LOG_INFO, __LINE__, u"HTTP response header indicates resource not modified since last request");
        return log.m_hr = E_BCM_NOT_MODIFIED;
    case 400:
        log.Log(LOG_ERROR, __LINE__, u"HTTP response header indicates a bad request, %s", uri);
        return log.m_hr = E_BCM_BAD_REQUEST;
    default:
        // The status travels as the sender reports it (facility 25), so that callers can tell a
        // resource the device lacks from a failed exchange.
        log.Log(LOG_ERROR, __LINE__, u"Non-OK HTTP status: %ld", status);
        // For example, status 404 becomes 0x80190194.
        return log.m_hr = static_cast<HRESULT>(0x80190000u + (static_cast<DWORD>(status) & 0xFFFFu));
    }
}

HRESULT CXmlFileCache::UpdateCache(const std::u16string& uri, const std::string& text) {
    FILECACHE_LOG(u"QVDeviceModel::CXmlFileCache::UpdateCache");
    std::u16string path;
    // A URI that cannot name a file inside the root is never written.
    if (!EvaluateFilePath(m_wstrCacheRootPath, uri, path)) return log.m_hr = E_INVALIDARG;
    const std::u16string folder = CPathUtils::StripFilename(path);
    SECURITY_ATTRIBUTES attributes{};
    HRESULT hr = QVUtils::CKernelObjectUtils::CreateGlobalSecurityAttributes(&attributes);
    // Folders are created for nested URIs, so "a/b/c.xml" gets root\a\b before the file is
    // written.
    if (SUCCEEDED(hr)) hr = CPathUtils::CreatePathHierarchy(folder, &attributes);
    if (FAILED(hr)) {
        // The attributes are kept after success because CreateFileW below uses them; they are
        // freed on this failure path and right after the create.
        FreeSecurityAttributes(attributes);
        log.Log(LOG_ERROR, __LINE__, u"Unable to create path hierarchy for %s.", path);
        return log.m_hr = hr;
    }
    // The document is written beside its file under a name no URI maps to, then renamed over it:
    // a failed write, a killed process or an abandoned mutex never leaves half a document to be
    // served. The new file gets the shared security descriptor, which the rename keeps, and its
    // last-write time is the time of this update.
    const std::u16string temp = CPathUtils::Combine(
        folder, std::u16string(kTempPrefix) + plat::Format(u"%lu-%lu.tmp", QVWinApi::g_pKernelApi->GetCurrentProcessId(),
                                                           QVWinApi::g_pKernelApi->GetCurrentThreadId()));
    HANDLE file = QVWinApi::g_pKernelApi->CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &attributes,
                                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    FreeSecurityAttributes(attributes);
    if (file == INVALID_HANDLE_VALUE) {
        log.Log(LOG_ERROR, __LINE__, u"Failed to create/open file for %s, last error = %ld.", path,
                static_cast<LONG>(::GetLastError()));
        return log.m_hr = E_ACCESSDENIED;
    }
    size_t done = 0;
    bool written = true;
    while (done < text.size()) {
        // Writes in pieces of at most 1 MiB (1 << 20). A write that reports zero bytes is treated
        // as a failure so the loop cannot spin forever.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 20));
        DWORD count = 0;
        if (!QVWinApi::g_pKernelApi->WriteFile(file, text.data() + done, chunk, &count, nullptr) || count == 0) {
            written = false;
            break;
        }
        done += count;
    }
    // The handle is closed before the rename or delete that follows.
    QVWinApi::g_pKernelApi->CloseHandle(file);
    if (!written) {
        log.Log(LOG_ERROR, __LINE__, u"Caught exception %S while copying streams", "WriteFile failed");
        QVWinApi::g_pKernelApi->DeleteFileW(temp.c_str());
        return log.m_hr = E_FAIL;
    }
    // Replaces the previous document in one step. On failure the temporary file is removed and the
    // old file, if any, stays as it was.
    if (!QVWinApi::g_pKernelApi->MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        log.Log(LOG_ERROR, __LINE__, u"Failed to create/open file for %s, last error = %ld.", path,
                static_cast<LONG>(::GetLastError()));
        QVWinApi::g_pKernelApi->DeleteFileW(temp.c_str());
        return log.m_hr = E_ACCESSDENIED;
    }
    return log.m_hr = S_OK;
}

HRESULT CXmlFileCache::AcquireCacheMutex() {
    FILECACHE_LOG(u"QVDeviceModel::CXmlFileCache::AcquireCacheMutex");
    // The wait is INFINITE, so WAIT_TIMEOUT is not an expected result.
    DWORD wait = QVWinApi::g_pKernelApi->WaitForSingleObject(m_hCacheMutex, INFINITE);
    switch (wait) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // the previous owner died: the mutex is ours
        return log.m_hr;
    case WAIT_TIMEOUT:
        log.Log(LOG_ERROR, __LINE__, u"CXmlFileCache::AcquireMutex: unexpected timout waiting for mutex.");
        return log.m_hr = E_FAIL;
    case WAIT_FAILED:
        log.Log(LOG_ERROR, __LINE__, u"CXmlFileCache::AcquireMutex: wait for mutex failed with ERR=%ld",
                static_cast<LONG>(::GetLastError()));
        return log.m_hr = E_FAIL;
    default:
        log.Log(LOG_ERROR, __LINE__, u"CXmlFileCache::AcquireMutex: unexpected return code from mutex wait: %ld",
                static_cast<LONG>(wait));
        return log.m_hr = E_FAIL;
    }
}

HRESULT CXmlFileCache::ReleaseCacheMutex() {
    FILECACHE_LOG(u"QVDeviceModel::CXmlFileCache::ReleaseCacheMutex");
    // A failed release is only logged; the returned value does not report it.
    if (!QVWinApi::g_pKernelApi->ReleaseMutex(m_hCacheMutex))
        log.Log(LOG_ERROR, __LINE__, u"CXmlFileCache::ReleaseMutex: failed to release cache mutex, ERR=%ld.",
                static_cast<LONG>(::GetLastError()));
    return log.m_hr;
}

HRESULT CXmlFileCache::ObtainFileModificationTime(const std::u16string& path, SYSTEMTIME& updated) {
    FILECACHE_LOG(u"QVDeviceModel::CXmlFileCache::ObtainFileModificationTime");
    // Opened only to read the last-write time, with no particular attributes.
    HANDLE file = QVWinApi::g_pKernelApi->CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                      OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        log.Log(LOG_ERROR, __LINE__, u"CXmlFileCache::ObtainFileModificationTime: failed to open %s.", path);
        return log.m_hr = E_FAIL;
    }
    FILETIME lastWrite{};
    HRESULT hr = S_OK;
    if (!QVWinApi::g_pKernelApi->GetFileTime(file, nullptr, nullptr, &lastWrite)) {
        log.Log(LOG_ERROR, __LINE__, u"CXmlFileCache::ObtainFileModificationTime: failed to get file time on %s.",
                path);
        hr = E_FAIL;
    } else {
        // A zero year is taken to mean the FILETIME could not be converted, and is reported as a
        // failure.
        QVUtils::SystemTimeWrapper time(lastWrite);
        if (time.wYear == 0) {
            log.Log(LOG_ERROR, __LINE__,
                    u"CXmlFileCache::ObtainFileModificationTime: failed to get file time on %s.", path);
            hr = E_FAIL;
        } else {
            // Copied field by field in SYSTEMTIME's order: year, month, day of week, day, hour,
            // minute, second, milliseconds.
            updated = SYSTEMTIME{time.wYear,   time.wMonth,  time.wDayOfWeek, time.wDay,
                                 time.wHour,   time.wMinute, time.wSecond,    time.wMilliseconds};
        }
    }
    if (!QVWinApi::g_pKernelApi->CloseHandle(file))
        log.Log(LOG_ERROR, __LINE__, u"CXmlFileCache::ObtainFileModificationTime: failed to close file handle on %s.",
                path);
    return log.m_hr = hr;
}

HRESULT CXmlFileCache::PurgeCache() {
    FILECACHE_LOG(u"QVDeviceModel::CXmlFileCache::PurgeCache");
    // Until EvaluateCachePath has set a cache root, there is nothing to purge, and
    // E_SM_NOFILECACHE is returned without touching the mutex.
    if (m_wstrModelName.empty() || m_wstrSerialNumber.empty() || m_wstrCacheRootPath.empty())
        return log.m_hr = E_SM_NOFILECACHE;
    HRESULT hr = AcquireCacheMutex();
    if (FAILED(hr)) return log.m_hr = hr;
    // The contents go, the root stays; the walk never follows a link out of the root.
    if (!QVUtils::CFileUtils::DeleteFolder(m_wstrCacheRootPath, false)) {
        log.Log(LOG_ERROR, __LINE__, u"CXmlFileCache::PurgeCache: failed to purge the cache.");
        hr = E_FAIL;
    }
    // The mutex is released whether or not the deletion succeeded, so a failed purge does not
    // leave other processes waiting.
    ReleaseCacheMutex();
    return log.m_hr = hr;
}

}  // namespace QVDeviceModel

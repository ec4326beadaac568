/*
 * Keeps a map from resource type to a heap-allocated entry holding the type's URI, cache mode,
 * revision, ETag, times and possibly a document, and serves parsed documents from it. The
 * constructor registers the discovery tree, and RegisterResource adds further types. Every
 * GetDocument overload ends in the five-argument one. Under the cache's critical section, it
 * either hands out the document an entry already holds, when the mode is not 0, or fetches the
 * text through the file cache and parses it with the factory. Each entry owns one reference to its
 * document and releases it on destruction or purge.
 */
#include "devicemodel/cache/XmlDocumentCache.h"

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/resources/ResourceTypes.h"
#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/utils/ScopedLock.h"

#include <memory>

namespace QVDeviceModel {

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVLogging::LOG_INFO;

// Declares a local named log in the calling scope. The methods store their result in its m_hr, so
// the macro can be used only once per scope.
#define DOCCACHE_LOG(name) \
    CLogFunction log(BrixCommonLogModule(), LogSourceFile(LogSource::XmlDocumentCache), name, __LINE__)

namespace {

// One information line of the entry's source file.
void EntryLine(const WCHAR* text) { BrixCommonLogModule()->Log(nullptr, LOG_INFO, u"%s", text); }

}  // namespace

// ---- CXmlDocumentCacheEntry

CXmlDocumentCacheEntry::CXmlDocumentCacheEntry() { EntryLine(u"CXmlDocumentCacheEntry::CXmlDocumentCacheEntry(void)"); }

// The copy shares the same document pointer and therefore needs its own reference, taken in the
// body, to balance the Dispose in its own destructor.
CXmlDocumentCacheEntry::CXmlDocumentCacheEntry(const CXmlDocumentCacheEntry& other)
    : m_resourceType(other.m_resourceType),
      m_resourceUri(other.m_resourceUri),
      m_revision(other.m_revision),
      m_volatile(other.m_volatile),
      m_updated(other.m_updated),
      m_expires(other.m_expires),
      m_document(other.m_document),
      m_etag(other.m_etag) {
    EntryLine(u"CXmlDocumentCacheEntry::CXmlDocumentCacheEntry(const CXmlDocumentCacheEntry&)");
    if (m_document) m_document->AddRef();
}

// The entry owns one reference to its document; the copy constructor and the Document setter are
// the only places that take one.
CXmlDocumentCacheEntry::~CXmlDocumentCacheEntry() {
    EntryLine(u"CXmlDocumentCacheEntry::~CXmlDocumentCacheEntry");
    if (m_document) m_document->Dispose();
}

// Goes through the copy constructor, so the clone holds its own document reference and outlives a
// later purge of this entry.
CXmlDocumentCacheEntry* CXmlDocumentCacheEntry::clone() const {
    EntryLine(u"CXmlDocumentCacheEntry::clone");
    return new CXmlDocumentCacheEntry(*this);
}

// Returns a fresh default entry; nothing of this entry is copied.
CXmlDocumentCacheEntry* CXmlDocumentCacheEntry::create() const {
    EntryLine(u"CXmlDocumentCacheEntry::create");
    return new CXmlDocumentCacheEntry();
}

void CXmlDocumentCacheEntry::ResourceType(const std::u16string& value) {
    EntryLine(u"CXmlDocumentCacheEntry::ResourceType(set)");
    m_resourceType = value;
}
void CXmlDocumentCacheEntry::ResourceURI(const std::u16string& value) {
    EntryLine(u"CXmlDocumentCacheEntry::ResourceURI(set)");
    m_resourceUri = value;
}
const std::u16string& CXmlDocumentCacheEntry::ResourceURI() const {
    EntryLine(u"CXmlDocumentCacheEntry::ResourceURI(get)");
    return m_resourceUri;
}
void CXmlDocumentCacheEntry::Revision(const std::u16string& value) {
    EntryLine(u"CXmlDocumentCacheEntry::Revision(set)");
    m_revision = value;
}
void CXmlDocumentCacheEntry::Volatile(LONG value) {
    EntryLine(u"CXmlDocumentCacheEntry::Volatile(set)");
    m_volatile = value;
}
LONG CXmlDocumentCacheEntry::Volatile() const {
    EntryLine(u"CXmlDocumentCacheEntry::Volatile(get)");
    return m_volatile;
}
void CXmlDocumentCacheEntry::Updated(const SYSTEMTIME& value) {
    EntryLine(u"CXmlDocumentCacheEntry::Updated(set)");
    m_updated = value;
}
void CXmlDocumentCacheEntry::Expires(const SYSTEMTIME& value) {
    EntryLine(u"CXmlDocumentCacheEntry::Expires(set)");
    m_expires = value;
}
IXmlDocument* CXmlDocumentCacheEntry::Document() const {
    EntryLine(u"CXmlDocumentCacheEntry::Document(get)");
    return m_document;
}
// The new reference is added before the old one is released, so passing in the document already
// held cannot free it between the two steps.
void CXmlDocumentCacheEntry::Document(IXmlDocument* document) {
    EntryLine(u"CXmlDocumentCacheEntry::Document(set)");
    if (document) document->AddRef();
    if (m_document) m_document->Dispose();
    m_document = document;
}
const std::u16string& CXmlDocumentCacheEntry::ETag() const {
    EntryLine(u"CXmlDocumentCacheEntry::ETag(get)");
    return m_etag;
}
void CXmlDocumentCacheEntry::ETag(const std::u16string& value) {
    EntryLine(u"CXmlDocumentCacheEntry::ETag(set)");
    m_etag = value;
}

// ---- CXmlDocumentCache

CXmlDocumentCache::CXmlDocumentCache(IXmlDocumentFactory* factory, IXmlFileCache* fileCache)
    : m_pFactory(factory), m_pFileCache(fileCache) {
    // The references are taken before anything else, and the destructor releases them only when
    // the pointers are not null, so a null factory or file cache is allowed. Fetches then fail
    // with E_UNEXPECTED.
    DOCCACHE_LOG(u"QVDeviceModel::CXmlDocumentCache::CXmlDocumentCache");
    if (m_pFactory) m_pFactory->AddRef();
    if (m_pFileCache) m_pFileCache->AddRef();
    // The critical section must exist before InternalRegisterResource below, because that method
    // locks it.
    InitializeCriticalSection(&m_lock);
    const CResourceTypeDescriptor& tree = ResourceTypes::brix_zqBrixDiscoveryTree;
    HRESULT hr = E_OUTOFMEMORY;
    // An out-of-memory failure during registration is caught, leaving hr at E_OUTOFMEMORY. Only an
    // error line is logged and the cache is still constructed, without the discovery tree entry.
    try {
        hr = InternalRegisterResource(tree.GetTypeName(), tree.GetResourceUri().get(), tree.GetCacheMode(), u"");
    } catch (const std::bad_alloc&) {
    }
    if (FAILED(hr)) log.Log(LOG_ERROR, __LINE__, u"Unable to register DiscoveryTree resource");
}

CXmlDocumentCache::~CXmlDocumentCache() {
    DOCCACHE_LOG(u"QVDeviceModel::CXmlDocumentCache::~CXmlDocumentCache");
    {
        // Entries are deleted under the lock, and each deletion releases its document. The inner
        // braces end the lock before DeleteCriticalSection runs.
        QVUtils::CScopedLock lock(&m_lock);
        for (auto& entry : m_entries) delete entry.second;
        m_entries.clear();
    }
    if (m_pFactory) m_pFactory->Dispose();
    if (m_pFileCache) m_pFileCache->Dispose();
    DeleteCriticalSection(&m_lock);
}

HRESULT CXmlDocumentCache::RegisterResource(const std::u16string& resourceType, const std::u16string& resourceUri,
                                            LONG cacheMode, const std::u16string& revision) {
    DOCCACHE_LOG(u"QVDeviceModel::CXmlDocumentCache::RegisterResource");
    try {
        return log.m_hr = InternalRegisterResource(resourceType, resourceUri, cacheMode, revision);
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    }
}

HRESULT CXmlDocumentCache::InternalRegisterResource(const std::u16string& resourceType,
                                                    const std::u16string& resourceUri, LONG cacheMode,
                                                    const std::u16string& revision) {
    QVUtils::CScopedLock lock(&m_lock);
    // A type already registered keeps its first URI, mode and revision; a second registration
    // changes nothing and still returns S_OK.
    if (m_entries.find(resourceType) != m_entries.end()) return S_OK;
    // The unique_ptr frees the entry if emplace throws. Ownership passes to the map only after the
    // insert succeeds.
    std::unique_ptr<CXmlDocumentCacheEntry> entry(new CXmlDocumentCacheEntry());
    entry->ResourceType(resourceType);
    entry->ResourceURI(resourceUri);
    entry->Revision(revision);
    entry->Volatile(cacheMode);
    m_entries.emplace(resourceType, entry.get());
    entry.release();
    return S_OK;
}

HRESULT CXmlDocumentCache::OpenSession(QVUtils::IProgress* progress, ULONG retryMs) {
    DOCCACHE_LOG(u"QVDeviceModel::CXmlDocumentCache::OpenSession");
    // Without a file cache there is nothing to open; the call is a plain pass-through otherwise.
    if (!m_pFileCache) return log.m_hr = E_UNEXPECTED;
    return log.m_hr = m_pFileCache->OpenSession(progress, retryMs);
}

HRESULT CXmlDocumentCache::CloseSession() {
    DOCCACHE_LOG(u"QVDeviceModel::CXmlDocumentCache::CloseSession");
    if (!m_pFileCache) return log.m_hr = E_UNEXPECTED;
    return log.m_hr = m_pFileCache->CloseSession();
}

HRESULT CXmlDocumentCache::GetDocument(const std::u16string& resourceType, const std::u16string& resourceUri,
                                       std::u16string& etag, IXmlDocument** document,
                                       QVUtils::IProgress* progress) {
    CLogFunction log(BrixCommonLogModule(), LogSourceFile(LogSource::XmlDocumentCache),
                     u"QVDeviceModel::CXmlDocumentCache::GetDocument", __LINE__, 0, false,
                     u"wstrResourceType=%s, wstrResourceUri=%s, wstrETag=%s", resourceType, resourceUri, etag);
    // The out pointer is cleared before the other checks, so every later failure leaves the caller
    // with null.
    if (!document) return log.m_hr = E_POINTER;
    *document = nullptr;
    if (!m_pFileCache || !m_pFactory) return log.m_hr = E_UNEXPECTED;
    QVUtils::CProgressAggregator aggregator(progress, 1);
    // The lock is held for the whole fetch and parse. It is recursive, so the overloads that
    // already hold it can call in here.
    QVUtils::CScopedLock lock(&m_lock);
    auto found = m_entries.find(resourceType);
    if (found == m_entries.end()) {
        log.Log(LOG_ERROR, __LINE__, u"CXmlDocumentCache::GetDocument: resource type %s not registered", resourceType);
        return log.m_hr = E_SM_RESOURCENOTREGISTERED;
    }
    CXmlDocumentCacheEntry& entry = *found->second;
    const LONG mode = entry.Volatile();
    // A held document is handed out only when the mode is not 0; mode 0 always goes to the file
    // cache.
    if (mode != 0 && entry.Document()) {
        IXmlDocument* held = entry.Document();
        // The caller receives its own reference, and the entry keeps the one it holds.
        held->AddRef();
        *document = held;
        try {
            // If copying the ETag throws, the reference just given out is released so that no
            // document leaks.
            etag = entry.ETag();
        } catch (const std::bad_alloc&) {
            held->Dispose();
            *document = nullptr;
            return log.m_hr = E_OUTOFMEMORY;
        }
        return log.m_hr = S_OK;
    }
    try {
        std::string text;
        XmlCacheTimes times;
        // The disk copy is bypassed unless the mode is 2: mode 0 or 1 passes true, and mode 2
        // passes false. The etag goes in as the value to send and comes back as the answer's.
        HRESULT hr = m_pFileCache->GetStringForUri(resourceUri, mode != 2, etag, text, times, &aggregator);
        // A success with empty text returns that success code with a null document, and the entry
        // is left unchanged.
        if (FAILED(hr) || text.empty()) return log.m_hr = hr;
        hr = m_pFactory->DeserializeFromText(resourceType, text, document);
        // A parse failure leaves the entry's times and ETag as they were.
        if (FAILED(hr)) return log.m_hr = hr;
        entry.Expires(times.Expires);
        entry.Updated(times.Updated);
        // The entry records the ETag the file cache handed back, not the one the caller sent.
        entry.ETag(etag);
        return log.m_hr = hr;
    } catch (const std::bad_alloc&) {
        // A document already produced by the parse is released before the out-of-memory result.
        if (*document) (*document)->Dispose();
        *document = nullptr;
        return log.m_hr = E_OUTOFMEMORY;
    }
}

HRESULT CXmlDocumentCache::GetDocument(const std::u16string& resourceType, const std::u16string& resourceUri,
                                       IXmlDocument** document, QVUtils::IProgress* progress) {
    DOCCACHE_LOG(u"QVDeviceModel::CXmlDocumentCache::GetDocument");
    log.Log(LOG_INFO, __LINE__, u"CXmlDocumentCache::GetDocument(wstrResourceType=%s, wstrResourceUri=%s)",
            resourceType, resourceUri);
    std::u16string etag;
    // An empty ETag is passed, so no If-None-Match is sent and the ETag of the answer is
    // discarded.
    return log.m_hr = GetDocument(resourceType, resourceUri, etag, document, progress);
}

// Takes no lock of its own; the callers hold the cache's lock around it. Its error line names
// GetDocument because those are its only callers.
bool CXmlDocumentCache::RegisteredUri(const std::u16string& resourceType, std::u16string& uri) {
    auto found = m_entries.find(resourceType);
    if (found == m_entries.end()) {
        BrixCommonLogModule()->Log(nullptr, LOG_ERROR, u"CXmlDocumentCache::GetDocument: resource type %s not registered", resourceType);
        return false;
    }
    uri = found->second->ResourceURI();
    return true;
}

HRESULT CXmlDocumentCache::GetDocumentByETag(const std::u16string& resourceType, std::u16string& etag,
                                             IXmlDocument** document, QVUtils::IProgress* progress) {
    DOCCACHE_LOG(u"QVDeviceModel::CXmlDocumentCache::GetDocument");
    log.Log(LOG_INFO, __LINE__, u"CXmlDocumentCache::GetDocument(wstrResourceType=%s, wstrETag=%s)", resourceType,
            etag);
    // A null out pointer is not rejected here; it reaches the inner GetDocument, which returns
    // E_POINTER after the type lookup.
    if (document) *document = nullptr;
    try {
        QVUtils::CScopedLock lock(&m_lock);
        std::u16string uri;
        if (!RegisteredUri(resourceType, uri)) return log.m_hr = E_SM_RESOURCENOTREGISTERED;
        // The lock taken above is entered a second time by the inner GetDocument, which the
        // recursive critical section allows.
        return log.m_hr = GetDocument(resourceType, uri, etag, document, progress);
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    }
}

HRESULT CXmlDocumentCache::GetDocument(const std::u16string& resourceType, IXmlDocument** document,
                                       QVUtils::IProgress* progress) {
    DOCCACHE_LOG(u"QVDeviceModel::CXmlDocumentCache::GetDocument");
    log.Log(LOG_INFO, __LINE__, u"CXmlDocumentCache::GetDocument(wstrResourceType=%s)", resourceType);
    if (document) *document = nullptr;
    try {
        QVUtils::CScopedLock lock(&m_lock);
        std::u16string uri;
        if (!RegisteredUri(resourceType, uri)) return log.m_hr = E_SM_RESOURCENOTREGISTERED;
        std::u16string etag;
        // With an empty ETag nothing is sent as If-None-Match, and the ETag of the answer is not
        // returned to the caller.
        return log.m_hr = GetDocument(resourceType, uri, etag, document, progress);
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    }
}

// Takes no lock and does not check registration; whether the type is known is left to the factory.
HRESULT CXmlDocumentCache::CreateEmptyDocument(const std::u16string& resourceType, IXmlDocument** document) {
    DOCCACHE_LOG(u"QVDeviceModel::CXmlDocumentCache::CreateEmptyDocument");
    if (!document) return log.m_hr = E_POINTER;
    *document = nullptr;
    if (!m_pFactory) return log.m_hr = E_UNEXPECTED;
    return log.m_hr = m_pFactory->CreateEmptyDocument(resourceType, document);
}

HRESULT CXmlDocumentCache::PurgeDocument(const std::u16string& resourceType) {
    DOCCACHE_LOG(u"QVDeviceModel::CXmlDocumentCache::PurgeDocument");
    // An empty type is rejected before the lock is taken.
    if (resourceType.empty()) return log.m_hr = E_INVALIDARG;
    QVUtils::CScopedLock lock(&m_lock);
    auto found = m_entries.find(resourceType);
    if (found == m_entries.end()) return log.m_hr = E_SM_RESOURCENOTREGISTERED;
    // Only the held document is released; the registration, URI, mode and ETag stay, so the next
    // fetch goes back to the file cache.
    if (found->second->Document()) found->second->Document(nullptr);
    return log.m_hr = S_OK;
}

CXmlDocumentCacheEntry* CXmlDocumentCache::CopyEntry(const std::u16string& resourceType) {
    QVUtils::CScopedLock lock(&m_lock);
    auto found = m_entries.find(resourceType);
    // The clone is made under the lock and carries its own document reference; the caller deletes
    // it.
    return found == m_entries.end() ? nullptr : found->second->clone();
}

}  // namespace QVDeviceModel

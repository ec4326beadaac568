// The document cache: CXmlDocumentCache (IXmlDocumentCache) and its entries,
// CXmlDocumentCacheEntry. Every fetch goes through the XML file cache (which keeps cache-mode-2
// documents on disk) and is parsed with the document factory aggregator.
#pragma once

#include <windows.h>

#include "devicemodel/cache/IXmlDocumentCache.h"
#include "devicemodel/cache/IXmlFileCache.h"
#include "devicemodel/documents/XmlDocumentFactoryAggregator.h"
#include "foundation/utils/IDisposableImpl.h"

#include <map>
#include <string>

namespace QVDeviceModel {

// One registered resource type. Used only under the document cache's lock. Every property
// access writes an information line naming it.
class CXmlDocumentCacheEntry {
public:
    CXmlDocumentCacheEntry();
    CXmlDocumentCacheEntry(const CXmlDocumentCacheEntry& other);  // takes its own document reference
    CXmlDocumentCacheEntry& operator=(const CXmlDocumentCacheEntry&) = delete;
    virtual ~CXmlDocumentCacheEntry();  // releases the document
    virtual CXmlDocumentCacheEntry* clone() const;
    virtual CXmlDocumentCacheEntry* create() const;

    void ResourceType(const std::u16string& value);
    void ResourceURI(const std::u16string& value);
    const std::u16string& ResourceURI() const;
    void Revision(const std::u16string& value);
    void Volatile(LONG value);
    LONG Volatile() const;
    void Updated(const SYSTEMTIME& value);
    void Expires(const SYSTEMTIME& value);
    // The document held (no reference added), or null.
    IXmlDocument* Document() const;
    // Holds the document with one reference of its own (null releases the one held).
    void Document(IXmlDocument* document);
    const std::u16string& ETag() const;
    void ETag(const std::u16string& value);

    // Without log lines, for tests and the cache's own checks.
    const SYSTEMTIME& UpdatedTime() const { return m_updated; }
    const std::u16string& RevisionText() const { return m_revision; }

private:
    std::u16string m_resourceType;
    std::u16string m_resourceUri;
    std::u16string m_revision;
    LONG m_volatile = 0;
    SYSTEMTIME m_updated{};
    SYSTEMTIME m_expires{};
    IXmlDocument* m_document = nullptr;
    std::u16string m_etag;
};

// One per device service. Thread-safe (one recursive critical section held for a whole fetch,
// the HTTP exchange and the parse included). Lock order: this lock, then the file cache's named
// mutex, then the HTTP client's.
class CXmlDocumentCache : public IDisposableImpl, public IXmlDocumentCache {
public:
    QV_IMPLEMENT_IDISPOSABLE

    // Takes a reference on each that is not null and registers the discovery tree at the URI the
    // resource-type registry holds now.
    CXmlDocumentCache(IXmlDocumentFactory* factory, IXmlFileCache* fileCache);
    ~CXmlDocumentCache() override;
    CXmlDocumentCache(const CXmlDocumentCache&) = delete;
    CXmlDocumentCache& operator=(const CXmlDocumentCache&) = delete;

    HRESULT RegisterResource(const std::u16string& resourceType, const std::u16string& resourceUri, LONG cacheMode,
                             const std::u16string& revision) override;
    HRESULT OpenSession(QVUtils::IProgress* progress, ULONG retryMs) override;
    HRESULT CloseSession() override;
    HRESULT GetDocument(const std::u16string& resourceType, const std::u16string& resourceUri, std::u16string& etag,
                        IXmlDocument** document, QVUtils::IProgress* progress) override;
    HRESULT GetDocument(const std::u16string& resourceType, const std::u16string& resourceUri,
                        IXmlDocument** document, QVUtils::IProgress* progress) override;
    HRESULT GetDocumentByETag(const std::u16string& resourceType, std::u16string& etag, IXmlDocument** document,
                              QVUtils::IProgress* progress) override;
    HRESULT GetDocument(const std::u16string& resourceType, IXmlDocument** document,
                        QVUtils::IProgress* progress) override;
    HRESULT CreateEmptyDocument(const std::u16string& resourceType, IXmlDocument** document) override;
    HRESULT PurgeDocument(const std::u16string& resourceType) override;

    // A copy of the entry of a type (the caller deletes it), or null when the type has none.
    CXmlDocumentCacheEntry* CopyEntry(const std::u16string& resourceType);

private:
    HRESULT InternalRegisterResource(const std::u16string& resourceType, const std::u16string& resourceUri,
                                     LONG cacheMode, const std::u16string& revision);
    // The URI registered for the type; false (with the error line) when it has no entry.
    bool RegisteredUri(const std::u16string& resourceType, std::u16string& uri);

    IXmlDocumentFactory* m_pFactory = nullptr;
    IXmlFileCache* m_pFileCache = nullptr;
    std::map<std::u16string, CXmlDocumentCacheEntry*> m_entries;
    CRITICAL_SECTION m_lock;
};

}  // namespace QVDeviceModel

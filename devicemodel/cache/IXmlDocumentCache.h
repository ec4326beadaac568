// The document cache's interface: typed device documents by resource type.
#pragma once

#include <windows.h>

#include "devicemodel/documents/XmlDocument.h"
#include "foundation/utils/Disposable.h"
#include "foundation/utils/Progress.h"

#include <string>

namespace QVDeviceModel {

// Reference counted. Thread-safe: every fetch, registration and purge runs under the cache's
// lock; OpenSession, CloseSession and CreateEmptyDocument take no lock.
class IXmlDocumentCache : public virtual IDisposable {
public:
    // Files a resource type with its URI, cache mode (2: kept in the on-disk file cache, 0:
    // fetched every time) and revision. The first registration of a type wins; S_OK.
    virtual HRESULT RegisterResource(const std::u16string& resourceType, const std::u16string& resourceUri,
                                     LONG cacheMode, const std::u16string& revision) = 0;
    virtual HRESULT OpenSession(QVUtils::IProgress* progress, ULONG retryMs) = 0;
    virtual HRESULT CloseSession() = 0;
    // Fetches and parses the document of a registered type at the URI, sending the ETag (when
    // not empty) as If-None-Match and handing back the answer's ETag (empty for a copy read from
    // disk). The out document is null unless the result is S_OK with a non-empty text.
    virtual HRESULT GetDocument(const std::u16string& resourceType, const std::u16string& resourceUri,
                                std::u16string& etag, IXmlDocument** document, QVUtils::IProgress* progress) = 0;
    virtual HRESULT GetDocument(const std::u16string& resourceType, const std::u16string& resourceUri,
                                IXmlDocument** document, QVUtils::IProgress* progress) = 0;
    // At the URI the type was registered with.
    virtual HRESULT GetDocumentByETag(const std::u16string& resourceType, std::u16string& etag,
                                      IXmlDocument** document, QVUtils::IProgress* progress) = 0;
    virtual HRESULT GetDocument(const std::u16string& resourceType, IXmlDocument** document,
                                QVUtils::IProgress* progress) = 0;
    virtual HRESULT CreateEmptyDocument(const std::u16string& resourceType, IXmlDocument** document) = 0;
    virtual HRESULT PurgeDocument(const std::u16string& resourceType) = 0;

protected:
    ~IXmlDocumentCache() = default;
};

}  // namespace QVDeviceModel

// The document sender's interface: PUT and POST of typed documents as "text/xml".
#pragma once

#include <windows.h>

#include "devicemodel/documents/XmlDocument.h"
#include "foundation/utils/Disposable.h"
#include "foundation/utils/Progress.h"
#include "iostack/HTTPTypes.h"
#include "iostack/IHTTPClient.h"

#include <string>

namespace QVDeviceModel {

// Reference counted; used by one thread at a time.
class IXmlDocumentSender : public virtual IDisposable {
public:
    // E_INVALIDARG for null; keeps the client with one reference.
    virtual HRESULT Initialize(QVIOStack::IHTTPClient* client) = 0;
    // drain = false: the client does not first read away stale bytes of the connection. The
    // ETag (when not empty) goes as If-None-Match and is replaced by the answer's on success;
    // location receives the answer's Location; headers all headers of the last answer.
    virtual HRESULT PutDocument(IXmlDocument* document, const std::u16string& uri, bool drain, std::u16string& etag,
                                std::u16string& location, QVIOStack::HTTPHeaderMap& headers,
                                QVUtils::IProgress* progress) = 0;
    virtual HRESULT PutDocument(IXmlDocument* document, const std::u16string& uri, std::u16string& etag,
                                std::u16string& location, QVIOStack::HTTPHeaderMap& headers,
                                QVUtils::IProgress* progress) = 0;
    // A POST without body.
    virtual HRESULT PostDocument(const std::u16string& uri, std::u16string& etag, std::u16string& location,
                                 QVIOStack::HTTPHeaderMap& headers, QVUtils::IProgress* progress) = 0;
    virtual HRESULT PostDocument(IXmlDocument* document, const std::u16string& uri, std::u16string& etag,
                                 std::u16string& location, QVIOStack::HTTPHeaderMap& headers,
                                 QVUtils::IProgress* progress) = 0;
    // The window within which an answer of 503 is sent again (10000 ms at first).
    virtual void SetRetryWindow(ULONG milliseconds) = 0;

protected:
    ~IXmlDocumentSender() = default;
};

}  // namespace QVDeviceModel

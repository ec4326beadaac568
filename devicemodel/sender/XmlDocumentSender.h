// CXmlDocumentSender: writes typed documents to the device with PUT or POST through the
// service's HTTP client, retrying an answer of 503 every 500 ms within a window.
#pragma once

#include <windows.h>

#include "devicemodel/sender/IXmlDocumentSender.h"
#include "foundation/utils/IDisposableImpl.h"

namespace QVDeviceModel {

// Made for one exchange, usually on the stack with its self-deletion switched off. Used by one
// thread; the HTTP client serialises exchanges on its connection.
class CXmlDocumentSender : public IDisposableImpl, public IXmlDocumentSender {
public:
    QV_IMPLEMENT_IDISPOSABLE

    // The pause between two sends after a 503.
    static constexpr DWORD kRetryPauseMs = 500;

    CXmlDocumentSender();
    ~CXmlDocumentSender() override;
    CXmlDocumentSender(const CXmlDocumentSender&) = delete;
    CXmlDocumentSender& operator=(const CXmlDocumentSender&) = delete;

    HRESULT Initialize(QVIOStack::IHTTPClient* client) override;
    HRESULT PutDocument(IXmlDocument* document, const std::u16string& uri, bool drain, std::u16string& etag,
                        std::u16string& location, QVIOStack::HTTPHeaderMap& headers,
                        QVUtils::IProgress* progress) override;
    HRESULT PutDocument(IXmlDocument* document, const std::u16string& uri, std::u16string& etag,
                        std::u16string& location, QVIOStack::HTTPHeaderMap& headers,
                        QVUtils::IProgress* progress) override;
    HRESULT PostDocument(const std::u16string& uri, std::u16string& etag, std::u16string& location,
                         QVIOStack::HTTPHeaderMap& headers, QVUtils::IProgress* progress) override;
    HRESULT PostDocument(IXmlDocument* document, const std::u16string& uri, std::u16string& etag,
                         std::u16string& location, QVIOStack::HTTPHeaderMap& headers,
                         QVUtils::IProgress* progress) override;
    void SetRetryWindow(ULONG milliseconds) override { m_retryWindowMs = milliseconds; }

private:
    HRESULT SendDocument(LONG method, IXmlDocument* document, const std::u16string& uri, bool drain,
                         std::u16string& etag, std::u16string& location, QVIOStack::HTTPHeaderMap& headers,
                         QVUtils::IProgress* progress);
    HRESULT SendPayload(LONG method, const std::u16string& uri, const std::string& text, bool drain,
                        std::u16string& etag, std::u16string& location, QVIOStack::HTTPHeaderMap& headers,
                        QVUtils::IProgress* progress);

    ULONG m_retryWindowMs = 10000;
    QVIOStack::IHTTPClient* m_pIHTTPClient = nullptr;
};

}  // namespace QVDeviceModel

// The HTTP/1.1 client interface: one exchange at a time with one device service.
#pragma once

#include "iostack/IDeviceConnection.h"
#include "iostack/IHTTPNavigateParams.h"

namespace QVIOStack {

// Reference counted. Exchanges are serialised inside; the getters read the last response.
class IHTTPClient : public virtual IDisposable {
public:
    virtual ~IHTTPClient() = default;
    virtual HRESULT Initialize(IDeviceConnection* connection) = 0;
    virtual void SetRoot(const WCHAR* root) = 0;
    virtual const WCHAR* GetRoot() = 0;
    virtual HRESULT OpenSession(QVUtils::IProgress* progress, ULONG retryMs) = 0;
    virtual HRESULT CloseSession() = 0;
    virtual HRESULT Navigate(IHTTPNavigateParams* params, QVUtils::IProgress* progress) = 0;
    virtual HRESULT Navigate(const WCHAR* uri, LONG method, QVUtils::IProgress* progress) = 0;
    virtual void SetUserName(const WCHAR* name) = 0;
    virtual void SetPassword(const WCHAR* password) = 0;
    virtual const WCHAR* GetRequest() = 0;
    virtual IDeviceConnection* GetDeviceConnection() = 0;
    virtual LONG GetStatusCode() = 0;
    virtual const char* GetHeader() = 0;
    virtual ULONG GetHeaderLength() = 0;
    virtual const BYTE* GetContent() = 0;
    virtual ULONG GetContentLength() = 0;
    virtual const WCHAR* GetContentType() = 0;
    virtual const WCHAR* GetHeaderEntry(const WCHAR* name) = 0;
    virtual void GetHeaders(HTTPHeaderMap& out) = 0;
    // The exchange lock (recursive; Navigate holds it for its exchange). A caller that shares the
    // client with other threads holds it from its Navigate to its last getter, so that no other
    // thread's exchange replaces the response it reads (CHTTPExchangeLock does so for a scope).
    virtual void LockExchange() = 0;
    virtual void UnlockExchange() = 0;
    // Whether the last exchange failed because the device did not answer in time: a read or write
    // that ran out of its timeout, or a head or body past its bound (not an answer, a refusal, a
    // closed connection or a cancel). Read it under the exchange lock, as the other getters.
    virtual bool EndedByTimeBound() = 0;
};

// Holds a client's exchange lock for a scope (nothing for a null client).
class CHTTPExchangeLock {
public:
    explicit CHTTPExchangeLock(IHTTPClient* client) : m_client(client) {
        if (m_client) m_client->LockExchange();
    }
    ~CHTTPExchangeLock() {
        if (m_client) m_client->UnlockExchange();
    }
    CHTTPExchangeLock(const CHTTPExchangeLock&) = delete;
    CHTTPExchangeLock& operator=(const CHTTPExchangeLock&) = delete;

private:
    IHTTPClient* m_client;
};

}  // namespace QVIOStack

// The HTTPS device connection: whole HTTP exchanges over WinINet, on the TCP connection's addressing.
#pragma once

#include "iostack/IONetwork.h"

#include <atomic>
#include <string>

namespace QVLogging {
class CLogModule;
}

namespace QVIOStack {

// The log module "IONetwork", shared by the TCP and HTTPS connections (built on first use).
QVLogging::CLogModule* IONetworkLogModule();

// A connection that performs HTTP itself (PerformsHTTP): the HTTP client hands it each whole
// exchange through Navigate, which runs the request with WinINet and fills the client's status,
// headers and body as the client's own reading would. Instantiated once, on CIONetwork, whose
// address handling, rediscovery and accessors it uses; the port is 443 unless the address names
// another than 8080 or 8088.
//
// The server's certificate is checked by WinINet (trust store and host name). A device's own
// self-signed certificate fails that check; its public key is then judged by CDeviceKeyPins
// (trust on first use, a changed key is refused before any request byte is sent) and, once
// accepted, the same connection is used with the certificate errors ignored.
//
// Each send attempt and the reading of each body run under a CIOSecureWatchdog, which closes the
// request when the send outlasts the read timeout or the exchange's cancel event is signalled.
//
// Thread-safe as CIONetwork: Open, Close and Cleanup run under the open lock; exchanges of
// several clients may run at the same time (each has its own request handle). Initialisation is
// done by one thread before the connection is shared.
template <class T>
class CIOSecureT : public T {
public:
    // HttpOpenRequestW flags: no cache write, TLS, no automatic redirection or authentication.
    static constexpr DWORD kRequestFlags = 0x04A40000u;
    static constexpr int kMaxSendAttempts = 3;

    CIOSecureT();
    ~CIOSecureT() override;

    bool PerformsHTTP() override { return true; }
    HRESULT Navigate(IHTTPNavigateParams* params, IHTTPClient* client, QVUtils::IProgress* progress) override;
    HRESULT Open(QVUtils::IProgress* progress) override;
    bool IsOpen() override;
    HRESULT Close() override;
    // Bytes are not carried by this connection: both answer 0x83E8F4FF.
    HRESULT Read(PVOID pBuffer, ULONG ulBufferSize, ULONG* pulBytesRead, QVUtils::IProgress* progress) override;
    HRESULT Write(const void* pBuffer, ULONG ulBufferSize, ULONG* pulBytesWritten,
                  QVUtils::IProgress* progress) override;
    bool EndsBodyAtPeerClose() override { return false; }
    bool ClosedByPeer() override { return false; }

    HRESULT Init(const WCHAR* address) override;
    void Cleanup() override;
    HRESULT RediscoverDevice(QVUtils::IProgress* progress) override;
    // A new, uninitialised HTTPS connection without a reference; null when it cannot be allocated.
    virtual CIOSecureT* CreateInstance();

private:
    struct Exchange;

    HRESULT OpenLocked(QVUtils::CProgressAggregator& aggregator);
    HRESULT AddRequestHeaders(HINTERNET request, IHTTPNavigateParams* params);
    HRESULT SendRequest(Exchange& exchange);
    bool AcceptServerKey(HINTERNET request);
    // After a send whose certificate the trust store vouched for: records that mark for the
    // device (a failure is logged; the certificate stays accepted).
    void RecordTrustedKey(HINTERNET request);
    // The leaf key's hash of the request's server chain; false (logged) when it is not there.
    bool ServerKeyHash(HINTERNET request, std::u16string& hash);
    // The value name of this connection's device key.
    std::u16string PinIdentity();
    bool IgnoreCertificateErrors(HINTERNET request);
    void ReportSent(Exchange& exchange);
    HRESULT ReadResponseHeader(Exchange& exchange);
    HRESULT ReadBody(Exchange& exchange);

    // Set and cleared under the open lock; read by exchanges and IsOpen on other threads.
    std::atomic<HINTERNET> m_hConnect{nullptr};
    std::atomic<HINTERNET> m_hSession{nullptr};
};

extern template class CIOSecureT<CIONetwork>;

}  // namespace QVIOStack

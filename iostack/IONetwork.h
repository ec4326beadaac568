// The TCP device connection: an overlapped socket to the device's HTTP port.
#pragma once

#include "devicemanager/INetworkDevice.h"
#include "foundation/utils/IDisposableImpl.h"
#include "iostack/IOCommon.h"

#include <atomic>
#include <string>

namespace QVIOStack {

// Thread-safe as CIOCommon: Open, Close and Cleanup run under the open lock; one Read and one
// Write may run at the same time. Initialisation (Init, Initialize, RediscoverDevice) is done by
// one thread before the connection is shared.
class CIONetwork : public CIOCommon, public IDisposableImpl {
public:
    static constexpr ULONG kDefaultTimeout = 30000;
    static constexpr int kReceiveBufferSize = 17520;

    CIONetwork();
    ~CIONetwork() override;

    QV_IMPLEMENT_IDISPOSABLE

    // IDeviceConnection
    IDeviceConnection* Clone(bool secure) override;
    HRESULT Initialize(QVDeviceManager::IDevice* device, FunctionTypeList functionTypes) override;
    HRESULT Initialize(const WCHAR* address) override;
    bool PerformsHTTP() override { return false; }
    HRESULT Navigate(IHTTPNavigateParams* params, IHTTPClient* client, QVUtils::IProgress* progress) override;
    HRESULT Open(QVUtils::IProgress* progress) override;
    bool IsOpen() override;
    HRESULT Close() override;
    const WCHAR* GetAddress() override;
    const WCHAR* GetPort() override;
    const WCHAR* GetServiceAddress() override;
    bool EndsBodyAtPeerClose() override { return true; }
    bool ClosedByPeer() override { return m_closedByPeer; }
    // Cleanup (the HTTPS connection's own, through the virtual slot).
    void DropChannel() override { Cleanup(); }

    // Takes an address: "host", "host:port", "[v6]:port" or a bare IPv6 literal.
    virtual HRESULT Init(const WCHAR* address);
    // Closes the socket and the connect event, whatever the session count.
    virtual void Cleanup();
    // Refreshes the device and takes the first usable function address again.
    virtual HRESULT RediscoverDevice(QVUtils::IProgress* progress);

    USHORT GetAddressFamily() const { return m_addressFamily; }
    LONG GetSessionCount() const { return m_lSessionCount; }

protected:
    bool OnEmptyRead() override;
    // For the HTTPS connection built on this one: the device record and the port it overrides.
    QVDeviceManager::INetworkDevice* Device() const { return m_device; }
    void SetPort(const std::u16string& port) { m_port = port; }

private:
    SOCKET Socket() const { return reinterpret_cast<SOCKET>(m_hIO); }
    bool HoldsSocket() const { return m_hIO != INVALID_HANDLE_VALUE && m_hIO != nullptr; }
    std::u16string AddressText() const;
    HRESULT Connect(QVUtils::CProgressAggregator& aggregator);

    QVDeviceManager::INetworkDevice* m_device = nullptr;
    FunctionTypeList m_functionTypes;
    USHORT m_addressFamily = AF_INET;
    std::u16string m_host;
    std::u16string m_port;
    std::u16string m_serviceAddress;
    WSAEVENT m_connectEvent = nullptr;
    bool m_started = false;
    // Set once the peer's close has been seen (by IsOpen or by a read); cleared by a new socket.
    std::atomic<bool> m_closedByPeer{false};
};

// A new, uninitialised connection: HTTPS (CIOSecureT<CIONetwork>) when `secure`, else TCP; null
// when it cannot be allocated. The object has no reference yet.
CIONetwork* CreateNetworkConnection(bool secure);

}  // namespace QVIOStack

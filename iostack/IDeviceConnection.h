// The device connection interface: the transport to one service of one device.
#pragma once

#include <windows.h>

#include "devicemanager/DeviceTypes.h"
#include "foundation/utils/Disposable.h"
#include "foundation/utils/Progress.h"

namespace QVIOStack {

class IHTTPNavigateParams;
class IHTTPClient;

// Reference counted. Implementations say their thread rules; the byte-carrying ones allow one
// read and one write at a time from different threads, users serialising exchanges with the
// read and write locks.
class IDeviceConnection : public virtual IDisposable {
public:
    virtual ~IDeviceConnection() = default;
    // A new connection of the same transport with one reference; null on failure.
    virtual IDeviceConnection* Clone(bool secure) = 0;
    virtual HRESULT Initialize(QVDeviceManager::IDevice* device, FunctionTypeList functionTypes) = 0;
    virtual HRESULT Initialize(const WCHAR* address) = 0;
    // True only for a connection that runs whole HTTP exchanges itself (through Navigate).
    virtual bool PerformsHTTP() = 0;
    virtual HRESULT Navigate(IHTTPNavigateParams* params, IHTTPClient* client, QVUtils::IProgress* progress) = 0;
    virtual HRESULT Open(QVUtils::IProgress* progress) = 0;
    virtual bool IsOpen() = 0;
    virtual HRESULT Close() = 0;
    virtual void LockRead() = 0;
    virtual void UnlockRead() = 0;
    virtual void LockWrite() = 0;
    virtual void UnlockWrite() = 0;
    virtual HRESULT Read(PVOID pBuffer, ULONG ulBufferSize, ULONG* pulBytesRead, QVUtils::IProgress* progress) = 0;
    virtual HRESULT Write(const void* pBuffer, ULONG ulBufferSize, ULONG* pulBytesWritten,
                          QVUtils::IProgress* progress) = 0;
    virtual const WCHAR* GetAddress() = 0;
    virtual const WCHAR* GetPort() = 0;
    virtual const WCHAR* GetServiceAddress() = 0;
    virtual ULONG GetOpenTimeout() = 0;
    virtual void SetOpenTimeout(ULONG timeout) = 0;
    virtual ULONG GetReadTimeout() = 0;
    virtual void SetReadTimeout(ULONG timeout) = 0;
    virtual ULONG GetWriteTimeout() = 0;
    virtual void SetWriteTimeout(ULONG timeout) = 0;
    virtual ULONG GetReadWaitInterval() = 0;
    virtual void SetReadWaitInterval(ULONG interval) = 0;
    virtual ULONG GetWriteWaitInterval() = 0;
    virtual void SetWriteWaitInterval(ULONG interval) = 0;
    // True for a transport whose peer may end a response by closing the connection (TCP): a body
    // without length then runs to that close, and a read timeout before it is a read failure.
    // Transports that never close (and answer "nothing pending" with zero bytes) keep the default.
    virtual bool EndsBodyAtPeerClose() { return false; }
    // True when the peer has closed the connection: the last Read that failed did so at its close.
    virtual bool ClosedByPeer() { return false; }
    // Drops the channel whatever the session count (the network and USB connections' Cleanup, the
    // simulated device's closed state). The HTTP client drops it when the bytes still on it cannot
    // be delimited (a response left unread, a peer past a bound), so that nothing of one response
    // is read as the next; the next Open opens a new channel.
    virtual void DropChannel() = 0;
    // Whether the last response on the channel was read to its delimited end (its Content-Length
    // or its last chunk), so that no byte of it can be waiting before the next request: the HTTP
    // client then sends that request without draining stale bytes first. Kept on the connection,
    // not on a client, because several clients share one connection; the client sets it under the
    // read lock it holds for a whole exchange. False until a client sets it, and after a drop.
    virtual void SetResponseDelimited(bool delimited) = 0;
    virtual bool IsResponseDelimited() = 0;
};

}  // namespace QVIOStack

// The base of the byte-carrying device connections: timeouts, locks and the overlapped read and
// write loops over the channel handle.
#pragma once

#include "iostack/AuthorizationMask.h"
#include "iostack/IDeviceConnection.h"

#include <atomic>

namespace QVIOStack {

// Thread-safe: one Read and one Write may run at the same time (each has its own event and
// OVERLAPPED record); whole exchanges are serialised by the read and write locks, which Read
// and Write do not take themselves. The timeout fields may be set from any thread.
class CIOCommon : public IDeviceConnection {
public:
    CIOCommon(ULONG openTimeout, ULONG readTimeout, ULONG writeTimeout);
    ~CIOCommon() override;
    CIOCommon(const CIOCommon&) = delete;
    CIOCommon& operator=(const CIOCommon&) = delete;

    void LockRead() override;
    void UnlockRead() override;
    void LockWrite() override;
    void UnlockWrite() override;
    HRESULT Read(PVOID pBuffer, ULONG ulBufferSize, ULONG* pulBytesRead, QVUtils::IProgress* progress) override;
    HRESULT Write(const void* pBuffer, ULONG ulBufferSize, ULONG* pulBytesWritten,
                  QVUtils::IProgress* progress) override;
    ULONG GetOpenTimeout() override;
    void SetOpenTimeout(ULONG timeout) override;
    ULONG GetReadTimeout() override;
    void SetReadTimeout(ULONG timeout) override;
    ULONG GetWriteTimeout() override;
    void SetWriteTimeout(ULONG timeout) override;
    ULONG GetReadWaitInterval() override;
    void SetReadWaitInterval(ULONG interval) override;
    ULONG GetWriteWaitInterval() override;
    void SetWriteWaitInterval(ULONG interval) override;

    // Closes the channel handle whatever the session count (under the open lock). Transports whose
    // channel is more than the handle (a socket with its event) override it with their Cleanup.
    void DropChannel() override;
    void SetResponseDelimited(bool delimited) override;
    bool IsResponseDelimited() override;

    // A device-manager result turned into a connection result.
    virtual HRESULT MapDeviceManagerError(HRESULT hr);

protected:
    // Asked by Read when a read that asked for bytes completed with none. A transport whose peer
    // closes the connection answers true, and the read fails at once instead of asking again until
    // the read timeout; the default (false) suits transports that answer "nothing pending" so.
    virtual bool OnEmptyRead() { return false; }

    // Atomic: the users of a shared connection set them from their own threads (a scan job its
    // read timeout while a page's transfer reads).
    std::atomic<ULONG> m_ulOpenTimeout;
    std::atomic<ULONG> m_ulReadTimeout;
    std::atomic<ULONG> m_ulWriteTimeout;
    std::atomic<ULONG> m_ulReadWaitInterval;
    std::atomic<ULONG> m_ulWriteWaitInterval;
    LONG m_lSessionCount;
    HANDLE m_hIO;
    HANDLE m_hErrorEvent;
    CRITICAL_SECTION m_readLock;
    CRITICAL_SECTION m_writeLock;
    CRITICAL_SECTION m_openLock;

private:
    CAuthorizationMask m_writeLogMask;
    std::atomic<bool> m_responseDelimited{false};
};

}  // namespace QVIOStack

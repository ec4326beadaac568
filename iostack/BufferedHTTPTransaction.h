// The buffered HTTP transaction: streams one long response body to a consumer through a ring of buffers.
#pragma once

#include "iostack/IDeviceConnection.h"
#include "iostack/IHTTPClient.h"
#include "iostack/IHTTPNavigateParams.h"

#include <atomic>

namespace QVIOStack {

// One buffer of the ring. The data is allocated with the buffer size; only the filled bytes are read.
struct TransactionBuffer {
    BYTE* pData;
    ULONG ulSize;      // the buffer size
    ULONG ulReadPos;   // bytes already taken by the consumer
    ULONG ulFilled;    // bytes stored by the producer
};

// A worker thread runs one exchange of the transaction's own HTTP client into a ring of buffers;
// the client's read-content callback hands each filled buffer to the consumer, who takes the bytes
// with ReadData at its own pace.
//
//   Initialize --> StartTransaction --> ReadData ... (S_FALSE or the exchange's failure)
//                        |                  |
//                        |            SetState(1): the worker drops the rest of the body
//                        |            AbortTransaction (any thread): ReadData returns cancelled
//                        v
//               CancelTransaction / destruction: the cancel event stops the worker's exchange
//
// Ownership of a buffer passes by two semaphores: the producer (the worker) touches a buffer only
// between taking the empty semaphore and releasing the full one, the consumer only between taking
// the full one and releasing the empty one. Buffer 0 belongs to the producer from the start.
//
// Threads: the consumer operations (Initialize, StartTransaction, ReadData, SetState) are
// thread-bound to one consumer thread at a time; they are safe against the worker. IsComplete,
// WaitComplete and CancelTransaction may also be called from another thread once the worker is started (not while
// Initialize runs); AbortTransaction from any thread once Initialize has returned. The navigation
// parameters are borrowed and must outlive the worker; the worker restores what it changed in them
// before it ends.
class CBufferedHTTPTransaction {
public:
    static constexpr ULONG kMaxBufferCount = 25;
    static constexpr LONG State_Normal = 0;
    static constexpr LONG State_Discard = 1;
    // How long CancelTransaction waits for the worker.
    static constexpr DWORD kCancelWaitMs = 60000;
    // After this long the destructor logs that the worker has not ended yet, and waits on.
    static constexpr DWORD kDestroyWaitMs = 5000;

    CBufferedHTTPTransaction();
    // Stops the worker's exchange and waits for the worker without a time limit, so nothing the
    // worker uses is freed before it has ended.
    ~CBufferedHTTPTransaction();
    CBufferedHTTPTransaction(const CBufferedHTTPTransaction&) = delete;
    CBufferedHTTPTransaction& operator=(const CBufferedHTTPTransaction&) = delete;

    // A new client on `connection` and min(bufferCount, 25) buffers of `bufferSize` bytes. E_FAIL
    // for a null connection, a zero size or count, any failure to allocate or create, and while a
    // worker of an earlier transaction still runs.
    HRESULT Initialize(IDeviceConnection* connection, ULONG bufferSize, ULONG bufferCount);
    // Starts the worker on `params` (borrowed). E_FAIL for null parameters, before Initialize, when
    // a worker was already started since Initialize, or when the thread cannot be started.
    HRESULT StartTransaction(IHTTPNavigateParams* params);
    // Up to `size` bytes of the body into `destination`. 0 with bytes (and 0 with none in discard
    // mode), S_FALSE at the end of the data, the exchange's failure once the buffers filled before
    // it have been read, E_FAIL when waiting failed. The wait for a buffer ends with the worker,
    // or with the cancel event: then Error_Cancelled (0x83E8FFFE), at once, whatever the device
    // does meanwhile.
    HRESULT ReadData(void* destination, ULONG size, ULONG& read);
    // The worker thread exists and has ended.
    bool IsComplete();
    // Waits at most `ms` for the worker thread to end; true once it has (false without one).
    bool WaitComplete(DWORD ms);
    // State_Discard (1) lets the worker read the rest of the body and drop it; the consumer then
    // gets no more bytes. Discarding cannot be undone: a later other state is ignored.
    void SetState(LONG state);
    // Signals the cancel event and waits up to 60 s for the worker: 0 when it ended, else E_FAIL.
    HRESULT CancelTransaction();
    // Signals the cancel event without waiting: a consumer waiting in ReadData returns at once, and
    // the worker's exchange ends at its next look at the event (within the connection's read wait
    // interval), dropping its channel. Any thread, once Initialize has returned.
    void AbortTransaction();
    // The HTTP status of the worker's exchange: 0 until the answer's header has been read. Known
    // to the consumer once ReadData has handed over bytes or reported the end of the data.
    LONG GetStatusCode() const { return m_statusCode.load(std::memory_order_acquire); }

private:
    static unsigned WINAPI TransactionThread(void* argument);
    static bool HTTPClientCallback(ContentBuffer* record, void* param);
    unsigned RunWorker();
    bool Callback(ContentBuffer* record);
    // Points the record at the whole of the producer's current buffer, emptied.
    void GiveProducerBuffer(ContentBuffer* record);
    bool CancelSignalled() const;
    // Sets the cancel flag, then the cancel event.
    void SignalCancel();
    void FreeResources();

    IHTTPClient* m_pHTTPClient;
    IHTTPNavigateParams* m_pParams;
    HRESULT m_httpClientError;  // written by the worker before it ends
    ULONG m_ulBufferCount;
    ULONG m_ulBufferSize;
    TransactionBuffer* m_buffers[kMaxBufferCount];
    TransactionBuffer* m_pCurrentBuffer;  // the consumer's held buffer
    ULONG m_ulConsumerIndex;
    ULONG m_ulProducerIndex;
    HANDLE m_hThread;
    HANDLE m_hEmptySemaphore;
    HANDLE m_hFullSemaphore;
    HANDLE m_hCancelEvent;
    std::atomic<LONG> m_state;
    std::atomic<bool> m_cancelled;  // set before the cancel event is signalled
    std::atomic<LONG> m_statusCode{0};  // written by the worker before it hands over a buffer
};

}  // namespace QVIOStack

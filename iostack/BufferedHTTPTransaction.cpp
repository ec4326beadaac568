// The buffered HTTP transaction: the worker that fills the ring and the consumer that drains it.
#include "iostack/BufferedHTTPTransaction.h"

#include "foundation/logging/LogFunction.h"
#include "iostack/HTTPClientFactory.h"
#include "iostack/IOErrors.h"
#include "iostack/IOStackLog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using QVLogging::CLogFunction;
using QVLogging::LOG_DEBUG;
using QVLogging::LOG_ERROR;

namespace QVIOStack {
namespace {

QVLogging::CLogSourceFile s_sourceFile(u"BufferedHTTPTransaction");

#define TRANSACTION_LOG(name) CLogFunction log(HTTPClientLogModule(), &s_sourceFile, name, __LINE__)

}  // namespace

CBufferedHTTPTransaction::CBufferedHTTPTransaction()
    : m_pHTTPClient(nullptr),
      m_pParams(nullptr),
      m_httpClientError(0),
      m_ulBufferCount(0),
      m_ulBufferSize(0),
      m_buffers{},
      m_pCurrentBuffer(nullptr),
      m_ulConsumerIndex(0),
      m_ulProducerIndex(0),
      m_hThread(nullptr),
      m_hEmptySemaphore(nullptr),
      m_hFullSemaphore(nullptr),
      m_hCancelEvent(nullptr),
      m_state(State_Normal),
      m_cancelled(false) {}

CBufferedHTTPTransaction::~CBufferedHTTPTransaction() {
    TRANSACTION_LOG(u"QVIOStack::CBufferedHTTPTransaction::~CBufferedHTTPTransaction");
    SignalCancel();
    if (m_hThread && WaitForSingleObject(m_hThread, kDestroyWaitMs) != WAIT_OBJECT_0) {
        log.Log(LOG_ERROR, __LINE__, u"WaitForSingleObject failed!");
        // The worker still uses the client, the buffers and the parameters: they stay until it
        // has ended. Its exchange watches the cancel event, so this ends with its next read wait.
        WaitForSingleObject(m_hThread, INFINITE);
    }
    FreeResources();
}

void CBufferedHTTPTransaction::FreeResources() {
    for (HANDLE* handle : {&m_hFullSemaphore, &m_hEmptySemaphore, &m_hCancelEvent, &m_hThread}) {
        if (*handle) CloseHandle(*handle);
        *handle = nullptr;
    }
    if (m_pHTTPClient) m_pHTTPClient->Dispose();
    m_pHTTPClient = nullptr;
    for (TransactionBuffer*& buffer : m_buffers) {
        if (buffer) std::free(buffer->pData);
        delete buffer;
        buffer = nullptr;
    }
    m_ulBufferCount = 0;
    m_ulBufferSize = 0;
    m_pCurrentBuffer = nullptr;
    m_ulConsumerIndex = 0;
    m_ulProducerIndex = 0;
    m_pParams = nullptr;
    m_httpClientError = 0;
    m_statusCode.store(0, std::memory_order_release);
    m_state.store(State_Normal);
    m_cancelled.store(false);
}

HRESULT CBufferedHTTPTransaction::Initialize(IDeviceConnection* connection, ULONG bufferSize, ULONG bufferCount) {
    TRANSACTION_LOG(u"QVIOStack::CBufferedHTTPTransaction::Initialize");
    if (!connection || bufferSize == 0 || bufferCount == 0) return log.m_hr = E_FAIL;
    // A running worker still fills these buffers through this client.
    if (m_hThread && !IsComplete()) return log.m_hr = E_FAIL;
    FreeResources();

    m_pHTTPClient = CHTTPClientFactory::CreateHTTPClient(connection);
    if (!m_pHTTPClient) return log.m_hr = E_FAIL;

    ULONG count = std::min(bufferCount, kMaxBufferCount);
    try {
        for (ULONG i = 0; i < count; ++i) {
            TransactionBuffer* buffer = new TransactionBuffer{nullptr, bufferSize, 0, 0};
            m_buffers[i] = buffer;
            // Not cleared: the consumer only ever reads bytes the producer stored, and a page
            // that fills a few buffers of the ring touches no memory of the others.
            buffer->pData = static_cast<BYTE*>(std::malloc(bufferSize));
            if (!buffer->pData) return log.m_hr = E_FAIL;
        }
    } catch (...) {
        log.Log(LOG_ERROR, __LINE__, u"Exception through creating buffers");
        return log.m_hr = E_FAIL;
    }
    m_ulBufferCount = count;
    m_ulBufferSize = bufferSize;

    m_hFullSemaphore = CreateSemaphoreW(nullptr, 0, LONG(count), nullptr);
    if (!m_hFullSemaphore) {
        log.Log(LOG_ERROR, __LINE__, u"Error creating semaphore (%d)", int(GetLastError()));
        return log.m_hr = E_FAIL;
    }
    m_hEmptySemaphore = CreateSemaphoreW(nullptr, LONG(count) - 1, LONG(count), nullptr);
    if (!m_hEmptySemaphore) {
        log.Log(LOG_ERROR, __LINE__, u"Error creating semaphore (%d)", int(GetLastError()));
        return log.m_hr = E_FAIL;
    }
    m_hCancelEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_hCancelEvent) {
        log.Log(LOG_ERROR, __LINE__, u"Error creating event (%d)", int(GetLastError()));
        return log.m_hr = E_FAIL;
    }
    return log.m_hr = 0;
}

HRESULT CBufferedHTTPTransaction::StartTransaction(IHTTPNavigateParams* params) {
    TRANSACTION_LOG(u"QVIOStack::CBufferedHTTPTransaction::StartTransaction");
    if (!params) return log.m_hr = E_FAIL;
    if (!m_pHTTPClient || m_ulBufferCount == 0 || !m_hFullSemaphore || !m_hEmptySemaphore || !m_hCancelEvent)
        return log.m_hr = E_FAIL;
    // The ring and its semaphores serve one exchange; Initialize prepares the next one.
    if (m_hThread) return log.m_hr = E_FAIL;
    m_pParams = params;
    uintptr_t thread = _beginthreadex(nullptr, 0, TransactionThread, this, 0, nullptr);
    if (!thread) {
        m_pParams = nullptr;
        return log.m_hr = E_FAIL;
    }
    m_hThread = reinterpret_cast<HANDLE>(thread);
    return log.m_hr = 0;
}

unsigned WINAPI CBufferedHTTPTransaction::TransactionThread(void* argument) {
    auto* self = static_cast<CBufferedHTTPTransaction*>(argument);
    if (!self) return ERROR_INVALID_PARAMETER;
    return self->RunWorker();
}

unsigned CBufferedHTTPTransaction::RunWorker() {
    TRANSACTION_LOG(u"QVIOStack::CBufferedHTTPTransaction::TransactionThread");
    IHTTPNavigateParams* params = m_pParams;
    // The parameters are borrowed: what the worker sets in them is put back before it ends, so
    // they never point at this thread's stack or at a transaction that is gone.
    ContentBuffer* savedBuffer = params->GetContentBuffer();
    void* savedParam = params->GetReadContentParam();
    ReadContentCallback savedCallback = params->GetReadContentCallback();
    HANDLE savedCancel = params->GetCancelEvent();

    TransactionBuffer* first = m_buffers[m_ulProducerIndex];
    first->ulReadPos = 0;
    first->ulFilled = 0;
    ContentBuffer record{first->pData, first->ulSize, 0};
    params->SetContentBuffer(&record);
    params->SetReadContentParam(this);
    params->SetReadContentCallback(HTTPClientCallback);
    params->SetCancelEvent(m_hCancelEvent);

    HRESULT hr = m_pHTTPClient->Navigate(params, nullptr);

    params->SetContentBuffer(savedBuffer);
    params->SetReadContentParam(savedParam);
    params->SetReadContentCallback(savedCallback);
    params->SetCancelEvent(savedCancel);

    m_httpClientError = hr;
    m_statusCode.store(m_pHTTPClient->GetStatusCode(), std::memory_order_release);
    // The buffer being filled at the end (possibly empty) goes to the consumer.
    if (hr >= 0) ReleaseSemaphore(m_hFullSemaphore, 1, nullptr);
    log.m_hr = hr;
    return 0;
}

bool CBufferedHTTPTransaction::HTTPClientCallback(ContentBuffer* record, void* param) {
    auto* self = static_cast<CBufferedHTTPTransaction*>(param);
    if (!self) {
        TRANSACTION_LOG(u"QVIOStack::CBufferedHTTPTransaction::HTTPClientCallback");
        log.Log(LOG_ERROR, __LINE__, u"reinterpret_cast failed");
        return true;
    }
    return self->Callback(record);
}

bool CBufferedHTTPTransaction::CancelSignalled() const {
    // Only this object signals its cancel event, and it sets the flag first: no wait needed.
    return m_cancelled.load(std::memory_order_acquire);
}

void CBufferedHTTPTransaction::SignalCancel() {
    if (!m_hCancelEvent) return;
    m_cancelled.store(true, std::memory_order_release);
    SetEvent(m_hCancelEvent);
}

void CBufferedHTTPTransaction::GiveProducerBuffer(ContentBuffer* record) {
    TransactionBuffer* buffer = m_buffers[m_ulProducerIndex];
    buffer->ulReadPos = 0;
    buffer->ulFilled = 0;
    record->pBuffer = buffer->pData;
    record->ulSize = buffer->ulSize;
    record->ulUsed = 0;
}

bool CBufferedHTTPTransaction::Callback(ContentBuffer* record) {
    TRANSACTION_LOG(u"QVIOStack::CBufferedHTTPTransaction::Callback");
    if (!record) return false;
    if (m_state.load(std::memory_order_acquire) == State_Discard) {
        if (CancelSignalled()) {
            log.Log(LOG_ERROR, __LINE__, u"WaitForMultipleObjects failed (%d)", int(GetLastError()));
            return false;
        }
        // The consumer takes nothing any more: the producer's own buffer is reused for every read.
        GiveProducerBuffer(record);
        return true;
    }

    // Body bytes come only after the header: the status is known from the first call.
    m_statusCode.store(m_pHTTPClient->GetStatusCode(), std::memory_order_release);
    TransactionBuffer* buffer = m_buffers[m_ulProducerIndex];
    // Never more than the room the record offered, so the consumer can never read past the data.
    ULONG used = std::min(record->ulUsed, record->ulSize);
    buffer->ulFilled = std::min(buffer->ulFilled + used, buffer->ulSize);
    if (used < record->ulSize) {
        record->pBuffer += used;
        record->ulSize -= used;
        record->ulUsed = 0;
        return true;
    }

    m_ulProducerIndex = (m_ulProducerIndex + 1) % m_ulBufferCount;
    // A free buffer that is there at once is taken before the full one is handed over (never a
    // wait while holding it back): the consumer, woken by the hand-over, then finds the producer
    // back in its reads instead of in a second wait that contends with the consumer's wake.
    bool taken = WaitForSingleObject(m_hEmptySemaphore, 0) == WAIT_OBJECT_0;
    ReleaseSemaphore(m_hFullSemaphore, 1, nullptr);
    log.Log(LOG_DEBUG, __LINE__, u"Release Full Semaphore, NextBuffer to Fill = %d", int(m_ulProducerIndex));
    if (!taken) {
        HANDLE handles[2] = {m_hEmptySemaphore, m_hCancelEvent};
        taken = WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0;
    }
    if (!taken || CancelSignalled()) {
        log.Log(LOG_ERROR, __LINE__, u"WaitForMultipleObjects failed (%d)", int(GetLastError()));
        return false;
    }
    log.Log(LOG_DEBUG, __LINE__, u"Giving buff # (%d) to httpclient to fill", int(m_ulProducerIndex));
    GiveProducerBuffer(record);
    return true;
}

HRESULT CBufferedHTTPTransaction::ReadData(void* destination, ULONG size, ULONG& read) {
    TRANSACTION_LOG(u"QVIOStack::CBufferedHTTPTransaction::ReadData");
    read = 0;
    if (m_state.load(std::memory_order_acquire) == State_Discard) return log.m_hr = 0;
    HRESULT hr = 0;
    if (!m_pCurrentBuffer) {
        // A filled buffer wins over the worker's end, and both over a cancel that came meanwhile.
        HANDLE handles[3] = {m_hFullSemaphore, m_hThread, m_hCancelEvent};
        DWORD waited = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
        if (waited == WAIT_OBJECT_0) {
            m_pCurrentBuffer = m_buffers[m_ulConsumerIndex];
        } else if (waited == WAIT_OBJECT_0 + 1) {
            if (FAILED(m_httpClientError)) {
                log.Log(LOG_ERROR, __LINE__,
                        u"BufferedHTTPTransaction::ReadData: WAIT_OBJECT_0 failed (m_httpClientError (0x%08X) with "
                        u"error (%d)",
                        DWORD(m_httpClientError), int(GetLastError()));
                return log.m_hr = m_httpClientError;
            }
            if (WaitForSingleObject(m_hFullSemaphore, 0) != WAIT_OBJECT_0) return log.m_hr = S_FALSE;
            m_pCurrentBuffer = m_buffers[m_ulConsumerIndex];
        } else if (waited == WAIT_OBJECT_0 + 2) {
            log.Log(LOG_ERROR, __LINE__, u"BufferedHTTPTransaction::ReadData: the transaction was cancelled");
            return log.m_hr = Error_Cancelled;
        } else {
            log.Log(LOG_ERROR, __LINE__,
                    u"BufferedHTTPTransaction::ReadData: WaitForMultipleObjects failed (E_FAIL) with error (%d)",
                    int(GetLastError()));
            return log.m_hr = E_FAIL;
        }
    }

    TransactionBuffer* buffer = m_pCurrentBuffer;
    log.Log(LOG_DEBUG, __LINE__, u"Reading bytes from buff (%d)", int(m_ulConsumerIndex));
    ULONG count = std::min(size, buffer->ulFilled - buffer->ulReadPos);
    if (destination && buffer->pData && count) std::memcpy(destination, buffer->pData + buffer->ulReadPos, count);
    buffer->ulReadPos += count;
    read = count;

    if (buffer->ulReadPos == buffer->ulFilled) {
        buffer->ulReadPos = 0;
        buffer->ulFilled = 0;
        m_pCurrentBuffer = nullptr;
        m_ulConsumerIndex = (m_ulConsumerIndex + 1) % m_ulBufferCount;
        ReleaseSemaphore(m_hEmptySemaphore, 1, nullptr);
        log.Log(LOG_DEBUG, __LINE__, u"Releasing Empty Semaphore, next buffer to consume = (%d)",
                int(m_ulConsumerIndex));
        if (count == 0) hr = S_FALSE;
    }
    return log.m_hr = hr;
}

bool CBufferedHTTPTransaction::IsComplete() {
    if (!m_hThread) return false;
    DWORD code = 0;
    return GetExitCodeThread(m_hThread, &code) && code != STILL_ACTIVE;
}

bool CBufferedHTTPTransaction::WaitComplete(DWORD ms) {
    if (!m_hThread) return false;
    return WaitForSingleObject(m_hThread, ms) == WAIT_OBJECT_0 || IsComplete();
}

void CBufferedHTTPTransaction::SetState(LONG state) {
    TRANSACTION_LOG(u"QVIOStack::CBufferedHTTPTransaction::SetState");
    if (state != State_Discard) {
        LONG expected = m_state.load();
        // Once discarding, the ring's counts no longer describe its buffers: there is no way back.
        if (expected != State_Discard) m_state.compare_exchange_strong(expected, state);
        return;
    }
    if (m_state.exchange(State_Discard, std::memory_order_acq_rel) == State_Discard) return;
    if (!m_hEmptySemaphore || !m_hFullSemaphore) return;

    // From here on the consumer touches no buffer: it lets go of the held one and of the waiting
    // ones without reading them, and the producer resets its own buffer at every callback. The
    // empty semaphore is released up to its maximum, so a producer that still waits for a free
    // buffer (a callback that began before the switch) wakes at once and never blocks again.
    m_pCurrentBuffer = nullptr;
    for (ULONG i = 0; i <= 2 * kMaxBufferCount && ReleaseSemaphore(m_hEmptySemaphore, 1, nullptr); ++i) {
    }
    for (ULONG i = 0; i <= 2 * kMaxBufferCount && WaitForSingleObject(m_hFullSemaphore, 0) == WAIT_OBJECT_0; ++i) {
    }
}

void CBufferedHTTPTransaction::AbortTransaction() {
    TRANSACTION_LOG(u"QVIOStack::CBufferedHTTPTransaction::AbortTransaction");
    SignalCancel();
}

HRESULT CBufferedHTTPTransaction::CancelTransaction() {
    TRANSACTION_LOG(u"QVIOStack::CBufferedHTTPTransaction::CancelTransaction");
    SignalCancel();
    if (!m_hThread || WaitForSingleObject(m_hThread, kCancelWaitMs) != WAIT_OBJECT_0) {
        log.Log(LOG_ERROR, __LINE__, u"WaitForSingleObject failed (%d)", int(GetLastError()));
        return log.m_hr = E_FAIL;
    }
    return log.m_hr = 0;
}

}  // namespace QVIOStack

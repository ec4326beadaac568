// CBaseStiHandler: pipe configuration, the USB event thread and the STI event signalling.
#include "scanner/sti/BaseStiHandler.h"

#include "scanner/log2/CallTracer.h"
#include "win/usbscan.h"

#include <algorithm>
#include <new>

namespace {

// StiInitialize starts monitoring only when this bit is set in the STI capabilities and the I/O
// type equals kUsbIoType.
constexpr ULONG kStiNotifications = 0x1;
constexpr ULONG kUsbIoType = 1;
// This is the largest event-channel size accepted. A larger one leaves the packet size at 0, and
// then no monitoring starts.
constexpr DWORD kMaxInterruptPacket = 0x8000;
// The event thread tries to open the port this many times and the first packet of a block this
// many times, pausing kRetryPauseMs between tries. kAfterEventPauseMs is the pause after each
// event it signals.
constexpr int kOpenAttempts = 10;
constexpr int kFirstPacketAttempts = 10;
constexpr DWORD kRetryPauseMs = 100;
constexpr DWORD kAfterEventPauseMs = 1000;

// Returns null for an unknown type, and the caller then skips the type line of the log.
const WCHAR* PipeTypeName(RAW_PIPE_TYPE type) {
    switch (type) {
    case USBSCAN_PIPE_CONTROL: return u"CONTROL";
    case USBSCAN_PIPE_ISOCHRONOUS: return u"ISOCHRONOUS";
    case USBSCAN_PIPE_BULK: return u"BULK";
    case USBSCAN_PIPE_INTERRUPT: return u"INTERRUPT";
    }
    return nullptr;
}

HANDLE OpenPort(const std::u16string& port, DWORD flags) {
    // Share mode 0 asks for exclusive use, so an open fails while another handle has the port
    // open. The event thread retries its open for that reason.
    return CreateFileW(port.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_SYSTEM | flags, nullptr);
}

}  // namespace

CBaseStiHandler::CBaseStiHandler(CLog2* log) : m_pLog(log) {}

CBaseStiHandler::~CBaseStiHandler() {
    // The base's own part: a derived handler has stopped the thread already.
    HRESULT hr = CBaseStiHandler::DisableStiEventMonitoring(FALSE);
    if (FAILED(hr) && m_pLog)
        m_pLog->LogMessage(u"%s Error!. DisableStiEventMonitoring(FALSE) returns hResult=0x%x",
                           u"CBaseStiHandler::~CBaseStiHandler", hr);
    // The STI event handle belongs to the caller and is not closed here.
    m_hStiEvent = nullptr;
    delete[] m_pBlockBuffer;
    m_pBlockBuffer = nullptr;
    if (m_hUsbEventThreadIO) CloseHandle(m_hUsbEventThreadIO);
    if (m_hUsbEventThreadShutdown) CloseHandle(m_hUsbEventThreadShutdown);
}

// ---- IStiHandler operations ----

HRESULT CBaseStiHandler::StiInitialize(const WCHAR* portName, ULONG ioType, ULONG stiCapabilities, HKEY) {
    CHRESULT2 trace(m_pLog, u"CBaseStiHandler::StiInitialize", 0, nullptr, 0);
    if (!portName) return trace = E_POINTER;
    m_portName = portName;
    m_dwStiCapabilities = stiCapabilities;
    // Without the notification bit, or on a non-USB port, initialisation succeeds with no
    // monitoring.
    if (!(stiCapabilities & kStiNotifications) || ioType != kUsbIoType) return trace = S_OK;
    GetUsbPipeInformation();
    // When there is no interrupt pipe, or its packet is too large, the packet size stays 0 and
    // monitoring is not set up.
    if (m_dwInterruptPacketSize == 0) return trace = S_OK;
    ULONG events = 0;
    HRESULT hr = GetNumStiEvents(&events);
    // Monitoring is marked only when at least one event is reported and the buffer and events
    // exist. The base reports none, so only a derived handler monitors. The result returned is
    // GetNumStiEvents's even if initialisation failed.
    if (events >= 1 && InitForUsbEventThread()) m_dwMonitoring = ioType;
    return trace = hr;
}

HRESULT CBaseStiHandler::GetNumStiEvents(ULONG* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT CBaseStiHandler::GetStiEventInfo(ULONG, STI_EVENT_INFO*) { return E_NOTIMPL; }

HRESULT CBaseStiHandler::SetStiEventHandle(HANDLE event) {
    CHRESULT2 trace(m_pLog, u"CBaseStiHandler::SetStiEventHandle", 0, nullptr, 0);
    m_hStiEvent = event;
    if (m_pLog)
        m_pLog->LogMessage(u"%s hEvent=0x%x", u"CBaseStiHandler::SetStiEventHandle",
                           static_cast<DWORD>(reinterpret_cast<uintptr_t>(event)));
    return trace = S_OK;
}

HRESULT CBaseStiHandler::GetStiEventGuid(GUID* eventGuid) {
    CHRESULT2 trace(m_pLog, u"CBaseStiHandler::GetStiEventGuid", 0, nullptr, 0);
    if (!eventGuid) return trace = E_POINTER;
    // Read and cleared in one step against the event thread's store: an event that comes in
    // between is either read here or kept for the next call.
    std::lock_guard<std::mutex> guard(m_guidLock);
    *eventGuid = m_lastEventGuid;
    m_lastEventGuid = GUID_NULL;
    return trace = S_OK;
}

HRESULT CBaseStiHandler::EnableStiEventMonitoring() {
    static const WCHAR* const kFunction = u"CBaseStiHandler::EnableStiEventMonitoring";
    CHRESULT2 trace(m_pLog, kFunction, 0, nullptr, 0);
    // The disconnect flag is cleared on every enable, even when there is nothing to monitor.
    m_IsDeviceDisconnected = 0;
    if (!m_dwMonitoring) return trace = S_OK;
    // The thread section makes starting and stopping exclusive, so two enables cannot start two
    // threads.
    CAutoCriticalSection guard(&m_threadSection);
    if (m_hEventThread) {
        if (m_pLog) m_pLog->LogMessage(u"%s: thread already started.", kFunction);
        return trace = S_OK;
    }
    if (m_pLog) m_pLog->LogMessage(u"%s: starting thread...", kFunction);
    m_hEventThread = CreateThread(nullptr, 0, &CBaseStiHandler::EventThreadProc, this, 0, nullptr);
    // A failed CreateThread is logged, yet S_OK is returned. m_hEventThread stays null, so a later
    // enable tries again.
    if (!m_hEventThread && m_pLog)
        m_pLog->LogMessage(LOG2_CLASS_ERROR | LOG2_AREA_MESSAGE, u"%s: CreateThread failed, GetLastError=%d", kFunction,
                           GetLastError());
    return trace = S_OK;
}

HRESULT CBaseStiHandler::DisableStiEventMonitoring(LONG isDeviceDisconnected) {
    static const WCHAR* const kFunction = u"CBaseStiHandler::DisableStiEventMonitoring";
    CHRESULT2 trace(m_pLog, kFunction, 0, nullptr, 0);
    m_IsDeviceDisconnected = isDeviceDisconnected;
    if (m_pLog) m_pLog->LogMessage(u"%s m_IsDeviceDisconnected=%d", kFunction, isDeviceDisconnected);
    // The flag is stored before the stop. StopEventThread returns only after the thread has ended.
    if (m_dwMonitoring) StopEventThread(kFunction);
    return trace = S_OK;
}

// The base maps every block to GUID_NULL, and the thread ignores that value.
void CBaseStiHandler::MapUsbInterruptToEventGuid(const BYTE*, DWORD, GUID* eventGuid) {
    if (eventGuid) *eventGuid = GUID_NULL;
}

bool CBaseStiHandler::UsbEventThreadInitAfterDeviceOpen() { return true; }

void CBaseStiHandler::UsbEventThreadDeinitBeforeDeviceClose() {}

// ---- thread control ----

bool CBaseStiHandler::PauseUnlessShutdown(DWORD ms) {
    // This acts as a sleep that ends early at shutdown: it returns true when shutdown was
    // signalled within `ms`.
    return WaitForSingleObject(m_hUsbEventThreadShutdown, ms) == WAIT_OBJECT_0;
}

void CBaseStiHandler::StopEventThread(const WCHAR* function) {
    CAutoCriticalSection guard(&m_threadSection);
    if (!m_hEventThread) {
        if (m_pLog) m_pLog->LogMessage(u"%s: thread already stopped.", function);
        return;
    }
    if (m_pLog) m_pLog->LogMessage(u"%s: stopping thread...", function);
    // The shutdown event wakes every wait of the thread, so the INFINITE wait ends. The event is
    // reset afterwards, so a later thread does not exit at once.
    SetEvent(m_hUsbEventThreadShutdown);
    WaitForSingleObject(m_hEventThread, INFINITE);
    CloseHandle(m_hEventThread);
    m_hEventThread = nullptr;
    ResetEvent(m_hUsbEventThreadShutdown);
    if (m_pLog) m_pLog->LogMessage(u"%s: stopped thread.", function);
}

// ---- initialisation ----

void CBaseStiHandler::GetUsbPipeInformation() {
    static const WCHAR* const kFunction = u"CBaseStiHandler::GetUsbPipeInformation";
    // This plain, non-overlapped open serves only the two queries below, and the port is closed
    // before returning.
    HANDLE port = OpenPort(m_portName, 0);
    if (port == INVALID_HANDLE_VALUE) {
        if (m_pLog) m_pLog->LogMessage(u"%s Failed to open device: %s", kFunction, m_portName.c_str());
        return;
    }
    USBSCAN_PIPE_CONFIGURATION pipes{};
    DWORD returned = 0;
    bool interruptPipe = false;
    if (DeviceIoControl(port, IOCTL_GET_PIPE_CONFIGURATION, nullptr, 0, &pipes, sizeof pipes, &returned, nullptr)) {
        if (m_pLog) m_pLog->LogMessage(u"%s Number of USB transfer pipes = %d", kFunction, pipes.NumberOfPipes);
        // The count is clamped to MAX_NUM_PIPES so that a larger count from the driver cannot
        // index past PipeInfo.
        const ULONG count = std::min<ULONG>(pipes.NumberOfPipes, MAX_NUM_PIPES);
        for (ULONG i = 0; i < count; ++i) {
            const USBSCAN_PIPE_INFORMATION& pipe = pipes.PipeInfo[i];
            if (pipe.PipeType == USBSCAN_PIPE_INTERRUPT) interruptPipe = true;
            if (!m_pLog) continue;
            if (const WCHAR* type = PipeTypeName(pipe.PipeType))
                m_pLog->LogMessage(u"%s PipeType = %s", kFunction, type);
            m_pLog->LogMessage(u"%s Endpoint direction = %s", kFunction,
                               (pipe.EndpointAddress & 0x80) ? u"IN" : u"OUT");
            m_pLog->LogMessage(u"%s Endpoint number = %d", kFunction, pipe.EndpointAddress & 0x0F);
            m_pLog->LogMessage(u"%s MaximumPacketSize = %d", kFunction, pipe.MaximumPacketSize);
            m_pLog->LogMessage(u"%s Polling Interval = %d milliseonds\n", kFunction, pipe.Interval);
        }
    }
    CHANNEL_INFO channel{};
    // The channel sizes are asked only when the pipe list contains an interrupt pipe.
    if (interruptPipe &&
        DeviceIoControl(port, IOCTL_GET_CHANNEL_ALIGN_RQST, nullptr, 0, &channel, sizeof channel, &returned, nullptr)) {
        if (m_pLog) {
            m_pLog->LogMessage(u"%s Interrupt Pipe max packet size = %d bytes", kFunction, channel.EventChannelSize);
            m_pLog->LogMessage(u"%s Bulk IN Pipe max packet size = %d bytes", kFunction, channel.uReadDataAlignment);
            m_pLog->LogMessage(u"%s Bulk OUT Pipe max packet size = %d bytes", kFunction, channel.uWriteDataAlignment);
        }
        // For example, an event channel of 64 bytes sets the packet size to 64, while 0x10000
        // leaves it at 0.
        if (channel.EventChannelSize <= kMaxInterruptPacket) m_dwInterruptPacketSize = channel.EventChannelSize;
    }
    CloseHandle(port);
}

bool CBaseStiHandler::InitForUsbEventThread() {
    static const WCHAR* const kFunction = u"CBaseStiHandler::InitForUsbEventThread";
    // The block is at least one packet. A block size of 0 with an 8-byte packet becomes 8, while a
    // block size of 32 stays 32.
    if (m_dwUsbInterruptBlockSize == 0 || m_dwUsbInterruptBlockSize < m_dwInterruptPacketSize)
        m_dwUsbInterruptBlockSize = m_dwInterruptPacketSize;
    if (m_pLog) m_pLog->LogMessage(u"%s: m_dwUsbInterruptBlockSize = %d bytes", kFunction, m_dwUsbInterruptBlockSize);
    // The buffer is one byte longer than the block. It is reallocated only when that size changes,
    // so a repeated initialisation keeps it.
    if (m_dwBufferSize != m_dwUsbInterruptBlockSize + 1) {
        delete[] m_pBlockBuffer;
        m_dwBufferSize = m_dwUsbInterruptBlockSize + 1;
        m_pBlockBuffer = new (std::nothrow) BYTE[m_dwBufferSize];
        // A failed allocation leaves the size at 0, so the next initialisation tries again.
        if (!m_pBlockBuffer) {
            m_dwBufferSize = 0;
            return false;
        }
    }
    // Both events are manual reset and start unsignalled.
    auto create = [&](HANDLE& event, const WCHAR* name) {
        // An event made by an earlier call is reused.
        if (!event) event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!event && m_pLog)
            m_pLog->LogMessage(u"%s CreateEvent failed for %s, GetLastError=%d", kFunction, name, GetLastError());
        return event != nullptr;
    };
    if (!create(m_hUsbEventThreadIO, u"m_hUsbEventThreadIO")) return false;
    if (!create(m_hUsbEventThreadShutdown, u"m_hUsbEventThreadShutdown")) return false;
    return true;
}

// ---- the event thread ----

DWORD WINAPI CBaseStiHandler::EventThreadProc(LPVOID self) {
    // The handler must outlive the thread. DisableStiEventMonitoring, which the destructor also
    // calls, waits for the thread to end.
    static_cast<CBaseStiHandler*>(self)->MonitorUsbInterrupts();
    return 0;
}

void CBaseStiHandler::MonitorUsbInterrupts() {
    static const WCHAR* const kFunction = u"CBaseStiHandler::MonitorUsbInterrupts";
    // The loop opens the pipe and runs the derived init hook, then reads blocks until a read fails
    // or shutdown comes. Each non-empty block is mapped to a GUID, and each non-null GUID is
    // stored and signalled. The deinit hook runs only when the init hook succeeded.
    HANDLE pipe = OpenUsbInterruptPipe();
    if (pipe != INVALID_HANDLE_VALUE) {
        if (UsbEventThreadInitAfterDeviceOpen()) {
            for (;;) {
                DWORD bytes = 0;
                if (!ReadInterruptBlock(pipe, bytes)) break;
                if (bytes == 0) continue;
                GUID eventGuid = GUID_NULL;
                MapUsbInterruptToEventGuid(m_pBlockBuffer, bytes, &eventGuid);
                if (IsEqualGUID(eventGuid, GUID_NULL)) continue;
                StoreEventGuid(eventGuid);
                // After each event the thread pauses for one second, and a shutdown during that
                // pause ends the loop.
                if (PauseUnlessShutdown(kAfterEventPauseMs)) break;
            }
            UsbEventThreadDeinitBeforeDeviceClose();
        }
        CloseHandle(pipe);
    }
    if (m_pLog) m_pLog->LogMessage(u"%s exiting.", kFunction);
}

void CBaseStiHandler::StoreEventGuid(const GUID& eventGuid) {
    {
        std::lock_guard<std::mutex> guard(m_guidLock);
        m_lastEventGuid = eventGuid;
    }
    // The STI event is set outside the GUID lock. Its handle is read atomically because
    // SetStiEventHandle may change it from another thread.
    if (HANDLE event = m_hStiEvent.load()) SetEvent(event);
}

HANDLE CBaseStiHandler::OpenUsbInterruptPipe() {
    static const WCHAR* const kFunction = u"CBaseStiHandler::OpenUsbInterruptPipe";
    // The loop makes up to ten opens, 100 ms apart. Shutdown is checked before each open and
    // during each pause.
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        if (m_pLog) m_pLog->LogMessage(u"%s Attempt %d to open device", kFunction, attempt);
        if (WaitForSingleObject(m_hUsbEventThreadShutdown, 0) == WAIT_OBJECT_0) {
            if (m_pLog) m_pLog->LogMessage(u"%s Shutdown detected. Exiting.", kFunction);
            return INVALID_HANDLE_VALUE;
        }
        HANDLE pipe = OpenPort(m_portName, FILE_FLAG_OVERLAPPED);
        if (pipe != INVALID_HANDLE_VALUE) {
            if (m_pLog) m_pLog->LogMessage(u"%s Successfully opened device: %s", kFunction, m_portName.c_str());
            return pipe;
        }
        // There is no pause after the last failed attempt.
        if (attempt == kOpenAttempts) break;
        if (PauseUnlessShutdown(kRetryPauseMs)) {
            if (m_pLog) m_pLog->LogMessage(u"%s Shutdown detected. Exiting.", kFunction);
            return INVALID_HANDLE_VALUE;
        }
    }
    if (m_pLog) m_pLog->LogMessage(u"%s Failed to open device: %s", kFunction, m_portName.c_str());
    return INVALID_HANDLE_VALUE;
}

bool CBaseStiHandler::ReadInterruptBlock(HANDLE pipe, DWORD& bytes) {
    bytes = 0;
    // Packets are read into the block until it is full or a short packet arrives. For example,
    // with a 32-byte block and 8-byte packets, reads of 8, 8 and 3 give 19 bytes. A full-size last
    // packet ends the read because the block is then full.
    while (bytes < m_dwUsbInterruptBlockSize) {
        // A packet never runs past the block, whatever the device sends.
        const DWORD room = std::min(m_dwInterruptPacketSize, m_dwUsbInterruptBlockSize - bytes);
        DWORD got = 0;
        // Only the first packet of a block is retried. A failure on a later packet ends the read,
        // and with it the thread.
        if (!GetUsbInterruptPacket(pipe, m_pBlockBuffer + bytes, room, got, bytes == 0)) return false;
        // The count is clamped to `room` in case the driver reports more bytes than were asked
        // for.
        bytes += std::min(got, room);
        if (got < m_dwInterruptPacketSize) break;
    }
    return true;
}

bool CBaseStiHandler::GetUsbInterruptPacket(HANDLE pipe, BYTE* buffer, DWORD size, DWORD& bytes, bool first) {
    static const WCHAR* const kFunction = u"CBaseStiHandler::GetUsbInterruptPacket";
    const int attempts = first ? kFirstPacketAttempts : 1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (attempt > 1 && PauseUnlessShutdown(kRetryPauseMs)) {
            if (m_pLog) m_pLog->LogMessage(u"%s Shutdown detected.", kFunction);
            return false;
        }
        if (m_pLog) m_pLog->LogMessage(u"%s Attempt %d to call DeviceIoControl", kFunction, attempt);
        OVERLAPPED overlapped{};
        overlapped.hEvent = m_hUsbEventThreadIO;
        DWORD returned = 0;
        bool pending = false;
        // An overlapped request that completes at once also signals its event, so the wait below
        // handles both cases.
        if (!DeviceIoControl(pipe, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, buffer, size, &returned, &overlapped)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) {
                if (m_pLog) m_pLog->LogMessage(u"%s DeviceIoControl failed: LastError=%d", kFunction, error);
                // An immediate failure goes to the next attempt. For packets after the first there
                // is none, so the result is false.
                continue;
            }
            pending = true;
        }
        HANDLE waits[2] = {m_hUsbEventThreadShutdown, m_hUsbEventThreadIO};
        const DWORD result = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (result == WAIT_OBJECT_0 + 1) {
            DWORD received = 0;
            // The event was signalled, so the request has ended and this call does not block.
            const BOOL ok = GetOverlappedResult(pipe, &overlapped, &received, TRUE);
            const DWORD error = GetLastError();
            // The manual-reset event is cleared before the next request uses it.
            ResetEvent(m_hUsbEventThreadIO);
            if (ok) {
                if (m_pLog) m_pLog->LogMessage(u"%s BytesReq=%d, BytesReceived=%d", kFunction, size, received);
                bytes = received;
                return true;
            }
            if (m_pLog) m_pLog->LogMessage(u"%s GetOverlappedResult failed: LastError=%d", kFunction, error);
            continue;
        }
        const bool shutdown = result == WAIT_OBJECT_0;
        if (shutdown) {
            if (m_pLog) m_pLog->LogMessage(u"%s Shutdown detected.", kFunction);
        } else if (m_pLog) {
            m_pLog->LogMessage(u"%s WaitForMultipleObjects failed: RetVal=%d LastError=%d", kFunction, result,
                               GetLastError());
        }
        if (pending && !HasOverlappedIoCompleted(&overlapped)) {
            // The request writes into the record and the buffer until it has ended: wait for it
            // before either goes.
            CancelIo(pipe);
            DWORD ignored = 0;
            GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
        }
        ResetEvent(m_hUsbEventThreadIO);
        // A failed wait goes on to the next attempt, while a shutdown ends the read at once.
        if (shutdown) return false;
    }
    // All attempts have failed.
    return false;
}

// CBaseStiHandler: the push-button watcher behind the scanner object's IStiHandler. For a USB
// device with the notifications capability it reads the usbscan device's pipe configuration at
// StiInitialize and, while event monitoring is enabled, runs an event thread that waits on the
// interrupt pipe; each block of interrupt bytes is mapped to an event GUID
// (MapUsbInterruptToEventGuid, GUID_NULL here) and a non-null GUID signals the STI side's event.
//
//   StiInitialize -> pipe configuration -> interrupt packet size -> monitoring set up
//   EnableStiEventMonitoring -> event thread: open pipe (10 tries) -> InitAfterDeviceOpen
//       -> { wait packet(s) -> block -> map -> GUID: set, signal, pause 1 s } -> DeinitBeforeDeviceClose
//   DisableStiEventMonitoring / destruction -> shutdown event -> thread ends
//
// Thread-safe: the STI side may call from several threads; StiInitialize is called before
// monitoring is enabled and not while it runs. The event thread shares with the callers only the
// last event GUID (read and cleared by GetStiEventGuid under the same lock the thread stores it
// under), the STI event handle and the disconnected flag (atomic). Every pause of the thread and
// every wait on the pipe ends at once when the thread is told to stop.
#pragma once

#include <windows.h>

#include "scanner/contract/ScannerRecords.h"
#include "scanner/log2/LockPrimitives.h"
#include "scanner/log2/Log2.h"

#include <atomic>
#include <mutex>
#include <string>

class CBaseStiHandler {
public:
    explicit CBaseStiHandler(CLog2* log);
    virtual ~CBaseStiHandler();
    CBaseStiHandler(const CBaseStiHandler&) = delete;
    CBaseStiHandler& operator=(const CBaseStiHandler&) = delete;

    // Stores the port (the device's usbscan symbolic link) and capabilities; with the
    // notifications bit (0x1) and I/O type 1 reads the pipe configuration and, when the device has
    // an interrupt pipe and at least one event, sets monitoring up.
    virtual HRESULT StiInitialize(const WCHAR* portName, ULONG ioType, ULONG stiCapabilities, HKEY parametersKey);
    virtual HRESULT GetNumStiEvents(ULONG* count);
    virtual HRESULT GetStiEventInfo(ULONG index, STI_EVENT_INFO* info);
    virtual HRESULT SetStiEventHandle(HANDLE event);
    // The last event GUID, then GUID_NULL until the next event.
    virtual HRESULT GetStiEventGuid(GUID* eventGuid);
    virtual HRESULT EnableStiEventMonitoring();
    virtual HRESULT DisableStiEventMonitoring(LONG isDeviceDisconnected);
    // The event a block of interrupt bytes stands for; GUID_NULL for none.
    virtual void MapUsbInterruptToEventGuid(const BYTE* block, DWORD size, GUID* eventGuid);
    // Run by the event thread once the pipe is open; false ends the thread without reading.
    virtual bool UsbEventThreadInitAfterDeviceOpen();
    // Run by the event thread before it closes the pipe, when the init above succeeded.
    virtual void UsbEventThreadDeinitBeforeDeviceClose();

protected:
    // Waits up to `ms` on the shutdown event: true when the thread is told to stop.
    bool PauseUnlessShutdown(DWORD ms);
    bool IsDeviceDisconnected() const { return m_IsDeviceDisconnected.load() != 0; }
    // Stops the event thread (when one runs) and waits for it; `function` names the caller in the log.
    void StopEventThread(const WCHAR* function);

    CLog2* m_pLog;

private:
    void GetUsbPipeInformation();
    bool InitForUsbEventThread();
    static DWORD WINAPI EventThreadProc(LPVOID self);
    void MonitorUsbInterrupts();
    HANDLE OpenUsbInterruptPipe();
    // Reads one block into the block buffer: its byte count, or false when a read failed.
    bool ReadInterruptBlock(HANDLE pipe, DWORD& bytes);
    bool GetUsbInterruptPacket(HANDLE pipe, BYTE* buffer, DWORD size, DWORD& bytes, bool first);
    void StoreEventGuid(const GUID& eventGuid);

    std::u16string m_portName;
    ULONG m_dwStiCapabilities = 0;
    std::atomic<LONG> m_IsDeviceDisconnected{0};
    DWORD m_dwUsbInterruptBlockSize = 0;
    std::atomic<HANDLE> m_hStiEvent{nullptr};
    ULONG m_dwMonitoring = 0;
    HANDLE m_hEventThread = nullptr;
    HANDLE m_hUsbEventThreadIO = nullptr;
    HANDLE m_hUsbEventThreadShutdown = nullptr;
    DWORD m_dwInterruptPacketSize = 0;
    DWORD m_dwBufferSize = 0;
    BYTE* m_pBlockBuffer = nullptr;
    GUID m_lastEventGuid = GUID_NULL;  // under m_guidLock
    std::mutex m_guidLock;
    CCriticalSection2 m_threadSection;  // start and stop of the event thread
};

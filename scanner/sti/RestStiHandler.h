// QVRestScan::CRestStiHandler: the scanner object's STI handler. It loads the device's events
// from the registry (the subkeys of `Events` with their `GUID` values) and, on the event thread,
// holds the engine's walk-up object subscribed as this computer's destination: each interrupt
// asks the device whether a walk-up scan was requested and, when one was, maps the interrupt to
// the first listed event.
//
// Thread-safe as CBaseStiHandler. The engine and its walk-up object are not thread-safe: every
// call on them runs under the scanner object's engine section (as the object's own engine calls
// do), held only for the call itself; the event list is guarded by a lock of its own.
#pragma once

#include <windows.h>

#include "scanner/engine/RestScanEngine.h"
#include "scanner/sti/BaseStiHandler.h"

#include <mutex>
#include <vector>

namespace QVDeviceModel {
class IWalkupScan;
}

namespace QVRestScan {

class CRestStiHandler : public CBaseStiHandler {
public:
    // `engine` and `engineSection` belong to the scanner object and outlive the handler; the
    // engine may be null (no walk-up events then).
    CRestStiHandler(CLog2* log, IRestScan2* engine, CCriticalSection2* engineSection);
    ~CRestStiHandler() override;

    HRESULT StiInitialize(const WCHAR* portName, ULONG ioType, ULONG stiCapabilities, HKEY parametersKey) override;
    HRESULT GetNumStiEvents(ULONG* count) override;
    HRESULT GetStiEventInfo(ULONG index, STI_EVENT_INFO* info) override;
    void MapUsbInterruptToEventGuid(const BYTE* block, DWORD size, GUID* eventGuid) override;
    bool UsbEventThreadInitAfterDeviceOpen() override;
    void UsbEventThreadDeinitBeforeDeviceClose() override;

private:
    void LoadEvents(HKEY parametersKey);
    void LoadEventInfo(HKEY eventsKey, const WCHAR* name);

    std::vector<STI_EVENT_INFO> m_events;  // under m_eventsLock
    std::mutex m_eventsLock;
    IRestScan2* m_pEngine;
    CCriticalSection2* m_pEngineSection;
    QVDeviceModel::IWalkupScan* m_pWalkupScan = nullptr;  // the event thread's while it runs
    bool m_bSubscribed = false;                           // the event thread's
};

}  // namespace QVRestScan

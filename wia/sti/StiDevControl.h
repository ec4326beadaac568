// IStiDevControl: the STI side's device control, the link between the STI user-mode driver and the
// scanner object that watches the device's buttons.
#pragma once

#include <windows.h>

#include "wia/sti/DeviceParameters.h"

#include <string>

namespace ZQWIA {

class IStiDevControl {
public:
    virtual ~IStiDevControl() = default;
    virtual HRESULT Initialize(const DEVICE_PARAMETERS& parameters, DWORD stiCapabilities, HKEY parametersKey) = 0;
    virtual DWORD GetNumStiEvents() = 0;
    virtual HRESULT GetStiEventInfo(DWORD index, GUID* guid, std::u16string* name) = 0;
    virtual HRESULT SetStiEventHandle(HANDLE event) = 0;
    virtual HRESULT GetStiEventGuid(GUID* guid) = 0;
    virtual HRESULT EnableStiEventMonitoring() = 0;
    virtual HRESULT DisableStiEventMonitoring(LONG deviceDisconnected) = 0;
};

}  // namespace ZQWIA

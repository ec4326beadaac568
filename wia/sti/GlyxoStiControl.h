// CGlyxoStiControl: the STI side's device control over an `imagelink` scanner object. Initialize
// stores the model strings in the device's DeviceData key when they are missing (read through a
// short-lived scanner session), then creates the scanner object that watches the device's buttons
// and initialises its IStiHandler; no scanner session is opened on that object. The event calls go
// to the handler, or do nothing without one.
//
// Thread-safe as far as the handler is: the STI service calls it from its threads after
// Initialize, which runs once before them.
#pragma once

#include <windows.h>

#include "scanner/contract/ScannerInterfaces.h"
#include "wia/sti/StiDevControl.h"

#include "win/atlcomptr.h"

namespace ZQWIA {

class CGlyxoStiControl final : public IStiDevControl {
public:
    CGlyxoStiControl() = default;
    ~CGlyxoStiControl() override = default;
    CGlyxoStiControl(const CGlyxoStiControl&) = delete;
    CGlyxoStiControl& operator=(const CGlyxoStiControl&) = delete;

    HRESULT Initialize(const DEVICE_PARAMETERS& parameters, DWORD stiCapabilities, HKEY parametersKey) override;
    DWORD GetNumStiEvents() override;
    HRESULT GetStiEventInfo(DWORD index, GUID* guid, std::u16string* name) override;
    HRESULT SetStiEventHandle(HANDLE event) override;
    HRESULT GetStiEventGuid(GUID* guid) override;
    HRESULT EnableStiEventMonitoring() override;
    HRESULT DisableStiEventMonitoring(LONG deviceDisconnected) override;

    // Reads ModelString and ExactModelString from the scanner and writes them to DeviceData, unless
    // the parameters hold both already. A failed session is the mapped WIA error.
    static HRESULT GetAndSaveModelStrings(const DEVICE_PARAMETERS& parameters, HKEY parametersKey);

private:
    CComPtr<IStiHandler> m_pStiHandler;
};

}  // namespace ZQWIA

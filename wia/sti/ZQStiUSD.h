// CZQStiUSD: the still-image (STI) user-mode driver half of the minidriver's coclass. At Initialize
// it reads the device's parameters from its registry key (written back: the I/O kind when missing;
// the model strings through the STI device control when missing) and sets up the STI device
// control, whose scanner object watches the device's buttons. The WIA half copies the parameters
// when it opens its scanner session and asks it for the device's STI events.
//
//   constructed --Initialize--> parameters read, STI control initialised (a second Initialize
//   re-reads the parameters and keeps the control) --destroyed--> control deleted, COM asked to
//   unload the scanner library (a 1000 ms pause between two asks)
//
// Thread-safe after Initialize, which the STI service calls once before anything else: the other
// operations keep no state of their own and the STI control's event calls are the scanner object's.
#pragma once

#include <windows.h>

#include "wia/sti/DeviceParameters.h"
#include "wia/sti/StiDevControl.h"

#include "platform/inprocserver.h"
#include "win/atlcomptr.h"
#include "win/stiusd.h"

#include <memory>
#include <string>

namespace ZQWIA {

class CZQStiUSD : public IStiUSD {
public:
    // `module` is the lock count of the library the object lives in: the destructor holds it while
    // it lets COM unload other libraries. Null: nothing to hold.
    explicit CZQStiUSD(plat::com::ServerModule* module = nullptr);
    virtual ~CZQStiUSD();
    CZQStiUSD(const CZQStiUSD&) = delete;
    CZQStiUSD& operator=(const CZQStiUSD&) = delete;

    // ---- IStiUSD (IUnknown is the coclass's) ----
    STDMETHODIMP Initialize(PSTIDEVICECONTROL pHelDcb, DWORD dwStiVersion, HKEY hParametersKey) override;
    STDMETHODIMP GetCapabilities(PSTI_USD_CAPS pDevCaps) override;
    STDMETHODIMP GetStatus(PSTI_DEVICE_STATUS pDevStatus) override;
    STDMETHODIMP DeviceReset() override;
    STDMETHODIMP Diagnostic(LPDIAG pBuffer) override;
    STDMETHODIMP Escape(STI_RAW_CONTROL_CODE EscapeFunction, LPVOID lpInData, DWORD cbInDataSize, LPVOID pOutData,
                        DWORD dwOutDataSize, LPDWORD pdwActualData) override;
    STDMETHODIMP GetLastError(LPDWORD pdwLastDeviceError) override;
    STDMETHODIMP LockDevice() override;
    STDMETHODIMP UnLockDevice() override;
    STDMETHODIMP RawReadData(LPVOID lpBuffer, LPDWORD lpdwNumberOfBytes, LPOVERLAPPED lpOverlapped) override;
    STDMETHODIMP RawWriteData(LPVOID lpBuffer, DWORD nNumberOfBytes, LPOVERLAPPED lpOverlapped) override;
    STDMETHODIMP RawReadCommand(LPVOID lpBuffer, LPDWORD lpdwNumberOfBytes, LPOVERLAPPED lpOverlapped) override;
    STDMETHODIMP RawWriteCommand(LPVOID lpBuffer, DWORD nNumberOfBytes, LPOVERLAPPED lpOverlapped) override;
    STDMETHODIMP SetNotificationHandle(HANDLE hEvent) override;
    STDMETHODIMP GetNotificationData(LPSTINOTIFY lpNotify) override;
    STDMETHODIMP GetLastErrorInfo(STI_ERROR_INFO* pLastErrorInfo) override;

    // The STI version GetCapabilities reports (0x01000002 until the coclass sets it).
    void SetDriverVersion(DWORD version) { m_dwStiVersion = version; }

    // ---- for the WIA half ----
    void GetDeviceParameters(DEVICE_PARAMETERS& parameters) const { parameters = m_params; }
    // Without an STI control: no events, E_FAIL for an event's information, and monitoring calls
    // that do nothing (S_OK).
    DWORD GetNumStiEvents();
    HRESULT GetStiEventInfo(DWORD index, GUID* guid, std::u16string* name);
    HRESULT EnableStiEventMonitoring();
    HRESULT DisableStiEventMonitoring(LONG deviceDisconnected);

private:
    HRESULT GatherDeviceParameters(HKEY key);

    DWORD m_dwStiVersion = 0x01000002u;
    DWORD m_dwGenericCaps = STI_GENCAP_WIA;
    CComPtr<IStiDeviceControl> m_pDeviceControl;
    std::unique_ptr<IStiDevControl> m_pStiControl;
    DEVICE_PARAMETERS m_params;
    plat::com::ServerModule* m_module;
};

}  // namespace ZQWIA

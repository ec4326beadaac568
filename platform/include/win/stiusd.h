// The STI user-mode driver model: IStiUSD, which a scanner driver implements, and
// IStiDeviceControl, which the STI service gives it at Initialize (the device's port name, raw
// I/O on the device link, the service's error log). Written from the published STI documentation.
#pragma once

#include "win/sti.h"

// Filled by IStiUSD::GetCapabilities. dwVersion is an STI version word (see STI_VERSION) and
// dwGenericCaps is a set of STI_GENCAP_* bits; a WIA device, for instance, has 0x10 set there.
typedef struct _STI_USD_CAPS {
    DWORD dwVersion;
    DWORD dwGenericCaps;
} STI_USD_CAPS, *PSTI_USD_CAPS;

// {128A9860-52DC-11D0-9EDF-444553540000}
DEFINE_GUID(IID_IStiDeviceControl, 0x128A9860, 0x52DC, 0x11D0, 0x9E, 0xDF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
// {0C9BB460-51AC-11D0-90EA-00AA0060F86C}
DEFINE_GUID(IID_IStiUSD, 0x0C9BB460, 0x51AC, 0x11D0, 0x90, 0xEA, 0x00, 0xAA, 0x00, 0x60, 0xF8, 0x6C);

// Initialize takes a StiDeviceType* value, an STI_DEVICE_CREATE_* mode and the port name. Its four
// raw transfer methods have the same parameters as IStiUSD's, and RawDeviceControl has those of
// Escape, so a driver can pass its own arguments straight on. GetMyDevicePortName writes into a
// buffer of cwDevicePathSize characters.
interface IStiDeviceControl : public IUnknown {
    STDMETHOD(Initialize)(DWORD dwDeviceType, DWORD dwMode, LPCWSTR pwszPortName, DWORD dwFlags) PURE;
    STDMETHOD(RawReadData)(LPVOID lpBuffer, LPDWORD lpdwNumberOfBytes, LPOVERLAPPED lpOverlapped) PURE;
    STDMETHOD(RawWriteData)(LPVOID lpBuffer, DWORD nNumberOfBytes, LPOVERLAPPED lpOverlapped) PURE;
    STDMETHOD(RawReadCommand)(LPVOID lpBuffer, LPDWORD lpdwNumberOfBytes, LPOVERLAPPED lpOverlapped) PURE;
    STDMETHOD(RawWriteCommand)(LPVOID lpBuffer, DWORD nNumberOfBytes, LPOVERLAPPED lpOverlapped) PURE;
    STDMETHOD(RawDeviceControl)(DWORD EscapeFunction, LPVOID lpInData, DWORD cbInDataSize, LPVOID pOutData,
                                DWORD dwOutDataSize, LPDWORD pdwActualData) PURE;
    STDMETHOD(GetLastError)(LPDWORD lpdwLastError) PURE;
    // The device's port name (its CreateFileName) into `lpszDevicePath` of `cwDevicePathSize`
    // characters.
    STDMETHOD(GetMyDevicePortName)(LPWSTR lpszDevicePath, DWORD cwDevicePathSize) PURE;
    STDMETHOD(GetMyDeviceHandle)(LPHANDLE lph) PURE;
    STDMETHOD(GetMyDeviceOpenMode)(LPDWORD pdwOpenMode) PURE;
    STDMETHOD(WriteToErrorLog)(DWORD dwMessageType, LPCWSTR pszMessage, DWORD dwErrorCode) PURE;

protected:
    ~IStiDeviceControl() = default;
};
// The type of pHelDcb in IStiUSD::Initialize.
typedef IStiDeviceControl* PSTIDEVICECONTROL;

// Initialize comes with the control object, the STI version word and an open registry key of the
// device's parameters. Unlike IStiDevice::LockDevice, LockDevice here takes no timeout.
// SetNotificationHandle takes an event, and GetNotificationData fills an 84-byte STINOTIFY.
interface IStiUSD : public IUnknown {
    STDMETHOD(Initialize)(PSTIDEVICECONTROL pHelDcb, DWORD dwStiVersion, HKEY hParametersKey) PURE;
    STDMETHOD(GetCapabilities)(PSTI_USD_CAPS pDevCaps) PURE;
    STDMETHOD(GetStatus)(PSTI_DEVICE_STATUS pDevStatus) PURE;
    STDMETHOD(DeviceReset)() PURE;
    STDMETHOD(Diagnostic)(LPDIAG pBuffer) PURE;
    STDMETHOD(Escape)(STI_RAW_CONTROL_CODE EscapeFunction, LPVOID lpInData, DWORD cbInDataSize, LPVOID pOutData,
                      DWORD dwOutDataSize, LPDWORD pdwActualData) PURE;
    STDMETHOD(GetLastError)(LPDWORD pdwLastDeviceError) PURE;
    STDMETHOD(LockDevice)() PURE;
    STDMETHOD(UnLockDevice)() PURE;
    STDMETHOD(RawReadData)(LPVOID lpBuffer, LPDWORD lpdwNumberOfBytes, LPOVERLAPPED lpOverlapped) PURE;
    STDMETHOD(RawWriteData)(LPVOID lpBuffer, DWORD nNumberOfBytes, LPOVERLAPPED lpOverlapped) PURE;
    STDMETHOD(RawReadCommand)(LPVOID lpBuffer, LPDWORD lpdwNumberOfBytes, LPOVERLAPPED lpOverlapped) PURE;
    STDMETHOD(RawWriteCommand)(LPVOID lpBuffer, DWORD nNumberOfBytes, LPOVERLAPPED lpOverlapped) PURE;
    STDMETHOD(SetNotificationHandle)(HANDLE hEvent) PURE;
    STDMETHOD(GetNotificationData)(LPSTINOTIFY lpNotify) PURE;
    STDMETHOD(GetLastErrorInfo)(STI_ERROR_INFO* pLastErrorInfo) PURE;

protected:
    ~IStiUSD() = default;
};
// Pointer form of IStiUSD, as PSTIDEVICE is of IStiDevice.
typedef IStiUSD* PSTIUSD;

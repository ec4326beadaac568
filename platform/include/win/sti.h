// Still image (STI): the device records, versions and capability bits, and IStiDevice, the device
// object the image acquisition service hands a WIA minidriver (its lock guards the device between
// the service's calls). Written from the published STI documentation.
#pragma once

#include <windows.h>

// ---- versions ----
#define STI_VERSION_FLAG_MASK 0xFF000000u
// The high byte of a version word holds flags (STI_VERSION_FLAG_MASK); this bit, set in
// STI_VERSION, marks the wide-character form.
#define STI_VERSION_FLAG_UNICODE 0x01000000u
#define STI_VERSION_REAL 0x00000002u
#define STI_VERSION_3 0x00000003u
// STI_VERSION is 0x01000002: the real-version number 2 in the low word, with the Unicode flag in
// the high byte.
#define STI_VERSION (STI_VERSION_REAL | STI_VERSION_FLAG_UNICODE)
#define GET_STIVER_MAJOR(dwVersion) (HIWORD(dwVersion) & ~STI_VERSION_FLAG_MASK)
// The minor number is the low word alone, so GET_STIVER_MINOR(STI_VERSION) gives 2.
#define GET_STIVER_MINOR(dwVersion) LOWORD(dwVersion)

// ---- generic capabilities ----
#define STI_GENCAP_NOTIFICATIONS 0x00000001u
// Each capability is its own bit, so several are reported at once by OR-ing them into
// STI_DEV_CAPS::dwGeneric or STI_USD_CAPS::dwGenericCaps. For example, NOTIFICATIONS with
// POLLING_NEEDED is 0x3.
#define STI_GENCAP_POLLING_NEEDED 0x00000002u
#define STI_GENCAP_GENERATE_ARRIVALEVENT 0x00000004u
#define STI_GENCAP_AUTO_PORTSELECT 0x00000008u
#define STI_GENCAP_WIA 0x00000010u
#define STI_GENCAP_SUBSET 0x00000020u

// ---- device types and open modes ----
#define StiDeviceTypeDefault 0u
// Device types, as IStiDeviceControl::Initialize receives them in dwDeviceType.
#define StiDeviceTypeScanner 1u
#define StiDeviceTypeDigitalCamera 2u
// Open modes: the dwMode of IStiDevice::Initialize and of IStiDeviceControl::Initialize.
#define STI_DEVICE_CREATE_STATUS 0x00000000u
#define STI_DEVICE_CREATE_DATA 0x00000002u
#define STI_DEVICE_CREATE_BOTH 0x00000003u

// ---- results ----
#define STIERR_DEVICE_LOCKED ((HRESULT)0x80070021u)      // HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION)
#define STIERR_NOEVENTS ((HRESULT)0x80070103u)           // HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS)
#define STIERR_UNSUPPORTED ((HRESULT)0x80004001u)        // E_NOTIMPL

// The function code of Escape on IStiDevice and IStiUSD; IStiDeviceControl::RawDeviceControl takes
// the same code as a plain DWORD.
typedef DWORD STI_RAW_CONTROL_CODE;

typedef struct _STI_DEV_CAPS {
    DWORD dwGeneric;
} STI_DEV_CAPS, *PSTI_DEV_CAPS;

// Bits of STI_DEVICE_STATUS::StatusMask, followed by the dwOnlineState value of a device in
// working order.
#define STI_DEVSTATUS_ONLINE_STATE 0x00000001u
#define STI_DEVSTATUS_EVENTS_STATE 0x00000002u
#define STI_ONLINESTATE_OPERATIONAL 0x00000001u

// Filled by GetStatus of IStiDevice and of IStiUSD. dwSize carries the record's size, as in the
// other STI records here that begin with one.
typedef struct _STI_DEVICE_STATUS {
    DWORD dwSize;
    DWORD StatusMask;
    DWORD dwOnlineState;
    DWORD dwHardwareStatusCode;
    DWORD dwEventHandlingState;
    DWORD dwPollingInterval;
} STI_DEVICE_STATUS, *PSTI_DEVICE_STATUS;

// MAX_NOTIFICATION_DATA sizes STINOTIFY's payload, and with it the record's total size.
#define MAX_NOTIFICATION_DATA 64
#define STI_MAX_INTERNAL_NAME_LENGTH 128

typedef struct _STI_ERROR_INFO {
    DWORD dwSize;
    DWORD dwGenericError;
    DWORD dwVendorError;
    WCHAR szExtendedErrorText[255];
} STI_ERROR_INFO, *PSTI_ERROR_INFO;

// STI_DIAG and DIAG name one record: IStiDevice::Diagnostic takes LPSTI_DIAG and
// IStiUSD::Diagnostic takes LPDIAG. It embeds a full STI_ERROR_INFO with its 255-character text.
typedef struct _STI_DIAG {
    DWORD dwSize;
    DWORD dwBasicDiagCode;
    DWORD dwVendorDiagCode;
    DWORD dwStatusMask;
    STI_ERROR_INFO sErrorInfo;
} STI_DIAG, *LPSTI_DIAG, DIAG, *LPDIAG;

typedef struct _STINOTIFY {
    DWORD dwSize;
    GUID guidNotificationCode;
    BYTE abNotificationData[MAX_NOTIFICATION_DATA];
} STINOTIFY, *LPSTINOTIFY;
// 4 bytes of dwSize, 16 of the GUID and 64 of data give 84 with no padding. Raising
// MAX_NOTIFICATION_DATA breaks this check until the number here follows it.
static_assert(sizeof(STINOTIFY) == 84);

// A subscription carries both a window with a message number and an event handle as places for
// device events; IStiDevice::Subscribe takes it.
typedef struct _STISUBSCRIBE {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFilter;
    HWND hWndNotify;
    HANDLE hEvent;
    UINT uiNotificationMessage;
} STISUBSCRIBE, *LPSTISUBSCRIBE;

// {6CFA5A80-2DC8-11D0-90EA-00AA0060F86C}
DEFINE_GUID(IID_IStiDevice, 0x6CFA5A80, 0x2DC8, 0x11D0, 0x90, 0xEA, 0x00, 0xAA, 0x00, 0x60, 0xF8, 0x6C);

// The device object of the STI service. LockDevice waits up to the given milliseconds for the
// device lock (STIERR_DEVICE_LOCKED when it is not had in time); UnLockDevice gives it back.
interface IStiDevice : public IUnknown {
    STDMETHOD(Initialize)(HINSTANCE hinst, LPCWSTR pwszDeviceName, DWORD dwVersion, DWORD dwMode) PURE;
    STDMETHOD(GetCapabilities)(PSTI_DEV_CAPS pDevCaps) PURE;
    STDMETHOD(GetStatus)(PSTI_DEVICE_STATUS pDevStatus) PURE;
    STDMETHOD(DeviceReset)() PURE;
    STDMETHOD(Diagnostic)(LPSTI_DIAG pBuffer) PURE;
    STDMETHOD(Escape)(STI_RAW_CONTROL_CODE EscapeFunction, LPVOID lpInData, DWORD cbInDataSize, LPVOID pOutData,
                      DWORD dwOutDataSize, LPDWORD pdwActualData) PURE;
    STDMETHOD(GetLastError)(LPDWORD pdwLastDeviceError) PURE;
    STDMETHOD(LockDevice)(DWORD dwTimeOut) PURE;
    STDMETHOD(UnLockDevice)() PURE;
    STDMETHOD(RawReadData)(LPVOID lpBuffer, LPDWORD lpdwNumberOfBytes, LPOVERLAPPED lpOverlapped) PURE;
    STDMETHOD(RawWriteData)(LPVOID lpBuffer, DWORD nNumberOfBytes, LPOVERLAPPED lpOverlapped) PURE;
    STDMETHOD(RawReadCommand)(LPVOID lpBuffer, LPDWORD lpdwNumberOfBytes, LPOVERLAPPED lpOverlapped) PURE;
    STDMETHOD(RawWriteCommand)(LPVOID lpBuffer, DWORD nNumberOfBytes, LPOVERLAPPED lpOverlapped) PURE;
    STDMETHOD(Subscribe)(LPSTISUBSCRIBE lpSubsribe) PURE;
    STDMETHOD(GetLastNotificationData)(LPSTINOTIFY lpNotify) PURE;
    STDMETHOD(UnSubscribe)() PURE;
    STDMETHOD(GetLastErrorInfo)(STI_ERROR_INFO* pLastErrorInfo) PURE;

protected:
    ~IStiDevice() = default;
};
// Pointer form of IStiDevice.
typedef IStiDevice* PSTIDEVICE;

// The print monitor model: the tables a language or port monitor hands the spooler (MONITOR2), what
// the spooler hands a monitor at its start (MONITORINIT) and the registry calls it offers the
// monitor for its own key (MONITORREG). The spooler host in tools/spooler plays the spooler's side.
#pragma once

#include "win/registry.h"
#include "win/types.h"
#include "win/winspool.h"

#include <cstddef>

typedef HANDLE HKEYMONITOR;
typedef struct _COMMTIMEOUTS COMMTIMEOUTS, *LPCOMMTIMEOUTS;
typedef struct _BIDI_REQUEST_CONTAINER BIDI_REQUEST_CONTAINER, *PBIDI_REQUEST_CONTAINER;
typedef struct _BIDI_RESPONSE_CONTAINER BIDI_RESPONSE_CONTAINER, *PBIDI_RESPONSE_CONTAINER;

// The registry calls the spooler offers a monitor; every call takes the spooler's handle last.
// Results are Windows error codes.
typedef struct _MONITORREG {
    DWORD cbSize;
    LONG (*fpCreateKey)(HKEYMONITOR hcKey, LPCWSTR pszSubKey, DWORD dwOptions, REGSAM samDesired,
                        PSECURITY_ATTRIBUTES pSecurityAttributes, HKEYMONITOR* phckResult, PDWORD pdwDisposition,
                        HANDLE hSpooler);
    LONG (*fpOpenKey)(HKEYMONITOR hcKey, LPCWSTR pszSubKey, REGSAM samDesired, HKEYMONITOR* phkResult,
                      HANDLE hSpooler);
    LONG (*fpCloseKey)(HKEYMONITOR hcKey, HANDLE hSpooler);
    LONG (*fpDeleteKey)(HKEYMONITOR hcKey, LPCWSTR pszSubKey, HANDLE hSpooler);
    LONG (*fpEnumKey)(HKEYMONITOR hcKey, DWORD dwIndex, LPWSTR pszName, PDWORD pcchName,
                      PFILETIME pftLastWriteTime, HANDLE hSpooler);
    LONG (*fpQueryInfoKey)(HKEYMONITOR hcKey, PDWORD pcSubKeys, PDWORD pcbKey, PDWORD pcValues, PDWORD pcbValue,
                           PDWORD pcbData, PDWORD pcbSecurityDescriptor, PFILETIME pftLastWriteTime,
                           HANDLE hSpooler);
    LONG (*fpSetValue)(HKEYMONITOR hcKey, LPCWSTR pszValue, DWORD dwType, const BYTE* pData, DWORD cbData,
                       HANDLE hSpooler);
    LONG (*fpDeleteValue)(HKEYMONITOR hcKey, LPCWSTR pszValue, HANDLE hSpooler);
    LONG (*fpEnumValue)(HKEYMONITOR hcKey, DWORD dwIndex, LPWSTR pszValue, PDWORD pcbValue, PDWORD pType,
                        PBYTE pData, PDWORD pcbData, HANDLE hSpooler);
    LONG (*fpQueryValue)(HKEYMONITOR hcKey, LPCWSTR pszValue, PDWORD pType, PBYTE pData, PDWORD pcbData,
                         HANDLE hSpooler);
} MONITORREG, *PMONITORREG;

typedef struct _MONITORINIT {
    DWORD cbSize;
    HANDLE hSpooler;
    HKEYMONITOR hckRegistryRoot;
    PMONITORREG pMonitorReg;
    BOOL bLocal;
    LPCWSTR pszServerName;
} MONITORINIT, *PMONITORINIT;

// A monitor's entries. A language monitor fills pfnOpenPortEx and is handed the port monitor's
// table below it; a port monitor fills pfnOpenPort.
typedef struct _MONITOR2 {
    DWORD cbSize;
    BOOL (*pfnEnumPorts)(HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                         LPDWORD pcReturned);
    BOOL (*pfnOpenPort)(HANDLE hMonitor, LPWSTR pName, PHANDLE pHandle);
    BOOL (*pfnOpenPortEx)(HANDLE hMonitor, HANDLE hMonitorPort, LPWSTR pPortName, LPWSTR pPrinterName,
                          PHANDLE pHandle, struct _MONITOR2* pMonitor2);
    BOOL (*pfnStartDocPort)(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo);
    BOOL (*pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
    BOOL (*pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
    BOOL (*pfnEndDocPort)(HANDLE hPort);
    BOOL (*pfnClosePort)(HANDLE hPort);
    BOOL (*pfnAddPort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pMonitorName);
    BOOL (*pfnAddPortEx)(HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName);
    BOOL (*pfnConfigurePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL (*pfnDeletePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
    BOOL (*pfnGetPrinterDataFromPort)(HANDLE hPort, DWORD ControlID, LPWSTR pValueName, LPWSTR lpInBuffer,
                                      DWORD cbInBuffer, LPWSTR lpOutBuffer, DWORD cbOutBuffer,
                                      LPDWORD lpcbReturned);
    BOOL (*pfnSetPortTimeOuts)(HANDLE hPort, LPCOMMTIMEOUTS lpCTO, DWORD reserved);
    BOOL (*pfnXcvOpenPort)(HANDLE hMonitor, LPCWSTR pszObject, ACCESS_MASK GrantedAccess, PHANDLE phXcv);
    DWORD (*pfnXcvDataPort)(HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData,
                            PBYTE pOutputData, DWORD cbOutputData, PDWORD pcbOutputNeeded);
    BOOL (*pfnXcvClosePort)(HANDLE hXcv);
    VOID (*pfnShutdown)(HANDLE hMonitor);
    DWORD (*pfnSendRecvBidiDataFromPort)(HANDLE hPort, DWORD dwAccessBit, LPCWSTR pAction,
                                         PBIDI_REQUEST_CONTAINER pReqData, PBIDI_RESPONSE_CONTAINER* ppResData);
} MONITOR2, *PMONITOR2, *LPMONITOR2;

static_assert(offsetof(MONITOR2, pfnOpenPortEx) == 24 && offsetof(MONITOR2, pfnGetPrinterDataFromPort) == 104 &&
              offsetof(MONITOR2, pfnShutdown) == 144 && sizeof(MONITOR2) == 160);
static_assert(sizeof(MONITORINIT) == 48 && offsetof(MONITORINIT, pMonitorReg) == 24);

// The entry a monitor library exports.
typedef LPMONITOR2 (*PFN_INITIALIZEPRINTMONITOR2)(PMONITORINIT pMonitorInit, PHANDLE phMonitor);

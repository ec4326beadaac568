// The print spooler: printers, drivers, jobs, ports, monitors and port-monitor transceive, kept
// under the platform root and shared by every process on it (platform/src/spooler/). Calls that are
// not stood in yet fail with ERROR_CALL_NOT_IMPLEMENTED (the DWORD-returning ones return it); the
// comment of each call below says what it does here.
#pragma once

#include "win/types.h"
#include "win/user.h"

#include <cstddef>

#ifndef ERROR_INVALID_LEVEL
#define ERROR_INVALID_LEVEL 124u
#endif
#define ERROR_BUSY 170u
#define ERROR_INVALID_ENVIRONMENT 1805u
#define ERROR_UNKNOWN_PRINTER_DRIVER 1797u
#define ERROR_UNKNOWN_PRINT_MONITOR 3000u
#define ERROR_PRINTER_DRIVER_IN_USE 3001u
#define ERROR_PRINT_MONITOR_IN_USE 3008u
#define ERROR_SUCCESS_REBOOT_REQUIRED 3010u
#define ERROR_SUCCESS_RESTART_REQUIRED 3011u

typedef struct _devicemodeW DEVMODEW, *PDEVMODEW, *LPDEVMODEW;  // defined with the spooler

typedef struct _PRINTER_DEFAULTSW {
    LPWSTR pDatatype;
    LPDEVMODEW pDevMode;
    DWORD DesiredAccess;
} PRINTER_DEFAULTSW, *PPRINTER_DEFAULTSW, *LPPRINTER_DEFAULTSW;

typedef struct _PORT_INFO_1W {
    LPWSTR pName;
} PORT_INFO_1W, *PPORT_INFO_1W;

typedef struct _PORT_INFO_2W {
    LPWSTR pPortName;
    LPWSTR pMonitorName;
    LPWSTR pDescription;
    DWORD fPortType;
    DWORD Reserved;
} PORT_INFO_2W, *PPORT_INFO_2W;

typedef struct _MONITOR_INFO_2W {
    LPWSTR pName;
    LPWSTR pEnvironment;
    LPWSTR pDLLName;
} MONITOR_INFO_2W, *PMONITOR_INFO_2W;

typedef struct _MONITOR_INFO_1W {
    LPWSTR pName;
} MONITOR_INFO_1W, *PMONITOR_INFO_1W;

typedef struct _PRINTER_INFO_5W {
    LPWSTR pPrinterName;
    LPWSTR pPortName;
    DWORD Attributes;
    DWORD DeviceNotSelectedTimeout;
    DWORD TransmissionRetryTimeout;
} PRINTER_INFO_5W, *PPRINTER_INFO_5W, *LPPRINTER_INFO_5W;

typedef struct _DRIVER_INFO_1W {
    LPWSTR pName;
} DRIVER_INFO_1W, *PDRIVER_INFO_1W, *LPDRIVER_INFO_1W;

typedef struct _DRIVER_INFO_6W {
    DWORD cVersion;
    LPWSTR pName;
    LPWSTR pEnvironment;
    LPWSTR pDriverPath;
    LPWSTR pDataFile;
    LPWSTR pConfigFile;
    LPWSTR pHelpFile;
    LPWSTR pDependentFiles;
    LPWSTR pMonitorName;
    LPWSTR pDefaultDataType;
    LPWSTR pszzPreviousNames;
    FILETIME ftDriverDate;
    DWORDLONG dwlDriverVersion;
    LPWSTR pszMfgName;
    LPWSTR pszOEMUrl;
    LPWSTR pszHardwareID;
    LPWSTR pszProvider;
} DRIVER_INFO_6W, *PDRIVER_INFO_6W, *LPDRIVER_INFO_6W;

typedef struct _JOB_INFO_1W {
    DWORD JobId;
    LPWSTR pPrinterName;
    LPWSTR pMachineName;
    LPWSTR pUserName;
    LPWSTR pDocument;
    LPWSTR pDatatype;
    LPWSTR pStatus;
    DWORD Status;
    DWORD Priority;
    DWORD Position;
    DWORD TotalPages;
    DWORD PagesPrinted;
    SYSTEMTIME Submitted;
} JOB_INFO_1W, *PJOB_INFO_1W, *LPJOB_INFO_1W;

// The records hold pointers, so their layouts are those of 64-bit Windows.
static_assert(sizeof(void*) == 8, "the spooler records are laid out for a 64-bit process");
static_assert(sizeof(PORT_INFO_2W) == 32 && offsetof(PORT_INFO_2W, fPortType) == 24);
static_assert(sizeof(PRINTER_INFO_5W) == 32 && offsetof(PRINTER_INFO_5W, Attributes) == 16 &&
              offsetof(PRINTER_INFO_5W, TransmissionRetryTimeout) == 24);
static_assert(sizeof(DRIVER_INFO_1W) == 8);
static_assert(sizeof(DRIVER_INFO_6W) == 136 && offsetof(DRIVER_INFO_6W, pName) == 8 &&
              offsetof(DRIVER_INFO_6W, pMonitorName) == 64 && offsetof(DRIVER_INFO_6W, ftDriverDate) == 88 &&
              offsetof(DRIVER_INFO_6W, dwlDriverVersion) == 96 && offsetof(DRIVER_INFO_6W, pszHardwareID) == 120 &&
              offsetof(DRIVER_INFO_6W, pszProvider) == 128);
static_assert(sizeof(JOB_INFO_1W) == 96 && offsetof(JOB_INFO_1W, pPrinterName) == 8 &&
              offsetof(JOB_INFO_1W, Status) == 56 && offsetof(JOB_INFO_1W, PagesPrinted) == 72 &&
              offsetof(JOB_INFO_1W, Submitted) == 76);
static_assert(sizeof(MONITOR_INFO_2W) == 24);

typedef struct _DOC_INFO_1W {
    LPWSTR pDocName;
    LPWSTR pOutputFile;
    LPWSTR pDatatype;
} DOC_INFO_1W, *PDOC_INFO_1W;

#define PRINTER_ENUM_LOCAL 0x00000002u
#define PRINTER_ENUM_CONNECTIONS 0x00000004u
#define PRINTER_ENUM_NETWORK 0x00000040u
#define PRINTER_ATTRIBUTE_LOCAL 0x00000040u
#define PRINTER_CONTROL_PAUSE 1
#define PRINTER_CONTROL_RESUME 2
#define PRINTER_CONTROL_PURGE 3
#define JOB_STATUS_DELETING 0x00000004u
#define JOB_STATUS_PRINTING 0x00000010u
#define PRINTER_ACCESS_ADMINISTER 0x00000004u
#define PRINTER_ACCESS_USE 0x00000008u
#define PRINTER_ALL_ACCESS 0x000F000Cu
#define SERVER_ACCESS_ADMINISTER 0x00000001u
#define SERVER_ALL_ACCESS 0x000F0003u
#define DPD_DELETE_UNUSED_FILES 0x00000001u
#define DPD_DELETE_SPECIFIC_VERSION 0x00000002u
#define DPD_DELETE_ALL_FILES 0x00000004u
#define JOB_CONTROL_PAUSE 1
#define JOB_CONTROL_RESUME 2
#define JOB_CONTROL_CANCEL 3
#define JOB_CONTROL_RESTART 4
#define JOB_CONTROL_DELETE 5
#define PRINTER_CHANGE_ADD_JOB 0x00000100u
#define PRINTER_CHANGE_SET_JOB 0x00000200u
#define PRINTER_CHANGE_DELETE_JOB 0x00000400u
#define PRINTER_CHANGE_JOB 0x0000FF00u
#define DM_OUT_BUFFER 2
#define DM_IN_BUFFER 8

BOOL OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault);
BOOL DeletePrinter(HANDLE hPrinter);
BOOL ClosePrinter(HANDLE hPrinter);
BOOL EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf, LPDWORD pcbNeeded,
                   LPDWORD pcReturned);
DWORD GetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType, LPBYTE pData,
                        DWORD nSize, LPDWORD pcbNeeded);
DWORD SetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type, LPBYTE pData,
                        DWORD cbData);
BOOL GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                       LPDWORD pcbNeeded);
BOOL XcvDataW(HANDLE hXcv, PCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData, PBYTE pOutputData,
              DWORD cbOutputData, PDWORD pcbOutputNeeded, PDWORD pdwStatus);
BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);
BOOL DeletePrinterDriverExW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pDriverName, DWORD dwDeleteFlag,
                            DWORD dwVersionFlag);
BOOL GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverDirectory,
                                DWORD cbBuf, LPDWORD pcbNeeded);
BOOL EnumPrinterDriversW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                         LPDWORD pcbNeeded, LPDWORD pcReturned);
BOOL SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command);
BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command);
BOOL GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded);
BOOL EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
               LPDWORD pcbNeeded, LPDWORD pcReturned);
BOOL SetDefaultPrinterW(LPCWSTR pszPrinter);
BOOL GetDefaultPrinterW(LPWSTR pszBuffer, LPDWORD pcchBuffer);
BOOL AddMonitorW(LPWSTR pName, DWORD Level, LPBYTE pMonitors);
BOOL DeleteMonitorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pMonitorName);
BOOL EnumMonitorsW(LPWSTR pName, DWORD Level, LPBYTE pMonitor, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
// The local spooler's ports, levels 1 and 2, from the state file "<root>/spooler/ports.txt" (UTF-8,
// one port a line: name, then optionally TAB monitor name, TAB description, TAB port type as a
// number; a field that is not there is a null pointer, type 0; blank lines and lines starting with
// "#" are skipped). No file: no ports. Records first, their texts after them in the buffer. A
// server name other than null or empty: ERROR_INVALID_NAME; another level: ERROR_INVALID_LEVEL;
// a short buffer: ERROR_INSUFFICIENT_BUFFER with the size needed and 0 returned.
BOOL EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPort, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo);
BOOL StartPagePrinter(HANDLE hPrinter);
BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
BOOL EndPagePrinter(HANDLE hPrinter);
BOOL EndDocPrinter(HANDLE hPrinter);
HANDLE FindFirstPrinterChangeNotification(HANDLE hPrinter, DWORD fdwFilter, DWORD fdwOptions,
                                          PVOID pPrinterNotifyOptions);
BOOL FindNextPrinterChangeNotification(HANDLE hChange, PDWORD pdwChange, LPVOID pvReserved,
                                       LPVOID* ppPrinterNotifyInfo);
BOOL FindClosePrinterChangeNotification(HANDLE hChange);
// -1 with ERROR_CALL_NOT_IMPLEMENTED (a negative result is the failure of DocumentProperties).
LONG DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                         PDEVMODEW pDevModeInput, DWORD fMode);

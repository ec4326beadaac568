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

typedef struct _PRINTER_INFO_2W {
    LPWSTR pServerName;
    LPWSTR pPrinterName;
    LPWSTR pShareName;
    LPWSTR pPortName;
    LPWSTR pDriverName;
    LPWSTR pComment;
    LPWSTR pLocation;
    LPDEVMODEW pDevMode;
    LPWSTR pSepFile;
    LPWSTR pPrintProcessor;
    LPWSTR pDatatype;
    LPWSTR pParameters;
    PVOID pSecurityDescriptor;
    DWORD Attributes;
    DWORD Priority;
    DWORD DefaultPriority;
    DWORD StartTime;
    DWORD UntilTime;
    DWORD Status;
    DWORD cJobs;
    DWORD AveragePPM;
} PRINTER_INFO_2W, *PPRINTER_INFO_2W, *LPPRINTER_INFO_2W;
static_assert(sizeof(PRINTER_INFO_2W) == 136 && offsetof(PRINTER_INFO_2W, Attributes) == 104 &&
              offsetof(PRINTER_INFO_2W, Status) == 124 && offsetof(PRINTER_INFO_2W, cJobs) == 128);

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
#define PRINTER_CONTROL_SET_STATUS 4
// Job status bits (JOB_INFO_1W Status).
#define JOB_STATUS_PAUSED 0x00000001u
#define JOB_STATUS_ERROR 0x00000002u
#define JOB_STATUS_DELETING 0x00000004u
#define JOB_STATUS_SPOOLING 0x00000008u
#define JOB_STATUS_PRINTING 0x00000010u
#define JOB_STATUS_OFFLINE 0x00000020u
#define JOB_STATUS_PAPEROUT 0x00000040u
#define JOB_STATUS_PRINTED 0x00000080u
#define JOB_STATUS_DELETED 0x00000100u
#define JOB_STATUS_BLOCKED_DEVQ 0x00000200u
#define JOB_STATUS_USER_INTERVENTION 0x00000400u
#define JOB_STATUS_RESTART 0x00000800u
#define JOB_STATUS_COMPLETE 0x00001000u
// Printer status bits (PRINTER_INFO_2W Status).
#define PRINTER_STATUS_PAUSED 0x00000001u
#define PRINTER_STATUS_ERROR 0x00000002u
#define PRINTER_STATUS_PENDING_DELETION 0x00000004u
#define PRINTER_STATUS_PAPER_JAM 0x00000008u
#define PRINTER_STATUS_PAPER_OUT 0x00000010u
#define PRINTER_STATUS_MANUAL_FEED 0x00000020u
#define PRINTER_STATUS_PAPER_PROBLEM 0x00000040u
#define PRINTER_STATUS_OFFLINE 0x00000080u
#define PRINTER_STATUS_IO_ACTIVE 0x00000100u
#define PRINTER_STATUS_BUSY 0x00000200u
#define PRINTER_STATUS_PRINTING 0x00000400u
#define PRINTER_STATUS_OUTPUT_BIN_FULL 0x00000800u
#define PRINTER_STATUS_NOT_AVAILABLE 0x00001000u
#define PRINTER_STATUS_WAITING 0x00002000u
#define PRINTER_STATUS_PROCESSING 0x00004000u
#define PRINTER_STATUS_INITIALIZING 0x00008000u
#define PRINTER_STATUS_WARMING_UP 0x00010000u
#define PRINTER_STATUS_TONER_LOW 0x00020000u
#define PRINTER_STATUS_NO_TONER 0x00040000u
#define PRINTER_STATUS_PAGE_PUNT 0x00080000u
#define PRINTER_STATUS_USER_INTERVENTION 0x00100000u
#define PRINTER_STATUS_OUT_OF_MEMORY 0x00200000u
#define PRINTER_STATUS_DOOR_OPEN 0x00400000u
#define PRINTER_STATUS_SERVER_UNKNOWN 0x00800000u
#define PRINTER_STATUS_POWER_SAVE 0x01000000u
#define PRINTER_STATUS_SERVER_OFFLINE 0x02000000u
#define PRINTER_STATUS_DRIVER_UPDATE_NEEDED 0x04000000u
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
#define JOB_CONTROL_SENT_TO_PRINTER 6
#define JOB_CONTROL_LAST_PAGE_EJECTED 7
#define ERROR_INVALID_PRINTER_STATE 1906u
#define ERROR_SPL_NO_STARTDOC 3004u
#define ERROR_PRINT_MONITOR_ALREADY_INSTALLED 3006u
#define ERROR_INVALID_PRINT_MONITOR 3007u
#define PRINTER_CHANGE_ADD_JOB 0x00000100u
#define PRINTER_CHANGE_SET_JOB 0x00000200u
#define PRINTER_CHANGE_DELETE_JOB 0x00000400u
#define PRINTER_CHANGE_JOB 0x0000FF00u
#define DM_OUT_BUFFER 2
#define DM_IN_BUFFER 8

// Names and letter case: printer, driver, monitor and port names ignore letter case. Only the local
// server exists: another server name gives ERROR_INVALID_NAME. Enumerations put the records first
// and their texts after them; a short buffer gives ERROR_INSUFFICIENT_BUFFER with the size needed
// and 0 returned; a level not listed gives ERROR_INVALID_LEVEL. A damaged state file makes calls
// fail with ERROR_FILE_CORRUPT.

// A printer by name (ERROR_INVALID_PRINTER_NAME when unknown), a null or empty name for the local
// server, ",XcvMonitor <monitor>" for a monitor's transceive handle and ",XcvPort <port>" for a
// transceive handle on the monitor that owns the port (unknown monitor or port:
// ERROR_INVALID_PRINTER_NAME). Without defaults the access is PRINTER_ACCESS_USE.
BOOL OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault);
// Not stood in: ERROR_CALL_NOT_IMPLEMENTED.
BOOL DeletePrinter(HANDLE hPrinter);
// Any handle of OpenPrinterW; another handle: ERROR_INVALID_HANDLE.
BOOL ClosePrinter(HANDLE hPrinter);
// Level 5. PRINTER_ENUM_LOCAL lists every printer; connections and network printers do not exist.
BOOL EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf, LPDWORD pcbNeeded,
                   LPDWORD pcReturned);
// Printer data by key and value with its type: ERROR_FILE_NOT_FOUND for an absent key or value,
// ERROR_MORE_DATA (with the size) for a short buffer. Returns the code and sets it as last error.
DWORD GetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType, LPBYTE pData,
                        DWORD nSize, LPDWORD pcbNeeded);
// Needs PRINTER_ACCESS_ADMINISTER (else ERROR_ACCESS_DENIED); creates the key as needed; at most
// 1 MiB a value.
DWORD SetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type, LPBYTE pData,
                        DWORD cbData);
// The printer's driver at level 1 or 6; not installed: ERROR_UNKNOWN_PRINTER_DRIVER.
BOOL GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                       LPDWORD pcbNeeded);
// A command to the monitor of a transceive handle; the call succeeds when the monitor was reached
// and its answer is the status. Monitors and their commands: platform/src/spooler/PortMonitors.cpp.
BOOL XcvDataW(HANDLE hXcv, PCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData, PBYTE pOutputData,
              DWORD cbOutputData, PDWORD pcbOutputNeeded, PDWORD pdwStatus);
// Levels 2 and 5. Level 2 holds the printer's status (set with PRINTER_CONTROL_SET_STATUS) and its
// count of jobs; the server name, share, comment, location, separator file, parameters, device
// mode and security descriptor are null, the print processor "winprint", the data type "RAW".
BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded);
// Unknown: ERROR_UNKNOWN_PRINTER_DRIVER; used by a printer or held (its in-use count):
// ERROR_PRINTER_DRIVER_IN_USE; answers scripted by a test come first (platform/spoolseed.h).
BOOL DeletePrinterDriverExW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pDriverName, DWORD dwDeleteFlag,
                            DWORD dwVersionFlag);
// Level 1: "C:\Windows\System32\spool\drivers\x64" (created when missing).
BOOL GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverDirectory,
                                DWORD cbBuf, LPDWORD pcbNeeded);
// Levels 1 and 6 of the environment named (null: "Windows x64"; "all": every one).
BOOL EnumPrinterDriversW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                         LPDWORD pcbNeeded, LPDWORD pcReturned);
// Level 0 with PRINTER_CONTROL_PURGE, or with PRINTER_CONTROL_SET_STATUS and the new status as the
// value of pPrinter itself (as Windows takes it); both need PRINTER_ACCESS_ADMINISTER (else
// ERROR_ACCESS_DENIED). Other levels and commands: ERROR_CALL_NOT_IMPLEMENTED. Purged jobs leave
// as the printer's drain script says.
BOOL SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command);
// Level 0 with a command: JOB_CONTROL_DELETE / _CANCEL mark the job JOB_STATUS_DELETING (a job not
// being printed leaves the queue at once); JOB_CONTROL_LAST_PAGE_EJECTED and _SENT_TO_PRINTER are
// recorded; _PAUSE and _RESUME set and clear JOB_STATUS_PAUSED; _RESTART sets JOB_STATUS_RESTART.
// Level 1 (command 0) takes the record's Status bits, except the ones the spooler keeps itself
// (DELETING, SPOOLING, PRINTED, DELETED, COMPLETE, RESTART); the record's JobId must be the job's
// (else ERROR_INVALID_PARAMETER). Other levels: ERROR_INVALID_LEVEL. Unknown job:
// ERROR_INVALID_PARAMETER, as Windows answers.
BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command);
// Level 1: JOB_INFO_1W and its texts (a short buffer: ERROR_INSUFFICIENT_BUFFER with the size).
// Unknown job: ERROR_INVALID_PARAMETER.
BOOL GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded);
// Level 1. Every call is a look at the queue, which moves purged jobs on.
BOOL EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
               LPDWORD pcbNeeded, LPDWORD pcReturned);
// Not stood in: ERROR_CALL_NOT_IMPLEMENTED.
BOOL SetDefaultPrinterW(LPCWSTR pszPrinter);
BOOL GetDefaultPrinterW(LPWSTR pszBuffer, LPDWORD pcchBuffer);
// Level 2 (MONITOR_INFO_2W: name, environment null or this platform's, DLL name): records the
// monitor; the spooler host (tools/spooler) loads its DLL from C:\Windows\System32. A monitor of
// that name: ERROR_PRINT_MONITOR_ALREADY_INSTALLED; a missing name or DLL:
// ERROR_INVALID_PARAMETER; another level: ERROR_INVALID_LEVEL.
BOOL AddMonitorW(LPWSTR pName, DWORD Level, LPBYTE pMonitors);
// Unknown: ERROR_UNKNOWN_PRINT_MONITOR; a port of it exists: ERROR_PRINT_MONITOR_IN_USE; answers
// scripted by a test come first.
BOOL DeleteMonitorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pMonitorName);
// Levels 1 and 2; "Local Port" and "Standard TCP/IP Port" are always installed at first.
BOOL EnumMonitorsW(LPWSTR pName, DWORD Level, LPBYTE pMonitor, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
// Levels 1 and 2 from the port list "<root>/spooler/ports.txt" (UTF-8, one port a line: name, then
// optionally TAB monitor name, TAB description, TAB port type as a number; a field that is not
// there is a null pointer, type 0; blank lines and lines starting with "#" are skipped; tests may
// seed it; the spooler rewrites it, without the comments, whenever its state changes).
BOOL EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPort, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
// Printing from an application: StartDocPrinterW (level 1) queues a job with JOB_STATUS_SPOOLING
// and returns its id (0 with the last error); WritePrinter appends to its spool file
// ("<root>/spooler/jobs/<id>.spl", at most 1 GiB a job: ERROR_DISK_FULL past it); EndDocPrinter
// ends the spooling, and the job waits for the spooler host to print it. One document at a time
// per printer handle (a second StartDocPrinterW: ERROR_INVALID_PRINTER_STATE; a write or end
// without one: ERROR_SPL_NO_STARTDOC). A job deleted while spooling is removed at EndDocPrinter.
// Pages (StartPagePrinter, EndPagePrinter) only count, inside a document.
DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo);
BOOL StartPagePrinter(HANDLE hPrinter);
BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
BOOL EndPagePrinter(HANDLE hPrinter);
BOOL EndDocPrinter(HANDLE hPrinter);
// Not stood in (change notifications, device modes).
HANDLE FindFirstPrinterChangeNotification(HANDLE hPrinter, DWORD fdwFilter, DWORD fdwOptions,
                                          PVOID pPrinterNotifyOptions);
BOOL FindNextPrinterChangeNotification(HANDLE hChange, PDWORD pdwChange, LPVOID pvReserved,
                                       LPVOID* ppPrinterNotifyInfo);
BOOL FindClosePrinterChangeNotification(HANDLE hChange);
// -1 with ERROR_CALL_NOT_IMPLEMENTED (a negative result is the failure of DocumentProperties).
LONG DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput,
                         PDEVMODEW pDevModeInput, DWORD fMode);

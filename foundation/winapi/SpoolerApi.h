// The spooler facade: printers, drivers, jobs, ports and monitors (winspool).
#pragma once

#include <windows.h>

namespace QVWinApi {

// One virtual method per wrapped Windows function, in the order of the original slots.
// Implementations keep no state of their own: thread-safe, callable from any thread.
class ISpoolerApi {
public:
    // pDefault may be null to open with default access. pPrinterName is a non-const LPWSTR,
    // matching the Windows declaration, so a caller holding a const string needs a cast.
    virtual BOOL OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault) = 0;
    // Only schedules removal; the caller still owns the handle and must pass it to ClosePrinter
    // afterwards.
    virtual BOOL DeletePrinter(HANDLE hPrinter) = 0;
    virtual BOOL ClosePrinter(HANDLE hPrinter) = 0;
    // Level chooses which PRINTER_INFO structure fills pPrinterEnum. The buffer holds the
    // structures first, followed by the strings they point into, which is why a single byte count
    // covers both.
    virtual BOOL EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) = 0;
    // A fake must return an error code here, not TRUE or FALSE, because callers compare against
    // ERROR_SUCCESS.
    virtual DWORD GetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize, LPDWORD pcbNeeded) = 0;
    virtual DWORD SetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) = 0;
    virtual BOOL GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf, LPDWORD pcbNeeded) = 0;
    // hXcv is a handle opened on a port or monitor through OpenPrinterW, not a printer handle.
    // pszDataName names the command the monitor should run.
    virtual BOOL XcvDataW(HANDLE hXcv, PCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData, PBYTE pOutputData, DWORD cbOutputData, PDWORD pcbOutputNeeded, PDWORD pdwStatus) = 0;
    // The structure in pPrinter is chosen by Level. Strings it points to live inside the same
    // buffer, so the buffer must stay alive while those pointers are used.
    virtual BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) = 0;
    // dwVersionFlag only matters when dwDeleteFlag asks for one specific driver version; otherwise
    // it is ignored.
    virtual BOOL DeletePrinterDriverExW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pDriverName, DWORD dwDeleteFlag, DWORD dwVersionFlag) = 0;
    virtual BOOL GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverDirectory, DWORD cbBuf, LPDWORD pcbNeeded) = 0;
    virtual BOOL EnumPrinterDriversW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) = 0;
    // Command zero applies the structure selected by Level. A non-zero command, such as pause or
    // resume, acts on the printer and needs no structure.
    virtual BOOL SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) = 0;
    virtual BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) = 0;
    virtual BOOL GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) = 0;
    // FirstJob is a zero-based position in the queue, not a job identifier. NoJobs caps how many
    // entries come back.
    virtual BOOL EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) = 0;
    virtual BOOL SetDefaultPrinterW(LPCWSTR pszPrinter) = 0;
    // A fake must treat pcchBuffer as a character count, in and out.
    virtual BOOL GetDefaultPrinterW(LPWSTR pszBuffer, LPDWORD pcchBuffer) = 0;
    virtual BOOL AddMonitorW(LPWSTR pName, DWORD Level, LPBYTE pMonitors) = 0;
    virtual BOOL DeleteMonitorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pMonitorName) = 0;
    virtual BOOL EnumMonitorsW(LPWSTR pName, DWORD Level, LPBYTE pMonitor, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) = 0;
    virtual BOOL EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPort, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) = 0;
    // A fake signals failure with zero, because callers read the result as a job identifier.
    virtual DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) = 0;
    virtual BOOL StartPagePrinter(HANDLE hPrinter) = 0;
    // Valid only between StartDocPrinterW and EndDocPrinter on the same handle.
    virtual BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) = 0;
    virtual BOOL EndPagePrinter(HANDLE hPrinter) = 0;
    virtual BOOL EndDocPrinter(HANDLE hPrinter) = 0;
    // A fake signals failure with INVALID_HANDLE_VALUE, not null, to match how callers test the
    // real function.
    virtual HANDLE FindFirstPrinterChangeNotification(HANDLE hPrinter, DWORD fdwFilter, DWORD fdwOptions, PVOID pPrinterNotifyOptions) = 0;
    // pdwChange receives the change flags that fired since the last call.
    virtual BOOL FindNextPrinterChangeNotification(HANDLE hChange, PDWORD pdwChange, LPVOID pvReserved, LPVOID* ppPrinterNotifyInfo) = 0;
    virtual BOOL FindClosePrinterChangeNotification(HANDLE hChange) = 0;
    // A fake must return the DEVMODE size when fMode is zero, because callers size their buffer
    // from it.
    virtual LONG DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput, PDEVMODEW pDevModeInput, DWORD fMode) = 0;
    // Virtual, so deleting a fake or this implementation through an ISpoolerApi pointer runs the
    // right destructor.
    virtual ~ISpoolerApi() = default;
};

// Forwards every method to the Windows function of the same name.
class CSpoolerApi : public ISpoolerApi {
public:
    // Every signature matches the interface exactly, so override makes any drift a compile error
    // instead of a silent new overload.
    BOOL OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault) override;
    BOOL DeletePrinter(HANDLE hPrinter) override;
    BOOL ClosePrinter(HANDLE hPrinter) override;
    BOOL EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) override;
    DWORD GetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize, LPDWORD pcbNeeded) override;
    DWORD SetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) override;
    BOOL GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf, LPDWORD pcbNeeded) override;
    BOOL XcvDataW(HANDLE hXcv, PCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData, PBYTE pOutputData, DWORD cbOutputData, PDWORD pcbOutputNeeded, PDWORD pdwStatus) override;
    BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) override;
    BOOL DeletePrinterDriverExW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pDriverName, DWORD dwDeleteFlag, DWORD dwVersionFlag) override;
    BOOL GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverDirectory, DWORD cbBuf, LPDWORD pcbNeeded) override;
    BOOL EnumPrinterDriversW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) override;
    BOOL SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) override;
    BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) override;
    BOOL GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) override;
    BOOL EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) override;
    BOOL SetDefaultPrinterW(LPCWSTR pszPrinter) override;
    BOOL GetDefaultPrinterW(LPWSTR pszBuffer, LPDWORD pcchBuffer) override;
    BOOL AddMonitorW(LPWSTR pName, DWORD Level, LPBYTE pMonitors) override;
    BOOL DeleteMonitorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pMonitorName) override;
    BOOL EnumMonitorsW(LPWSTR pName, DWORD Level, LPBYTE pMonitor, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) override;
    BOOL EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPort, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) override;
    DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) override;
    BOOL StartPagePrinter(HANDLE hPrinter) override;
    BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) override;
    BOOL EndPagePrinter(HANDLE hPrinter) override;
    BOOL EndDocPrinter(HANDLE hPrinter) override;
    HANDLE FindFirstPrinterChangeNotification(HANDLE hPrinter, DWORD fdwFilter, DWORD fdwOptions, PVOID pPrinterNotifyOptions) override;
    BOOL FindNextPrinterChangeNotification(HANDLE hChange, PDWORD pdwChange, LPVOID pvReserved, LPVOID* ppPrinterNotifyInfo) override;
    BOOL FindClosePrinterChangeNotification(HANDLE hChange) override;
    LONG DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput, PDEVMODEW pDevModeInput, DWORD fMode) override;
};

// The process-wide instance, valid from library load to unload (a test may point it at a fake).
extern ISpoolerApi* g_pSpoolerApi;

}  // namespace QVWinApi

// The spooler facade: forwarding to the Windows functions.
#include "foundation/winapi/SpoolerApi.h"

namespace QVWinApi {

// Forwards to the global ::OpenPrinterW. The scope operator is required: inside a member function
// the unqualified name finds this member first, so the call would recurse. The same holds for
// every forwarder in this file. The handle written to phPrinter is later released through
// ClosePrinter.
BOOL CSpoolerApi::OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault) {
    return ::OpenPrinterW(pPrinterName, phPrinter, pDefault);
}

// The handle stays open after this call and is still released with ClosePrinter on the same
// facade.
BOOL CSpoolerApi::DeletePrinter(HANDLE hPrinter) {
    return ::DeletePrinter(hPrinter);
}

BOOL CSpoolerApi::ClosePrinter(HANDLE hPrinter) {
    return ::ClosePrinter(hPrinter);
}

// Callers normally call twice. The first call has a buffer that is too small (cbBuf 0), so it
// returns FALSE and writes the required byte count to pcbNeeded; the second call passes a buffer
// of that size. pcReturned counts entries, not bytes.
BOOL CSpoolerApi::EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
    return ::EnumPrintersW(Flags, Name, Level, pPrinterEnum, cbBuf, pcbNeeded, pcReturned);
}

// The result is the Win32 error code itself, ERROR_SUCCESS on success, not a BOOL with the error
// left for GetLastError. Callers must test it against ERROR_SUCCESS.
DWORD CSpoolerApi::GetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize, LPDWORD pcbNeeded) {
    return ::GetPrinterDataExW(hPrinter, pKeyName, pValueName, pType, pData, nSize, pcbNeeded);
}

// Returns a Win32 error code directly, like GetPrinterDataExW, rather than a BOOL.
DWORD CSpoolerApi::SetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) {
    return ::SetPrinterDataExW(hPrinter, pKeyName, pValueName, Type, pData, cbData);
}

BOOL CSpoolerApi::GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf, LPDWORD pcbNeeded) {
    return ::GetPrinterDriverW(hPrinter, pEnvironment, Level, pDriverInfo, cbBuf, pcbNeeded);
}

// Failure is reported on two channels. The BOOL tells whether the call itself went through, and
// pdwStatus carries the port monitor's own status, so both must be checked.
BOOL CSpoolerApi::XcvDataW(HANDLE hXcv, PCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData, PBYTE pOutputData, DWORD cbOutputData, PDWORD pcbOutputNeeded, PDWORD pdwStatus) {
    return ::XcvDataW(hXcv, pszDataName, pInputData, cbInputData, pOutputData, cbOutputData, pcbOutputNeeded, pdwStatus);
}

BOOL CSpoolerApi::GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
    return ::GetPrinterW(hPrinter, Level, pPrinter, cbBuf, pcbNeeded);
}

BOOL CSpoolerApi::DeletePrinterDriverExW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pDriverName, DWORD dwDeleteFlag, DWORD dwVersionFlag) {
    return ::DeletePrinterDriverExW(pName, pEnvironment, pDriverName, dwDeleteFlag, dwVersionFlag);
}

// Uses the same probe-then-fill size pattern as the enumerations: pcbNeeded reports bytes,
// including the terminator of the returned path.
BOOL CSpoolerApi::GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverDirectory, DWORD cbBuf, LPDWORD pcbNeeded) {
    return ::GetPrinterDriverDirectoryW(pName, pEnvironment, Level, pDriverDirectory, cbBuf, pcbNeeded);
}

BOOL CSpoolerApi::EnumPrinterDriversW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
    return ::EnumPrinterDriversW(pName, pEnvironment, Level, pDriverInfo, cbBuf, pcbNeeded, pcReturned);
}

BOOL CSpoolerApi::SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
    return ::SetPrinterW(hPrinter, Level, pPrinter, Command);
}

BOOL CSpoolerApi::SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) {
    return ::SetJobW(hPrinter, JobId, Level, pJob, Command);
}

BOOL CSpoolerApi::GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
    return ::GetJobW(hPrinter, JobId, Level, pJob, cbBuf, pcbNeeded);
}

BOOL CSpoolerApi::EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
    return ::EnumJobsW(hPrinter, FirstJob, NoJobs, Level, pJob, cbBuf, pcbNeeded, pcReturned);
}

// Takes a const string, unlike most name parameters here, which are non-const LPWSTR as in the
// Windows declarations.
BOOL CSpoolerApi::SetDefaultPrinterW(LPCWSTR pszPrinter) {
    return ::SetDefaultPrinterW(pszPrinter);
}

// pcchBuffer counts characters, not bytes, unlike every other size in this facade; on a short
// buffer it receives the needed character count.
BOOL CSpoolerApi::GetDefaultPrinterW(LPWSTR pszBuffer, LPDWORD pcchBuffer) {
    return ::GetDefaultPrinterW(pszBuffer, pcchBuffer);
}

BOOL CSpoolerApi::AddMonitorW(LPWSTR pName, DWORD Level, LPBYTE pMonitors) {
    return ::AddMonitorW(pName, Level, pMonitors);
}

BOOL CSpoolerApi::DeleteMonitorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pMonitorName) {
    return ::DeleteMonitorW(pName, pEnvironment, pMonitorName);
}

BOOL CSpoolerApi::EnumMonitorsW(LPWSTR pName, DWORD Level, LPBYTE pMonitor, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
    return ::EnumMonitorsW(pName, Level, pMonitor, cbBuf, pcbNeeded, pcReturned);
}

BOOL CSpoolerApi::EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPort, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
    return ::EnumPortsW(pName, Level, pPort, cbBuf, pcbNeeded, pcReturned);
}

// The result is the new job identifier, or zero on failure, not a BOOL. A document then follows
// StartPagePrinter, WritePrinter, EndPagePrinter and EndDocPrinter on the same handle, in that
// order.
DWORD CSpoolerApi::StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
    return ::StartDocPrinterW(hPrinter, Level, pDocInfo);
}

BOOL CSpoolerApi::StartPagePrinter(HANDLE hPrinter) {
    return ::StartPagePrinter(hPrinter);
}

// pcWritten can come back smaller than cbBuf, so a caller that must send everything loops on the
// remainder.
BOOL CSpoolerApi::WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
    return ::WritePrinter(hPrinter, pBuf, cbBuf, pcWritten);
}

BOOL CSpoolerApi::EndPagePrinter(HANDLE hPrinter) {
    return ::EndPagePrinter(hPrinter);
}

BOOL CSpoolerApi::EndDocPrinter(HANDLE hPrinter) {
    return ::EndDocPrinter(hPrinter);
}

// Failure is INVALID_HANDLE_VALUE, not null. The returned handle is closed with
// FindClosePrinterChangeNotification, not ClosePrinter.
HANDLE CSpoolerApi::FindFirstPrinterChangeNotification(HANDLE hPrinter, DWORD fdwFilter, DWORD fdwOptions, PVOID pPrinterNotifyOptions) {
    return ::FindFirstPrinterChangeNotification(hPrinter, fdwFilter, fdwOptions, pPrinterNotifyOptions);
}

BOOL CSpoolerApi::FindNextPrinterChangeNotification(HANDLE hChange, PDWORD pdwChange, LPVOID pvReserved, LPVOID* ppPrinterNotifyInfo) {
    return ::FindNextPrinterChangeNotification(hChange, pdwChange, pvReserved, ppPrinterNotifyInfo);
}

BOOL CSpoolerApi::FindClosePrinterChangeNotification(HANDLE hChange) {
    return ::FindClosePrinterChangeNotification(hChange);
}

// With fMode zero, the result is the byte size of the DEVMODEW to allocate, which can exceed
// sizeof(DEVMODEW) because of driver-private data. A negative result means failure.
LONG CSpoolerApi::DocumentPropertiesW(HWND hWnd, HANDLE hPrinter, LPWSTR pDeviceName, PDEVMODEW pDevModeOutput, PDEVMODEW pDevModeInput, DWORD fMode) {
    return ::DocumentPropertiesW(hWnd, hPrinter, pDeviceName, pDevModeOutput, pDevModeInput, fMode);
}

namespace {
// Holds no data. This one object serves every caller and thread for the life of the module.
CSpoolerApi g_instance;
}  // namespace

// &g_instance is a constant expression, so the pointer is constant-initialized before any dynamic
// initializer runs. Code in other files can therefore use it during its own static initialization.
// Replacing the pointer redirects every call made through it.
ISpoolerApi* g_pSpoolerApi = &g_instance;

}  // namespace QVWinApi

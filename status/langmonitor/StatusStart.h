// The start of the status interface `printwatch` for a job: its key/value payload, the asynchronous
// UI request that has it started in the user's session (Vista and later), the start through
// rundll32 (in the user's session, or before Vista from the spooler thread with the impersonated
// client's token), and the SECONDARY / STARTFAIL notifications.
#pragma once

#include <windows.h>

#include <string>

namespace QVLangMonitor {

class CLMDeviceID;
struct TPortEntry;

// A command line of this length or more starts nothing.
constexpr size_t kMaxStatusCommandLine = 780;

// Adds key=value; when the value is not empty.
void AppendKeyValue(std::u16string& payload, const WCHAR* key, const std::u16string& value);
// JOBID, SERIALNUMBER (the device ID's "SN"), DOCNAME (when given), MONITORNAME (when given) and
// CALLSTATE. The serial number and the document name come from outside (the device, the
// printing application): a ";" or "," in them becomes "_", so they can never end their pair or
// start another one (a document named "x;JOBID=7" would otherwise name another job); a control
// character becomes a blank, and a lone surrogate, U+FFFE or U+FFFF becomes U+FFFD, so the
// request's XML can carry them (the platform refuses a request it cannot read, and the job would
// print without its status).
std::u16string BuildStartDocData(DWORD jobId, const CLMDeviceID& deviceID, const WCHAR* documentName,
                                 const WCHAR* monitorName, const WCHAR* callState);

// FRIENDLYNAME first, then the payload; the asynchronous UI request on Vista and later, the start
// from here before. 0 on success.
HRESULT SendAsyncNotification(const std::u16string& printerName, const std::u16string& payload);
HRESULT SendAsyncNotificationToVistaPlus(const std::u16string& printerName, const std::u16string& payload);
// The request's XML text: the declaration and asyncPrintUIRequest / v1 / requestOpen / customUI
// naming this library and "AsyncNotifyUniDi", with the payload in CDATA ("]]>" in it is split
// across two sections, so the text reads back unchanged).
std::u16string FormatAsyncUiRequest(const std::u16string& monitorFileName, const std::u16string& payload);

// The printwatch library beside this one: this library's folder and base name less its last two
// characters, with ".dll".
std::u16string StatusLibraryPath();
// "RunDLL32.exe <library>,RunDLLEntry <payload>". A line that would reach kMaxStatusCommandLine
// characters has its DOCNAME value shortened (dropped when nothing of it would be left) so that
// it fits; false when it still does not fit.
bool BuildStatusCommandLine(const std::u16string& libraryPath, const std::u16string& payload, std::u16string& line);
// Presence test of the library, then the process: 0, the presence test's failure, the start's
// HRESULT_FROM_WIN32, or HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW) for a line that cannot be
// made short enough (nothing started).
HRESULT StartStatus(const std::u16string& payload);
// Before Vista, on a spooler thread that impersonates the client: the process with the client's
// token on the interactive desktop. A Windows error code (0 on success).
DWORD RunDLLAsUser(const std::u16string& commandLine);

// "SECONDARY" or "STARTFAIL" for a TCP port whose printer is offline, once per job.
void StartSecondaryStatus(TPortEntry& record, const WCHAR* callState);

// The export the platform calls in the user's session with the request's text.
void AsyncNotifyUniDiEntry(LPCWSTR pbBuf);

}  // namespace QVLangMonitor

// The start of the status interface for a job: payload, asynchronous UI request, rundll32 command
// line and the process, and the SECONDARY / STARTFAIL notifications.
#include "status/langmonitor/StatusStart.h"

#include "status/LoadLibraryNoUIError.h"
#include "status/langmonitor/AsyncNotifyDataObject.h"
#include "status/langmonitor/LMDeviceID.h"
#include "status/langmonitor/LangMonitor.h"
#include "status/langmonitor/MonitorLog.h"
#include "status/langmonitor/PortEntry.h"
#include "status/langmonitor/SpoolerStatus.h"

#include "foundation/utils/KernelObjectUtils.h"
#include "foundation/utils/PrintUtils.h"

#include "win/prnasnot.h"

#include <vector>

namespace QVLangMonitor {

namespace {

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVLogging::LOG_INFO;

// {F6853F92-EB31-4E23-B6E7-FD69056153F0}: asynchronous UI requests.
const GUID kAsyncUiType = {0xF6853F92, 0xEB31, 0x4E23, {0xB6, 0xE7, 0xFD, 0x69, 0x05, 0x61, 0x53, 0xF0}};

// UTF-16 surrogate ranges: a high unit (0xD800-0xDBFF) forms one character only when a low unit
// (0xDC00-0xDFFF) follows it.
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// A value from outside (the document name from the printing application, the serial number from
// the device) as the payload carries it: ";" and "," become "_", so it never ends its pair nor
// starts another; what the request's XML cannot carry is replaced, so the platform never refuses
// the request for it: a control character becomes a blank, a lone surrogate and the
// non-characters U+FFFE and U+FFFF become U+FFFD.
std::u16string PayloadValue(const WCHAR* text) {
    // A null text gives an empty value, which AppendKeyValue then leaves out of the payload.
    std::u16string value = text ? text : u"";
    for (size_t i = 0; i < value.size(); ++i) {
        char16_t& c = value[i];
        if (c == u';' || c == u',') {
            c = u'_';
        } else if (c < 0x20) {
            c = u' ';
        } else if (IsHighSurrogate(c) && i + 1 < value.size() && IsLowSurrogate(value[i + 1])) {
            // The low half is stepped over so it is not taken for a lone surrogate; e.g. U+D83D
            // U+DE00 stays, while U+D83D followed by 'a' becomes U+FFFD 'a'.
            ++i;  // a whole pair
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF) {
            c = 0xFFFD;
        }
    }
    return value;
}

// The full path of this module is empty when GetModuleFileNameW fails (0) or returns the whole
// 1024, the length it gives when the path was cut short.
std::u16string ModuleFileName() {
    std::vector<WCHAR> buffer(1024);
    DWORD length = GetModuleFileNameW(ThisModule(), buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::u16string(buffer.data(), length < buffer.size() ? length : 0);
}

// The index of the file name in a path lies after the last backslash or slash, and is 0 when there
// is neither, so substr(NameStart(p)) is the name.
size_t NameStart(const std::u16string& path) {
    size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? 0 : slash + 1;
}

}  // namespace

// Values go in as they are; keeping ';' out of them is left to the caller (PayloadValue).
void AppendKeyValue(std::u16string& payload, const WCHAR* key, const std::u16string& value) {
    if (value.empty()) return;
    payload += key;
    payload += u'=';
    payload += value;
    payload += u';';
}

std::u16string BuildStartDocData(DWORD jobId, const CLMDeviceID& deviceID, const WCHAR* documentName,
                                 const WCHAR* monitorName, const WCHAR* callState) {
    CLogFunction log(MonitorLogModule(), SourceKeyValuePairs(), u"QVLangMonitor::BuildStartDocData", __LINE__);
    std::u16string payload;
    AppendKeyValue(payload, u"JOBID", std::u16string(plat::Format(u"%u", jobId)));
    AppendKeyValue(payload, u"SERIALNUMBER", PayloadValue(deviceID.GetSerialNumber().c_str()));
    if (documentName) AppendKeyValue(payload, u"DOCNAME", PayloadValue(documentName));
    // The monitor name goes in unchanged, without PayloadValue.
    if (monitorName) AppendKeyValue(payload, u"MONITORNAME", monitorName);
    // A null call state yields an empty value, so CALLSTATE is then left out.
    AppendKeyValue(payload, u"CALLSTATE", callState ? callState : u"");
    return payload;
}

std::u16string FormatAsyncUiRequest(const std::u16string& monitorFileName, const std::u16string& payload) {
    std::u16string cdata;
    for (size_t i = 0; i < payload.size(); ++i) {
        // "]]>" would end the section: the ">" goes into a section of its own.
        if (payload.compare(i, 3, u"]]>") == 0) {
            cdata += u"]]]]><![CDATA[>";
            // Together with the loop's ++i this skips all three characters of the match.
            i += 2;
            continue;
        }
        cdata += payload[i];
    }
    return u"<?xml version=\"1.0\" ?><asyncPrintUIRequest "
           u"xmlns=\"http://schemas.microsoft.com/2003/print/asyncui/v1/request\"><v1><requestOpen><customUI dll=\"" +
           monitorFileName + u"\" entrypoint=\"AsyncNotifyUniDi\" bidi=\"false\"><![CDATA[" + cdata +
           u"]]></customUI></requestOpen></v1></asyncPrintUIRequest>";
}

HRESULT SendAsyncNotification(const std::u16string& printerName, const std::u16string& payload) {
    CLogFunction log(MonitorLogModule(), SourceLangMonitorInfc(), u"QVLangMonitor::SendAsyncNotification", __LINE__);
    std::u16string full;
    // The printer name is added unchanged, before the payload, so FRIENDLYNAME is the first pair;
    // an empty name is left out.
    AppendKeyValue(full, u"FRIENDLYNAME", printerName);
    full += payload;
    // Both routes carry this full text; before Vista it becomes the rundll32 payload directly.
    log.m_hr = QVUtils::CKernelObjectUtils::IsVistaOrLater() ? SendAsyncNotificationToVistaPlus(printerName, full)
                                                             : StartStatus(full);
    return log.m_hr;
}

HRESULT SendAsyncNotificationToVistaPlus(const std::u16string& printerName, const std::u16string& payload) {
    CLogFunction log(MonitorLogModule(), SourceLangMonitorInfc(), u"QVLangMonitor::SendAsyncNotificationToVistaPlus",
                     __LINE__);
    GUID type = kAsyncUiType;
    IPrintAsyncNotifyChannel* channel = nullptr;
    // A per-user, one-way channel for the asynchronous UI type; its callback argument is null, so
    // no reply is listened for.
    HRESULT hr = CreatePrintAsyncNotifyChannel(printerName.c_str(), &type, kPerUser, kUniDirectional, nullptr, &channel);
    log.Log(LOG_INFO | 1, __LINE__, u"CreatePrintAsyncNotifyChannel Return Code: 0x%X", hr);
    if (FAILED(hr)) return log.m_hr = hr;
    IPrintAsyncNotifyDataObject* data = nullptr;
    hr = CAsyncNotifyDataObject::CreateInstance(&data);
    log.Log(LOG_INFO | 1, __LINE__, u"CComObject<CAsyncNotifyDataObject>::CreateInstance Return Code: 0x%X", hr);
    if (SUCCEEDED(hr)) {
        std::u16string self = ModuleFileName();
        // Only this module's file name goes into the request's dll attribute, not its folder.
        std::u16string request = FormatAsyncUiRequest(self.substr(NameStart(self)), payload);
        // The byte count includes the terminating null: (size + 1) * sizeof(WCHAR).
        hr = static_cast<CAsyncNotifyDataObject*>(data)->Initialize(reinterpret_cast<const BYTE*>(request.c_str()),
                                                                     (request.size() + 1) * sizeof(WCHAR));
        log.Log(LOG_INFO | 1, __LINE__, u"objAsyncNotifyDataObject::Initialize Return Code: 0x%X", hr);
        if (SUCCEEDED(hr)) {
            if (channel) {
                hr = channel->SendNotification(data);
                log.Log(LOG_INFO | 1, __LINE__, u"AsynchNotifyChannel::SendNotification Return Code: 0x%X", hr);
                if (hr != S_OK) {
                    // Any result other than S_OK, other success codes included, is replaced by a
                    // fixed base less the low 16 bits of that result, and the caller gets the
                    // replaced value.
                    hr = static_cast<HRESULT>(0x83E8F122u - (static_cast<DWORD>(hr) & 0xFFFFu));
                    log.Log(LOG_ERROR, __LINE__, u"AsynchNotifyChannel::SendNotification Return Code Remapped to: 0x%X",
                            hr);
                    log.Log(LOG_ERROR, __LINE__, u"SendNotification FAIL!");
                }
            } else {
                hr = E_NOINTERFACE;
            }
        }
        // Once created, the data object is released on every path; the channel below is released
        // whether or not anything was sent.
        data->Release();
    }
    if (channel) channel->Release();
    return log.m_hr = hr;
}

std::u16string StatusLibraryPath() {
    std::u16string self = ModuleFileName();
    size_t start = NameStart(self);
    std::u16string name = self.substr(start);
    size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos) name.resize(dot);
    // Example: C:\dir\fooxy.dll gives name fooxy, less two characters foo, so C:\dir\foo.dll; a
    // base name under two characters leaves only .dll.
    name.resize(name.size() >= 2 ? name.size() - 2 : 0);
    return self.substr(0, start) + name + u".dll";
}

bool BuildStatusCommandLine(const std::u16string& libraryPath, const std::u16string& payload, std::u16string& line) {
    const std::u16string head = u"RunDLL32.exe " + libraryPath + u",RunDLLEntry ";
    line = head + payload;
    if (line.size() < kMaxStatusCommandLine) return true;
    // The document name is the one part of unbounded length that the status interface does not
    // need: it gives way. Values hold no ";" (BuildStartDocData), so pairs end at the next one.
    size_t pair = payload.rfind(u";DOCNAME=") != std::u16string::npos ? payload.rfind(u";DOCNAME=") + 1
                  : payload.rfind(u"DOCNAME=", 0) == 0                  ? 0
                                                                        : std::u16string::npos;
    // pair is the index of the D in DOCNAME=, after the last ;DOCNAME= or at the very start; with
    // no DOCNAME pair nothing can give way.
    if (pair == std::u16string::npos) return false;
    // 8 is the length of DOCNAME=.
    size_t valueStart = pair + 8;
    size_t valueEnd = payload.find(u';', valueStart);
    // A DOCNAME value with no ';' after it is left alone, and the line fails.
    if (valueEnd == std::u16string::npos) return false;
    size_t excess = line.size() - (kMaxStatusCommandLine - 1);
    // Example: a line of 800 characters has excess 800 - 779 = 21; a value of 30 keeps 9, the pair
    // shrinks from 39 to 18 characters and the line to 779. A value of 21 or fewer keeps 0 and the
    // whole pair goes.
    size_t keep = valueEnd - valueStart > excess ? valueEnd - valueStart - excess : 0;
    // A low surrogate at the cut means the last kept unit is a high surrogate, so that unit goes
    // too, leaving the line one shorter than needed.
    if (keep > 0 && IsLowSurrogate(payload[valueStart + keep])) --keep;  // never half a character
    std::u16string shorter = payload.substr(0, pair);
    if (keep > 0) shorter += u"DOCNAME=" + payload.substr(valueStart, keep) + u";";
    shorter += payload.substr(valueEnd + 1);
    line = head + shorter;
    // A shortened value removes at least the excess, so false here means the pair was dropped
    // whole and the rest of the payload is still too long.
    return line.size() < kMaxStatusCommandLine;
}

HRESULT StartStatus(const std::u16string& payload) {
    CLogFunction log(MonitorLogModule(), SourceLangMonitorInfc(), u"QVLangMonitor::StartStatus", __LINE__);
    const std::u16string library = StatusLibraryPath();
    log.Log(LOG_INFO | 1, __LINE__, u"DLL Name: <%s>", library.c_str());
    // The library's presence is tested before any start, so a missing library fails with the
    // loader's error and starts nothing.
    HRESULT hr = QVStatusUtil::LoadLibraryNoUIError(library);
    if (FAILED(hr)) return log.m_hr = hr;
    std::u16string line;
    if (!BuildStatusCommandLine(library, payload, line)) return log.m_hr = HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW);
    // Before Vista the process is started with the impersonated client's token; from Vista on,
    // with this process's own token.
    if (!QVUtils::CKernelObjectUtils::IsVistaOrLater()) return log.m_hr = HRESULT_FROM_WIN32(RunDLLAsUser(line));
    // CreateProcessW may write to its command line, so it gets a writable copy; the buffer's zeros
    // end the text, since the line is shorter than the buffer.
    std::vector<WCHAR> buffer(kMaxStatusCommandLine, 0);
    line.copy(buffer.data(), line.size());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        DWORD error = GetLastError();
        log.Log(LOG_ERROR, __LINE__, u"CreateProcess failed (%d)", error);
        return log.m_hr = HRESULT_FROM_WIN32(error);
    }
    // The handles are closed at once: the child is not waited on and its result is not read.
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return log.m_hr = S_OK;
}

DWORD RunDLLAsUser(const std::u16string& commandLine) {
    CLogFunction log(MonitorLogModule(), SourceLangMonitorInfc(), u"QVLangMonitor::RunDLLAsUser", __LINE__);
    log.Log(LOG_INFO | 1, __LINE__, u"RunString: <%s>", commandLine.c_str());
    DWORD error = 0;
    HANDLE threadToken = nullptr, primary = nullptr;
    LPVOID environment = nullptr;
    // OpenAsSelf TRUE checks access with the process's own token; the call fails when the thread
    // is not impersonating, and each later step runs only if the one before it succeeded.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_DUPLICATE, TRUE, &threadToken)) {
        error = GetLastError();
        log.Log(LOG_ERROR, __LINE__, u"OpenThreadToken() fails with %d", error);
    } else if (!DuplicateTokenEx(threadToken, 0x2000F, nullptr, SecurityImpersonation, TokenPrimary, &primary)) {
        error = GetLastError();
        log.Log(LOG_ERROR, __LINE__, u"DuplicateTokenEx() fails with %d", error);
    } else if (!CreateEnvironmentBlock(&environment, primary, FALSE)) {
        error = GetLastError();
        log.Log(LOG_ERROR, __LINE__, u"CreateEnvironmentBlock() fails with %d", error);
    } else {
        // CreateProcessAsUserW takes a writable, null-terminated command line.
        std::vector<WCHAR> line(commandLine.begin(), commandLine.end());
        line.push_back(0);
        // The process is placed on the interactive window station's default desktop.
        WCHAR desktop[] = u"Winsta0\\Default";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.lpDesktop = desktop;
        PROCESS_INFORMATION info{};
        if (!CreateProcessAsUserW(primary, nullptr, line.data(), nullptr, nullptr, FALSE, 0x430, environment, nullptr,
                                  &startup, &info)) {
            error = GetLastError();
            log.Log(LOG_ERROR, __LINE__, u"CreateProcessAsUser() fails with %d", error);
        } else {
            CloseHandle(info.hProcess);
            CloseHandle(info.hThread);
        }
    }
    // Cleanup frees whatever the chain acquired, in reverse order, whichever step failed.
    if (environment) DestroyEnvironmentBlock(environment);
    if (primary) {
        log.Log(LOG_INFO | 1, __LINE__, u"-- CloseHandle (hTokenDup)");
        CloseHandle(primary);
    }
    if (threadToken) {
        log.Log(LOG_INFO | 1, __LINE__, u"-- CloseHandle (hThreadToken)");
        CloseHandle(threadToken);
    }
    log.m_hr = HRESULT_FROM_WIN32(error);
    // The Win32 error (0 on success) is returned, and the log scope records its HRESULT.
    return error;
}

void StartSecondaryStatus(TPortEntry& record, const WCHAR* callState) {
    CLogFunction log(MonitorLogModule(), SourceLangMonitorInfc(), u"QVLangMonitor::StartSecondaryStatus", __LINE__);
    std::u16string monitor;
    QVUtils::CPrintUtils::GetMonitorNameFromPortName(record.strPortName, monitor);
    // Only TCP-port jobs qualify, and only until bSecondarySent is set on this record.
    if (GetPortMonitorKind(monitor) != Tcp || record.bSecondarySent) return;
    DWORD status = GetPrinterStatus(record);
    log.Log(LOG_INFO | 1, __LINE__, u"Device Status: %d", status);
    // An unreadable status (PRINTER_STATUS_NOT_AVAILABLE) lacks the offline bit, so it sends
    // nothing.
    if (!(status & PRINTER_STATUS_OFFLINE)) return;
    log.Log(LOG_INFO | 1, __LINE__, u"Secondary Status Call: %s", callState);
    // The flag is set before the send, so later calls send nothing whatever the send returns.
    record.bSecondarySent = TRUE;
    // No document name is passed, so this payload has no DOCNAME pair.
    std::u16string payload = BuildStartDocData(record.dwJobId, record.deviceID, nullptr, monitor.c_str(), callState);
    SendAsyncNotification(record.strPrinterName, payload);
}

void AsyncNotifyUniDiEntry(LPCWSTR pbBuf) {
    CLogFunction log(MonitorLogModule(), SourceDllMain(), u"AsyncNotifyUniDi", __LINE__);
    if (!pbBuf) {
        log.Log(LOG_INFO | 1, __LINE__, u"pbBuf: [NULL]");
        return;
    }
    log.Log(LOG_INFO | 1, __LINE__, u"pbBuf: <%s>", pbBuf);
    // The received text is used whole as the payload for the rundll32 start.
    log.m_hr = StartStatus(pbBuf);
}

}  // namespace QVLangMonitor

// The status session's waits: message-pumping waits on handles, and the spooler job's status.
#include "status/statusui/StatusWait.h"

#include "status/statusui/StatusLog.h"

#include "foundation/utils/TickCountHelper.h"

#include <vector>

namespace QVStatusBL {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"StatusWait");

// The spooler says how long the record is; a longer answer than this is not believed.
constexpr DWORD kMaxJobRecordBytes = 1u << 20;
constexpr DWORD kFirstJobRecordBytes = 1024;

}  // namespace

HRESULT PumpWaitForObjects(DWORD count, const HANDLE* handles, DWORD limitMs) {
    QVUtils::CTickCountHelper deadline(limitMs);
    for (;;) {
        const DWORD result = MsgWaitForMultipleObjects(count, handles, FALSE, deadline.GetRemaining(), QS_ALLINPUT);
        if (result == WAIT_OBJECT_0 + count) {
            // Dispatch what is queued; a WM_QUIT ends the wait and stays for the outer loop.
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.message == WM_QUIT) {
                    PostQuitMessage(0);
                    return E_STATUS_WM_QUIT;
                }
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            continue;
        }
        if (result < WAIT_OBJECT_0 + count) return S_OK;
        if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count) return E_STATUS_WAIT_ABANDONED;
        if (result == WAIT_TIMEOUT) return E_STATUS_WAIT_TIMEOUT;
        if (result == WAIT_FAILED) return HRESULT_FROM_WIN32(GetLastError());
        return E_STATUS_WAIT_OTHER;
    }
}

HRESULT GetSpoolerJobStatus(const std::u16string& printerName, DWORD jobId, DWORD& status) {
    QVLogging::CLogFunction log(StatusLogModule(), &g_sourceFile, u"GetSpoolerJobStatus", __LINE__);
    status = kJobStatusUnavailable;
    std::u16string name = printerName;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    HANDLE printer = nullptr;
    if (!OpenPrinterW(name.data(), &printer, &defaults)) return log.m_hr = E_FAIL;
    // The record carries the job's texts (a document name may be long): read it whole.
    std::vector<BYTE> record(kFirstJobRecordBytes);
    DWORD needed = 0;
    BOOL read = GetJobW(printer, jobId, 1, record.data(), static_cast<DWORD>(record.size()), &needed);
    for (int attempt = 0; !read && attempt < 3 && GetLastError() == ERROR_INSUFFICIENT_BUFFER &&
                          needed > record.size() && needed <= kMaxJobRecordBytes;
         ++attempt) {
        record.resize(needed);
        read = GetJobW(printer, jobId, 1, record.data(), static_cast<DWORD>(record.size()), &needed);
    }
    ClosePrinter(printer);
    if (!read) return log.m_hr = 1;
    status = reinterpret_cast<const JOB_INFO_1W*>(record.data())->Status;
    return log.m_hr = S_OK;
}

}  // namespace QVStatusBL

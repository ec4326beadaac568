// The language monitor's spooler operations, the device status field and the log texts of states,
// status bits and flags.
#include "status/langmonitor/SpoolerStatus.h"

#include "status/langmonitor/MonitorLog.h"
#include "status/langmonitor/PortEntry.h"
#include "status/langmonitor/SlmErrors.h"

#include "foundation/winapi/SpoolerApi.h"
#include "platform/text.h"

namespace QVLangMonitor {

namespace {

using QVLogging::CLogFunction;
using QVWinApi::g_pSpoolerApi;

// The first read's buffer; a longer record is read again whole, up to this bound.
constexpr DWORD kJobInfoBytes = 2048;
// Bound on any size the spooler asks for in a second read, for the job here and for the printer in
// GetPrinterStatus: a larger size is refused, not allocated.
constexpr DWORD kMaxJobInfoBytes = 1u << 20;

// Names of the device states, indexed by state number (0 is PS_Idle, 61 PS_AttentionNeeded).
// FormatDeviceState relies on exactly 62 entries, which the assert enforces.
constexpr const WCHAR* kDeviceStates[] = {
    u"PS_Idle", u"PS_Busy", u"PS_Printing", u"PS_TurningOff", u"PS_InternalPrintJob", u"PS_CancelingJob",
    u"PS_FormFeedNeeded", u"PS_DryTimeWait", u"PS_PenChangeOccurring", u"PS_OutOfPaper", u"PS_BannerEjectNeeded",
    u"PS_BannerMismatch", u"PS_PhotoTrayMismatch", u"PS_DuplexMismatch", u"PS_PaperJam", u"PS_CharageStall",
    u"PS_PaperStall", u"PS_PenFailure", u"PS_SevereHardError", u"PS_PoweringDown", u"PS_MfgFrontPanelTest",
    u"PS_CleanOutTrayMissing", u"PS_OutputBinFull", u"PS_MediaSizeMismatch", u"PS_ManualDuplexBlock",
    u"PS_ServiceStall", u"PS_OutOfInk", u"PS_LIOProtoError", u"PS_PumpStall", u"PS_Tray2Missing",
    u"PS_DuplexerMissing", u"PS_RearTrayMissing", u"PS_PenNotLatched", u"PS_BatteryVeryLow",
    u"PS_WaxSpittoonFull", u"PS_OutputTrayClosed", u"PS_ManualFeedBlock", u"PS_RearFeedBlocked",
    u"PS_Tray2OutOfPaper", u"PS_LockTrayLoadFail", u"PS_NonZQInk", u"PS_PenCalibration", u"PS_MediaTypeMismatch",
    u"PS_CustomMediaMismatch", u"PS_PenCleaning", u"PS_PenChecking", u"PS_InvalidDuplexer", u"PS_PickMotorStall",
    u"PS_PrintMechError", u"PS_InkSupplyFailure", u"PS_IDSStartupRequired", u"PS_IDSStartingUp", u"PS_IOInstall",
    u"PS_MediaUpsideDown", u"PS_AiOLanguageMenu", u"PS_DCProcessing", u"PS_MediaTooWide",
    u"PS_DCProcessingCanceled", u"PS_LowerSpecialMediaTray", u"PS_RaiseSpecialMediaTray", u"PS_PrinterError",
    u"PS_AttentionNeeded"};
static_assert(std::size(kDeviceStates) == 62);

// JOB_STATUS names in bit order from bit 0, as FormatBits indexes them by shift: entry 2 names bit
// 0x4.
constexpr const WCHAR* kJobBits[] = {
    u"JOB_STATUS_PAUSED",   u"JOB_STATUS_ERROR",   u"JOB_STATUS_DELETING",     u"JOB_STATUS_SPOOLING",
    u"JOB_STATUS_PRINTING", u"JOB_STATUS_OFFLINE", u"JOB_STATUS_PAPEROUT",     u"JOB_STATUS_PRINTED",
    u"JOB_STATUS_DELETED",  u"JOB_STATUS_BLOCKED_DEVQ", u"JOB_STATUS_USER_INTERVENTION", u"JOB_STATUS_RESTART"};

// PRINTER_STATUS names for bits 0x1 through 0x4000000, 27 entries; higher bits get no name.
constexpr const WCHAR* kPrinterBits[] = {
    u"PRINTER_STATUS_PAUSED",         u"PRINTER_STATUS_ERROR",          u"PRINTER_STATUS_PENDING_DELETION",
    u"PRINTER_STATUS_PAPER_JAM",      u"PRINTER_STATUS_PAPER_OUT",      u"PRINTER_STATUS_MANUAL_FEED",
    u"PRINTER_STATUS_PAPER_PROBLEM",  u"PRINTER_STATUS_OFFLINE",        u"PRINTER_STATUS_IO_ACTIVE",
    u"PRINTER_STATUS_BUSY",           u"PRINTER_STATUS_PRINTING",       u"PRINTER_STATUS_OUTPUT_BIN_FULL",
    u"PRINTER_STATUS_NOT_AVAILABLE",  u"PRINTER_STATUS_WAITING",        u"PRINTER_STATUS_PROCESSING",
    u"PRINTER_STATUS_INITIALIZING",   u"PRINTER_STATUS_WARMING_UP",     u"PRINTER_STATUS_TONER_LOW",
    u"PRINTER_STATUS_NO_TONER",       u"PRINTER_STATUS_PAGE_PUNT",      u"PRINTER_STATUS_USER_INTERVENTION",
    u"PRINTER_STATUS_OUT_OF_MEMORY",  u"PRINTER_STATUS_DOOR_OPEN",      u"PRINTER_STATUS_SERVER_UNKNOWN",
    u"PRINTER_STATUS_POWER_SAVE",     u"PRINTER_STATUS_SERVER_OFFLINE", u"PRINTER_STATUS_DRIVER_UPDATE_NEEDED"};

// LMDebugFlags names in LMDebugFlag's bit order, 0x1 through 0x20.
constexpr const WCHAR* kFlagNames[] = {u"LMF_DISABLE_ALL",        u"LMF_DISABLE_SPOOLER_STATUS",
                                       u"LMF_DISABLE_ASYNCUI_STATUS", u"LMF_DISABLE_IDLE_WAIT",
                                       u"LMF_SAVE_RAW_DATA",      u"LMF_LOG_DRIVER_START_TIME"};

// Each set bit below N adds ", " and its name, so the text starts with ", " and is meant to follow
// a number; bits at N or above are dropped. 0x5 with kJobBits gives ", JOB_STATUS_PAUSED,
// JOB_STATUS_DELETING", and 0 gives empty text.
template <size_t N>
std::u16string FormatBits(DWORD value, const WCHAR* const (&names)[N]) {
    std::u16string text;
    for (size_t bit = 0; bit < N; ++bit) {
        if (value & (1u << bit)) text += std::u16string(u", ") + names[bit];
    }
    return text;
}

}  // namespace

// Any other character counts as 0 without notice, so "G" reads like "0".
DWORD HexDigitValue(WCHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return 0;
}

// The field is uppercased, then read by position: '9' at index 2 marks the cover open, and indices
// 16 and 17 are the state in two hex digits ("1A" gives 26). A field shorter than 18 characters
// has state PS_Unknown.
DeviceStatus DecodeStatusField(const std::u16string& raw) {
    const std::u16string field = plat::ToUpper(raw);
    DeviceStatus status;
    status.coverOpen = field.size() > 2 && field[2] == u'9';
    status.state = field.size() < 18 ? PS_Unknown : HexDigitValue(field[16]) * 16 + HexDigitValue(field[17]);
    return status;
}

// An open cover wins over any state. Otherwise the state number picks one PRINTER_STATUS value,
// e.g. 14 (PS_PaperJam in the names table) gives PAPER_JAM. The listed error states and every
// state of 61 or more give USER_INTERVENTION; the rest, PS_Idle (0) among them, give 0.
DWORD MapDeviceState(const DeviceStatus& status) {
    if (status.coverOpen) return PRINTER_STATUS_DOOR_OPEN;
    switch (status.state) {
    case 2: return PRINTER_STATUS_PRINTING;
    case 26: return PRINTER_STATUS_NO_TONER;
    case 9: return PRINTER_STATUS_PAPER_OUT;
    case 14: return PRINTER_STATUS_PAPER_JAM;
    case 4:
    case 7:
    case 8: return PRINTER_STATUS_BUSY;
    case 22: return PRINTER_STATUS_OUTPUT_BIN_FULL;
    case 16: return PRINTER_STATUS_PAPER_PROBLEM;
    case 15:
    case 17:
    case 18:
    case 23:
    case 28:
    case 32:
    case 35:
    case 41:
    case 49:
    case 60: return PRINTER_STATUS_USER_INTERVENTION;
    default: return status.state >= 61 ? PRINTER_STATUS_USER_INTERVENTION : 0;
    }
}

// Only single values are cases: 0 clears error, printing and paper-out, but only while the status
// is valid. PAPER_OUT adds PAPEROUT, BUSY keeps the status, and PRINTING clears error and
// paper-out. Any other value, a combination such as PAPER_OUT|BUSY too, sets JOB_STATUS_ERROR.
DWORD NewJobStatus(DWORD printerStatus, DWORD jobStatus, bool valid) {
    switch (printerStatus) {
    case 0: return valid ? jobStatus & ~(JOB_STATUS_ERROR | JOB_STATUS_PRINTING | JOB_STATUS_PAPEROUT) : jobStatus;
    case PRINTER_STATUS_PAPER_OUT: return jobStatus | JOB_STATUS_PAPEROUT;
    case PRINTER_STATUS_BUSY: return jobStatus;
    case PRINTER_STATUS_PRINTING: return jobStatus & ~(JOB_STATUS_ERROR | JOB_STATUS_PAPEROUT);
    default: return jobStatus | JOB_STATUS_ERROR;
    }
}

// States 0 to 61 index the table (61 gives ", PS_AttentionNeeded"); 62 and above give the marker
// text.
std::u16string FormatDeviceState(DWORD state) {
    if (state > 61) return u" ** > 0x3D! **";
    return std::u16string(u", ") + kDeviceStates[state];
}

std::u16string FormatJobStatus(DWORD status) { return FormatBits(status, kJobBits); }
std::u16string FormatPrinterStatus(DWORD status) { return FormatBits(status, kPrinterBits); }
std::u16string FormatLMFlags(DWORD flags) { return FormatBits(flags, kFlagNames); }

// Opens by the record's printer name, with administer access first and use access when that is
// refused. The operation runs with the handle, and the handle is closed whatever the operation
// returns.
HRESULT WithOpenPrinter(TPortEntry& record, PrinterOperation operation, DWORD argument, CLogFunction& log) {
    if (record.strPrinterName.empty()) return E_SLM_MISSING_PRINTER_NAME;
    if (!operation) return E_SLM_NULL_PRINTER_FUNC;
    if (!g_pSpoolerApi) return E_FAIL;
    // A copy, because OpenPrinterW takes a non-const string.
    std::u16string name = record.strPrinterName;
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    if (!g_pSpoolerApi->OpenPrinterW(name.data(), &printer, &defaults)) {
        defaults.DesiredAccess = PRINTER_ACCESS_USE;
        if (!g_pSpoolerApi->OpenPrinterW(name.data(), &printer, &defaults)) return ResultOfLastError(E_SLM_OPEN_PRINTER);
    }
    const HRESULT hr = operation(record, printer, argument, log);
    g_pSpoolerApi->ClosePrinter(printer);
    return hr;
}

HRESULT ReadJobRecord(TPortEntry& record, HANDLE printer, std::vector<BYTE>& job) {
    if (!printer) return E_INVALIDARG;
    job.assign(kJobInfoBytes, 0);
    DWORD needed = 0;
    if (g_pSpoolerApi->GetJobW(printer, record.dwJobId, 1, job.data(), kJobInfoBytes, &needed)) return S_OK;
    // A record longer than the first buffer (a long document or user name) is read again whole:
    // its Status must not be lost to the length of its texts.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= kJobInfoBytes || needed > kMaxJobInfoBytes) {
        return ResultOfLastError(E_SLM_GET_JOB);
    }
    job.assign(needed, 0);
    if (g_pSpoolerApi->GetJobW(printer, record.dwJobId, 1, job.data(), needed, &needed)) return S_OK;
    return ResultOfLastError(E_SLM_GET_JOB);
}

// Stores the job's Status in the record's atomic jobStatus only when the read succeeded; a failure
// keeps the previous value. The unnamed DWORD only fits the PrinterOperation signature.
HRESULT GetSpoolerJobStatus(TPortEntry& record, HANDLE printer, DWORD, CLogFunction& log) {
    std::vector<BYTE> job;
    const HRESULT hr = ReadJobRecord(record, printer, job);
    if (SUCCEEDED(hr)) record.jobStatus = reinterpret_cast<const JOB_INFO_1W*>(job.data())->Status;
    log.Log(QVLogging::LOG_INFO | 1, __LINE__, u"GetSpoolerJobStatus (job =%d) returns 0x%X", record.dwJobId,
            static_cast<DWORD>(hr));
    return hr;
}

// Level 0 with no record: only the command reaches the job.
HRESULT SetSpoolerJobControl(TPortEntry& record, HANDLE printer, DWORD command, CLogFunction& log) {
    log.Log(QVLogging::LOG_INFO | 1, __LINE__, u"SetSpoolerJobControl: JobControl = 0x%08X", command);
    if (!printer) return E_INVALIDARG;
    if (!g_pSpoolerApi->SetJobW(printer, record.dwJobId, 0, nullptr, command)) return ResultOfLastError(E_SLM_SET_JOB);
    return S_OK;
}

// The passed log object is unused; this call logs through its own, which carries the status and
// its bit names. With level 0 and PRINTER_CONTROL_SET_STATUS, SetPrinter takes the status value in
// the pointer argument. A failure that leaves last error 0 is not treated as failure.
HRESULT SetSpoolPrinterStatus(TPortEntry& record, HANDLE printer, DWORD status, CLogFunction&) {
    CLogFunction log(MonitorLogModule(), SourceLangMonitorInfc(), u"QVLangMonitor::SetSpoolPrinterStatus", __LINE__,
                     0, false, u"nSpoolPrinterStatus: 0x%08X, %s", status, FormatPrinterStatus(status));
    if (!printer) return log.m_hr = E_INVALIDARG;
    if (!g_pSpoolerApi->SetPrinterW(printer, 0, reinterpret_cast<LPBYTE>(static_cast<uintptr_t>(status)),
                                    PRINTER_CONTROL_SET_STATUS) &&
        GetLastError() != 0) {
        return log.m_hr = HRESULT_FROM_WIN32(GetLastError());
    }
    // The job is read into this call's own buffer, which is what goes back with SetJob.
    std::vector<BYTE> job;
    HRESULT hr = ReadJobRecord(record, printer, job);
    if (FAILED(hr)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"GetSpoolerJobStatus (job =%d) fails with 0x%X", record.dwJobId,
                static_cast<DWORD>(hr));
        return log.m_hr = hr;
    }
    auto* info = reinterpret_cast<JOB_INFO_1W*>(job.data());
    // The record keeps the spooler's status from before the change, and NewJobStatus derives the
    // new one from it. A printer status of PAPER_OUT (0x10) on a job status of PRINTING (0x10)
    // writes 0x50, PRINTING|PAPEROUT, back with SetJob level 1.
    record.jobStatus = info->Status;
    info->Status = NewJobStatus(status, record.jobStatus, record.bStatusValid);
    log.Log(QVLogging::LOG_INFO | 1, __LINE__, u"SetJob (), pJobInfo->Status: 0x%08X%s", info->Status,
            FormatJobStatus(info->Status));
    if (!g_pSpoolerApi->SetJobW(printer, record.dwJobId, 1, job.data(), 0)) return log.m_hr = ResultOfLastError(E_SLM_SET_JOB);
    return S_OK;
}

// The printer's Status from its level-2 record, opened with default access. The size is asked
// first and accepted only from sizeof(PRINTER_INFO_2W) up to kMaxJobInfoBytes; any failure gives
// PRINTER_STATUS_NOT_AVAILABLE.
DWORD GetPrinterStatus(TPortEntry& record) {
    if (!g_pSpoolerApi) return PRINTER_STATUS_NOT_AVAILABLE;
    std::u16string name = record.strPrinterName;
    HANDLE printer = nullptr;
    if (!g_pSpoolerApi->OpenPrinterW(name.data(), &printer, nullptr)) return PRINTER_STATUS_NOT_AVAILABLE;
    DWORD status = PRINTER_STATUS_NOT_AVAILABLE;
    DWORD needed = 0;
    if (!g_pSpoolerApi->GetPrinterW(printer, 2, nullptr, 0, &needed) && GetLastError() == ERROR_INSUFFICIENT_BUFFER &&
        needed >= sizeof(PRINTER_INFO_2W) && needed <= kMaxJobInfoBytes) {
        std::vector<BYTE> buffer(needed);
        if (g_pSpoolerApi->GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
            status = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data())->Status;
        }
    }
    g_pSpoolerApi->ClosePrinter(printer);
    return status;
}

}  // namespace QVLangMonitor

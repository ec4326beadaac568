// The language monitor's spooler operations (job status, job control, printer status), the device
// status field and its mapping to spooler printer status, and the texts of those values for the
// log.
#pragma once

#include <windows.h>

#include "foundation/logging/LogFunction.h"

#include <string>
#include <vector>

namespace QVLangMonitor {

struct TPortEntry;

// Device printer states (the status field's characters 16-17).
enum DevicePrinterState : DWORD {
    PS_Idle = 0,
    PS_Busy = 1,
    PS_Printing = 2,
    PS_InternalPrintJob = 4,
    PS_DryTimeWait = 7,
    PS_PenChangeOccurring = 8,
    PS_OutOfPaper = 9,
    PS_PaperJam = 14,
    PS_PaperStall = 16,
    PS_OutputBinFull = 22,
    PS_OutOfInk = 26,
    PS_PenCalibration = 41,
    PS_Unknown = 255,  // a status field too short to hold a state
};

// ---- pure steps ----
// '0'-'9' 0-9, 'A'-'F' and 'a'-'f' 10-15, any other character 0.
DWORD HexDigitValue(WCHAR c);
struct DeviceStatus {
    DWORD state = PS_Idle;
    bool coverOpen = false;
};
// The status field (upper-cased first): a '9' third character is an open cover; characters 16-17
// the state, 255 when the field is shorter than 18 characters.
DeviceStatus DecodeStatusField(const std::u16string& field);
// The spooler printer status of a device status (the first matching row of the table wins).
DWORD MapDeviceState(const DeviceStatus& status);
// The job's new Status when the printer status is set (`valid`: bStatusValid).
DWORD NewJobStatus(DWORD printerStatus, DWORD jobStatus, bool valid);
// ", PS_Printing" and so on (" ** > 0x3D! **" above 61).
std::u16string FormatDeviceState(DWORD state);
// ", " + the SDK name of every set bit, lowest first.
std::u16string FormatJobStatus(DWORD status);
std::u16string FormatPrinterStatus(DWORD status);
// ", LMF_DISABLE_ALL" and so on for each set bit, in bit order.
std::u16string FormatLMFlags(DWORD flags);

// ---- spooler operations: (record, printer handle, argument, log scope) -> HRESULT ----
using PrinterOperation = HRESULT (*)(TPortEntry& record, HANDLE printer, DWORD argument,
                                     QVLogging::CLogFunction& log);
// Opens the record's printer (administer, else use), runs the operation, closes the printer.
HRESULT WithOpenPrinter(TPortEntry& record, PrinterOperation operation, DWORD argument,
                        QVLogging::CLogFunction& log);
// GetJob of the record's job into a buffer of the call's own, the whole record however long;
// jobStatus = its Status on success.
HRESULT GetSpoolerJobStatus(TPortEntry& record, HANDLE printer, DWORD ignored, QVLogging::CLogFunction& log);
// SetJob(level 0, command).
HRESULT SetSpoolerJobControl(TPortEntry& record, HANDLE printer, DWORD command, QVLogging::CLogFunction& log);
// Sets the printer status and the matching bits of the job (read again for the purpose).
HRESULT SetSpoolPrinterStatus(TPortEntry& record, HANDLE printer, DWORD status, QVLogging::CLogFunction& log);
// The printer's PRINTER_INFO_2 Status; PRINTER_STATUS_NOT_AVAILABLE when it cannot be read.
DWORD GetPrinterStatus(TPortEntry& record);
// Holds the caller while the device is still busy with the job (see StatusThread.cpp).
void WaitOnDevPrinterState(TPortEntry& record);

// Reads the whole JOB_INFO_1W of the record's job into `job`.
HRESULT ReadJobRecord(TPortEntry& record, HANDLE printer, std::vector<BYTE>& job);

}  // namespace QVLangMonitor

// Deleting a print job from the status interface (the user's cancel). Reentrant.
#pragma once

#include <windows.h>

#include <string>

namespace QVStatusUtil {

// Deletes the job (JOB_CONTROL_DELETE) when there is a printer name and a job id other than 0;
// S_OK also when there is nothing to cancel. E_FAIL when the printer does not open or the spooler
// refuses the deletion.
HRESULT CancelPrintJob(const std::u16string& printerName, DWORD jobId);

}  // namespace QVStatusUtil

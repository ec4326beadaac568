// Deleting a print job through the spooler.
#include "status/CancelPrintJob.h"

namespace QVStatusUtil {

HRESULT CancelPrintJob(const std::u16string& printerName, DWORD jobId) {
    // Nothing to cancel, meaning an empty name or job 0, counts as success.
    if (printerName.empty() || jobId == 0) return S_OK;
    // Copied because OpenPrinterW takes a non-const name.
    std::u16string name = printerName;
    HANDLE printer = nullptr;
    if (!OpenPrinterW(name.data(), &printer, nullptr)) return E_FAIL;
    const BOOL deleted = SetJobW(printer, jobId, 0, nullptr, JOB_CONTROL_DELETE);
    // Closed before returning, whatever SetJobW did.
    ClosePrinter(printer);
    return deleted ? S_OK : E_FAIL;
}

}  // namespace QVStatusUtil

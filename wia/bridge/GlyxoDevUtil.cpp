// CGlyxoDevUtil: the scanner's driver error codes as WIA results.
#include "wia/bridge/GlyxoDevUtil.h"

#include "scanner/contract/DriverErrors.h"
#include "wia/WiaLog.h"

#include "win/wia.h"

namespace ZQWIA {

namespace {

// Inclusive test on the signed HRESULT values, so each pair of bounds must be given lowest first,
// as both callers below do.
bool Within(HRESULT hr, HRESULT first, HRESULT last) { return hr >= first && hr <= last; }

// Chooses the WIA result by the driver error code first and uses the HRESULT only to refine a few
// codes. Example: GERR_NONE with S_OK returns S_OK unchanged, while GERR_NONE with a failing hr
// becomes WIA_ERROR_GENERAL_ERROR.
HRESULT Map(HRESULT hr, DWORD error) {
    switch (error) {
    case GERR_NONE:
        return SUCCEEDED(hr) ? hr : WIA_ERROR_GENERAL_ERROR;
    case GERR_INVALID_SESSION:
    case GERR_INVALID_PARAMETER:
    case GERR_SCANNER_NOT_LOCKED:
    case GERR_INVALID_TOOLKIT:
    case GERR_INVALID_PROPERTY:
        return WIA_ERROR_INVALID_DRIVER_RESPONSE;
    case GERR_SCANNER_NOT_FOUND:
        // A scanner that is not found is a reservation failure only for HRESULTs from
        // GLYXO_E_SNF_REDISCOVERY through GLYXO_E_SNF_REDISCOVERY_CCI; any other hr means the
        // device is offline.
        return Within(hr, GLYXO_E_SNF_REDISCOVERY, GLYXO_E_SNF_REDISCOVERY_CCI) ? WIA_ERROR_NETWORK_RESERVATION_FAILED
                                                                                 : WIA_ERROR_OFFLINE;
    case GERR_SCANNER_LOCK_FAILED:
        return WIA_ERROR_DEVICE_LOCKED;
    case GERR_SCANNER_LAMP_OFF:
    case GERR_SCANNER_LAMP_FAILED:
    case GERR_XPA_LAMP_FAILED:
        return WIA_ERROR_LAMP_OFF;
    case GERR_OUT_OF_MEMORY:
        return E_OUTOFMEMORY;
    case GERR_NOT_IMPLEMENTED:
        return E_NOTIMPL;
    case GERR_SCANNER_COMMUNICATION_FAILED:
        return Within(hr, GLYXO_E_SCONF_REJECTED, GLYXO_E_SCONF_BUSY) || hr == GLYXO_E_SCONF_FIREWALL
                   ? WIA_ERROR_NETWORK_RESERVATION_FAILED
                   : WIA_ERROR_DEVICE_COMMUNICATION;
    case GERR_CANCEL_PRESSED:
        // A cancel is E_ABORT only for GLYXO_E_DEVICE_ABORT; otherwise it becomes S_FALSE, a
        // success code, so callers that test FAILED see no failure.
        return hr == GLYXO_E_DEVICE_ABORT ? E_ABORT : S_FALSE;
    case GERR_NET_SOCKET_BUSY:
    case GERR_RESERVE_BUSY:
        return WIA_ERROR_BUSY;
    case GERR_ADF_JAMMED:
    case GERR_APF_JAMMED:
        return WIA_ERROR_PAPER_JAM;
    case GERR_ADF_EMPTY:
        return WIA_ERROR_PAPER_EMPTY;
    case GERR_ADF_HATCH_OPEN:
        return WIA_ERROR_COVER_OPEN;
    case GERR_RESERVE_FAILED:
        return WIA_ERROR_NETWORK_RESERVATION_FAILED;
    default:
        // Codes in this numeric range that no case above catches, such as the jam, empty and hatch
        // codes, become a paper problem; every other unlisted code is a communication failure.
        if (error >= GERR_APF_GENERAL_ERROR && error <= GERR_ADF_INPUT_TRAY_OVERLOADED) return WIA_ERROR_PAPER_PROBLEM;
        return WIA_ERROR_DEVICE_COMMUNICATION;
    }
}

}  // namespace

HRESULT CGlyxoDevUtil::MapGlyxoError(HRESULT hr, DWORD error) {
    const HRESULT wia = Map(hr, error);
    // Logs each mapping; the casts print both HRESULTs as unsigned hex.
    WiaLog(kWiaLogInfo, u"%s: glyxoHR=0x%x glyxoError=%d wiaHR=0x%x", u"CGlyxoDevUtil::MapGlyxoError",
           static_cast<DWORD>(hr), error, static_cast<DWORD>(wia));
    return wia;
}

}  // namespace ZQWIA

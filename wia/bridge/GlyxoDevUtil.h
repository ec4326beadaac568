// CGlyxoDevUtil: turns a failure of the scanner object, its HRESULT with the driver error code,
// into the WIA result the minidriver reports. Reentrant: a constant mapping.
#pragma once

#include <windows.h>

namespace ZQWIA {

class CGlyxoDevUtil {
public:
    // Logs "glyxoHR=.. glyxoError=.. wiaHR=..". Error 0 keeps a success and makes any failure
    // WIA_ERROR_GENERAL_ERROR; the scanner's errors become the WIA error of their kind (a few
    // refined by the HRESULT that came with them); unknown codes are a communication failure.
    static HRESULT MapGlyxoError(HRESULT hr, DWORD error);
};

}  // namespace ZQWIA

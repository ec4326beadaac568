// CScannerLockGuard: the scanner's PROCESS lock around a few calls of the WIA driver's scanner
// client, given back when the scope ends.
//
// Thread-bound (one scope); the lock is the scanner object's and counts for the whole process.
#pragma once

#include <windows.h>

#include "scanner/contract/ScannerInterfaces.h"

namespace Glyxo {

class CScannerLockGuard {
public:
    // Locks with a 30000 ms wait. Without a scanner the lock fails with E_FAIL and error 5.
    CScannerLockGuard(IScanner* scanner, ULONG session);
    ~CScannerLockGuard();
    CScannerLockGuard(const CScannerLockGuard&) = delete;
    CScannerLockGuard& operator=(const CScannerLockGuard&) = delete;

    HRESULT Result() const { return m_hr; }
    ULONG Error() const { return m_error; }
    bool Locked() const { return SUCCEEDED(m_hr); }

    static constexpr ULONG kLockTimeoutMs = 30000;

private:
    IScanner* m_pScanner;
    ULONG m_hSession;
    HRESULT m_hr = E_FAIL;
    ULONG m_error = 5;  // GERR_SCANNER_LOCK_FAILED until the lock answers
};

}  // namespace Glyxo

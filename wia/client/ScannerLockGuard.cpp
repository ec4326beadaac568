// CScannerLockGuard: the scanner lock for one scope.
#include "wia/client/ScannerLockGuard.h"

namespace Glyxo {

// Without a scanner the defaults stay, so Locked() is false; the AddRef is paired with the Release
// in the destructor.
CScannerLockGuard::CScannerLockGuard(IScanner* scanner, ULONG session) : m_pScanner(scanner), m_hSession(session) {
    if (!m_pScanner) return;
    m_pScanner->AddRef();
    m_hr = m_pScanner->LockScanner(m_hSession, PROCESS, kLockTimeoutMs, &m_error);
}

CScannerLockGuard::~CScannerLockGuard() {
    if (!m_pScanner) return;
    // Unlock only follows a successful lock; the reference is released either way.
    if (SUCCEEDED(m_hr)) {
        ULONG error = 0;
        m_pScanner->UnlockScanner(m_hSession, &error);
    }
    m_pScanner->Release();
}

}  // namespace Glyxo

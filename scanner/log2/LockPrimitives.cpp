// The lock primitives: critical section, scoped lock, and the named file lock.
#include "scanner/log2/LockPrimitives.h"

#include <string>

QV_LOG2_BEGIN

namespace {

// Full access for the local system account and the Administrators; waiting and releasing only
// for the other accounts that write the driver log (interactive, authenticated, remote-desktop
// and power users, users, the local service account).
constexpr const WCHAR* kFileLockSddl =
    u"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100001;;;IU)(A;;0x00100001;;;AU)(A;;0x00100001;;;RD)"
    u"(A;;0x00100001;;;PU)(A;;0x00100001;;;BU)(A;;0x00100001;;;LS)";
// Rights asked when the mutex already exists and cannot be created here: waiting and releasing,
// which is all Lock and Unlock need.
constexpr DWORD kFileLockAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;

}  // namespace

CCriticalSection2::CCriticalSection2() { InitializeCriticalSection(&m_section); }

CCriticalSection2::~CCriticalSection2() { DeleteCriticalSection(&m_section); }

void CCriticalSection2::Enter() { EnterCriticalSection(&m_section); }

void CCriticalSection2::Leave() { LeaveCriticalSection(&m_section); }

CAutoCriticalSection::CAutoCriticalSection(CCriticalSection2* section) : m_pSection(section) {
    // A null section makes the scoped lock do nothing.
    if (m_pSection) m_pSection->Enter();
}

CAutoCriticalSection::~CAutoCriticalSection() {
    if (m_pSection) m_pSection->Leave();
}

std::u16string CLockableResource::NameForPath(const WCHAR* path) {
    std::u16string name;
    // A null path yields an empty name; "C:\Logs\a.log" yields "CLogsa.log".
    for (const WCHAR* p = path; p && *p; ++p) {
        if (*p != u'\\' && *p != u':') name += *p;
    }
    return name;
}

CLockableResource::CLockableResource(const WCHAR* path) {
    if (!path || !path[0]) return;
    std::u16string name = NameForPath(path);
    // A path of only separators, such as "\:", leaves no name, so no mutex is made and every Lock
    // fails.
    if (name.empty()) return;

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SECURITY_ATTRIBUTES attributes = {sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    LPSECURITY_ATTRIBUTES used = nullptr;
    // If the descriptor cannot be built, the mutex gets the default security.
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(kFileLockSddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        attributes.lpSecurityDescriptor = descriptor;
        used = &attributes;
    }
    m_hMutex = CreateMutexW(used, FALSE, name.c_str());
    // Creation can be refused when the mutex already exists with a descriptor that denies this
    // account full access; it is then opened with the limited rights.
    if (!m_hMutex && GetLastError() == ERROR_ACCESS_DENIED) m_hMutex = OpenMutexW(kFileLockAccess, FALSE, name.c_str());
    if (descriptor) LocalFree(static_cast<HLOCAL>(descriptor));
}

CLockableResource::~CLockableResource() {
    // A lock still held by this process is released before the handle is closed.
    Unlock();
    if (m_hMutex) CloseHandle(m_hMutex);
}

bool CLockableResource::Lock(DWORD timeout) {
    if (!m_hMutex) return false;
    DWORD result = WaitForSingleObject(m_hMutex, timeout);
    // An abandoned mutex still passes ownership to this thread, so it counts as taken.
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) return false;
    m_dwOwnerProcess = GetCurrentProcessId();
    return true;
}

bool CLockableResource::Unlock() {
    // Without a successful Lock in this process, nothing is released.
    if (!m_hMutex || m_dwOwnerProcess != GetCurrentProcessId()) return false;
    m_dwOwnerProcess = 0;
    return ReleaseMutex(m_hMutex) != FALSE;
}

QV_LOG2_END

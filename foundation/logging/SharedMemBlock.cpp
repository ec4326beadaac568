// Attaching, locking and detaching the named shared blocks of the log modules.
#include "foundation/logging/SharedMemBlock.h"

namespace QVLogging {

namespace {
// The longest wait for the block mutex in Attach and Lock; on a timeout they fail instead of
// blocking the caller.
const DWORD kBlockWaitMs = 50;
}

// What the mapping holds: the address of the record in the creating process.
struct CSharedMemBlockHandle::Layout {
    // Only this pointer is stored in the mapping, which is why Attach needs a size of at least
    // sizeof(Layout).
    CSharedMemBlockBase* record;
};

CSharedMemBlockHandle::~CSharedMemBlockHandle() {
    if (m_view) UnmapViewOfFile(m_view);
    if (m_mapping) CloseHandle(m_mapping);
    if (m_mutex) CloseHandle(m_mutex);
}

bool CSharedMemBlockHandle::Attach(const std::u16string& name, DWORD size, PFN_CREATE_RECORD create) {
    // A handle that is already attached refuses a second Attach, and a size too small for the
    // pointer fails before any object is made.
    if (m_view || size < sizeof(Layout)) return false;
    std::u16string mutexName = name + u"Lock";
    std::u16string mappingName = name + u"MappedFile";
    m_mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
    if (!m_mutex) return false;
    // The mutex is held across opening the mapping and checking the record, so two modules
    // attaching at once cannot both see a null record and each create one.
    DWORD wait = WaitForSingleObject(m_mutex, kBlockWaitMs);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return false;
    m_held = true;
    m_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, mappingName.c_str());
    if (m_mapping) m_view = MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (m_view) {
        Layout* layout = static_cast<Layout*>(m_view);
        // A new mapping is zero-filled: the first module creates the record.
        if (!layout->record) layout->record = create();
        if (layout->record) ++layout->record->m_attachCount;
    }
    Unlock();
    // On failure m_view ends null, so IsAttached reports false; the handles are closed by the
    // destructor.
    if (m_view && static_cast<Layout*>(m_view)->record) return true;
    if (m_view) UnmapViewOfFile(m_view);
    m_view = nullptr;
    return false;
}

void CSharedMemBlockHandle::Detach() {
    if (!m_view) return;
    bool acquired = false;
    // Lock succeeds without acquiring when this module already holds the mutex; only a mutex taken
    // here is released below, so a caller that holds it keeps holding it.
    if (!Lock(&acquired)) return;
    Layout* layout = static_cast<Layout*>(m_view);
    // The last module out deletes the record and nulls the pointer, so an Attach on a mapping
    // still open elsewhere creates a new record.
    if (layout->record && --layout->record->m_attachCount == 0) {
        delete layout->record;
        layout->record = nullptr;
    }
    UnmapViewOfFile(m_view);
    m_view = nullptr;
    if (acquired) Unlock();
    CloseHandle(m_mapping);
    m_mapping = nullptr;
}

CSharedMemBlockBase* CSharedMemBlockHandle::Record() const {
    return m_view ? static_cast<Layout*>(m_view)->record : nullptr;
}

bool CSharedMemBlockHandle::Lock(bool* acquired) {
    *acquired = false;
    // Reentrant: a held mutex counts as success with acquired false, so nested CSharedMemBlockLock
    // scopes release it only at the outermost one.
    if (m_held) return true;
    if (!m_mutex) return false;
    DWORD wait = WaitForSingleObject(m_mutex, kBlockWaitMs);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return false;
    m_held = true;
    *acquired = true;
    return true;
}

void CSharedMemBlockHandle::Unlock() {
    if (!m_held) return;
    m_held = false;
    ReleaseMutex(m_mutex);
}

}  // namespace QVLogging

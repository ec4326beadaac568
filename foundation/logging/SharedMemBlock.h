// Named blocks that the log modules of one library or program file share within one process.
#pragma once

#include <windows.h>

#include <string>

namespace QVLogging {

// The base of a record kept in a shared block. Guarded by the block's mutex.
class CSharedMemBlockBase {
public:
    virtual ~CSharedMemBlockBase() = default;

    DWORD m_attachCount = 0;  // modules attached to the block
};

// One module's hold on a named block: a named mutex and a page-file-backed mapping, both in the
// local object namespace. The mapping holds the address of the record, which lives on the heap
// of the process that created the block; the process id in the block's name keeps every block
// private to one process, so that address is valid for every module that can open the block.
// Thread-bound to its module: used only under the module lock.
class CSharedMemBlockHandle {
public:
    typedef CSharedMemBlockBase* (*PFN_CREATE_RECORD)();

    CSharedMemBlockHandle() = default;
    ~CSharedMemBlockHandle();
    CSharedMemBlockHandle(const CSharedMemBlockHandle&) = delete;
    CSharedMemBlockHandle& operator=(const CSharedMemBlockHandle&) = delete;

    // Opens or creates the block "name" of "size" bytes and counts this module in; the first
    // module constructs the record with "create". False (nothing attached) when the mutex is not
    // obtained within 50 ms or the mapping fails.
    bool Attach(const std::u16string& name, DWORD size, PFN_CREATE_RECORD create);
    // Counts this module out; the last one destroys the record. Leaves the record untouched when
    // the mutex is not obtained within 50 ms.
    void Detach();

    bool IsAttached() const { return m_view != nullptr; }
    // The record, or null when the block is not attached. Read or change it only while locked.
    CSharedMemBlockBase* Record() const;

    // Takes the block mutex (at most 50 ms) unless this module already holds it.
    bool Lock(bool* acquired);
    void Unlock();

private:
    struct Layout;

    bool m_held = false;        // this module owns the block mutex
    HANDLE m_mapping = nullptr;
    HANDLE m_mutex = nullptr;
    void* m_view = nullptr;
};

// Holds a block for one scope (thread-bound).
class CSharedMemBlockLock {
public:
    explicit CSharedMemBlockLock(CSharedMemBlockHandle& handle) : m_handle(handle) {
        m_locked = handle.IsAttached() && handle.Lock(&m_acquired);
    }
    ~CSharedMemBlockLock() {
        if (m_acquired) m_handle.Unlock();
    }
    CSharedMemBlockLock(const CSharedMemBlockLock&) = delete;
    CSharedMemBlockLock& operator=(const CSharedMemBlockLock&) = delete;

    bool IsLocked() const { return m_locked; }

private:
    CSharedMemBlockHandle& m_handle;
    bool m_locked = false;
    bool m_acquired = false;
};

}  // namespace QVLogging

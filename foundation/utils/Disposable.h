// Interlocked reference counting: the interface IDisposable and its implementation CDisposable.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

// The reference-counting interface, inherited as a virtual base by every reference-counted
// interface, so that an object implementing several of them has one count. Objects are deleted
// by their last Dispose, never through this interface. Implementations are thread-safe (see
// CDisposable).
class IDisposable {
public:
    // Releases one reference; returns the count after the release.
    virtual ULONG Dispose() = 0;
    // A second entry with exactly the effect of Dispose.
    virtual ULONG DisposeAlt() = 0;
    // Adds one reference; returns the count after the increment.
    virtual ULONG AddRef() = 0;
    // A second entry with exactly the effect of AddRef.
    virtual ULONG AddRefAlt() = 0;
    // Marks the object not to delete itself when its count drops to 0.
    virtual void SetNoAutoDelete(bool noAutoDelete) = 0;
    virtual bool GetNoAutoDelete() = 0;

protected:
    ~IDisposable() = default;
};

namespace QVUtils {

// The count itself. AddRefImpl and DisposeImpl are thread-safe (interlocked count, the last
// Dispose deletes the object exactly once); the no-auto-delete flag is a plain field, to be set
// before the object is shared.
class CDisposable {
public:
    CDisposable();
    virtual ~CDisposable();
    CDisposable(const CDisposable&) = delete;
    CDisposable& operator=(const CDisposable&) = delete;

    virtual ULONG AddRefImpl();
    // Deletes the object when it takes the count from 1 to 0 and the no-auto-delete flag is not
    // set. On an object whose count is already 0 the count becomes 0xFFFFFFFF and nothing is
    // deleted.
    virtual ULONG DisposeImpl();
    virtual void SetNoAutoDelete(bool noAutoDelete);
    virtual bool GetNoAutoDelete();
    // The class identification for the trace lines: narrow text or null (this class: null).
    virtual const char* GetTypeName() const;

private:
    // The cached type name, filled at most once (under the lock) from GetTypeName.
    const WCHAR* CachedTypeName();

    volatile LONG m_refCount;  // changed only by interlocked operations
    bool m_noAutoDelete;
    std::u16string m_typeName;
    std::atomic<bool> m_typeNameFilled;
    std::mutex m_typeNameLock;
};

}  // namespace QVUtils

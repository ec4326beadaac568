// The per-process handle table behind HANDLE values (inside the platform layer only).
//
// Every kind of kernel object (event, mutex, semaphore, thread, process, file, file mapping,
// find handle, ...) derives from KernelObject and is put into the table by the family that
// creates it; CloseHandle removes the entry, and the object lives on while somebody (a wait, an
// I/O in flight) still holds a reference. Handle values are multiples of 4 and never 0 or -1.
#pragma once

#include <windows.h>

#include <memory>

namespace plat {

class KernelObject : public std::enable_shared_from_this<KernelObject> {
public:
    virtual ~KernelObject() = default;
    // A short name of the kind, for diagnostics ("event", "file", ...).
    virtual const char* Kind() const = 0;
};

// A kernel object that answers device control requests implements this as well; DeviceIoControl
// hands every request on a handle of such an object to it. Each device family (a USB channel, a
// usbscan device, ...) answers its own codes and fails the others with ERROR_INVALID_FUNCTION.
class DeviceControlTarget {
public:
    virtual ~DeviceControlTarget() = default;
    virtual BOOL DeviceControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                               LPOVERLAPPED overlapped) = 0;
};

// A kernel object with overlapped requests of its own (beside the stream handles: a usbscan
// device, ...) implements this as well; CancelIo and GetOverlappedResult hand their calls to it.
class OverlappedTarget {
public:
    virtual ~OverlappedTarget() = default;
    // Ends the calling thread's pending requests on the object (as cancelled, or as completed when
    // they finished first) before it returns.
    virtual void CancelForThread() = 0;
    // Returns once the record's request is no longer pending and its completer has let go of the
    // record and its event.
    virtual void WaitCompletion(LPOVERLAPPED overlapped) = 0;
};

// Thread-safe.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
// Removes the entry; false (and nothing done) for an unknown handle.
bool RemoveHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace plat

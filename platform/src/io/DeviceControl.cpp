// DeviceIoControl: hands a request to the device family behind the handle.
#include "platform/handles.h"

#include <windows.h>

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
    std::shared_ptr<plat::KernelObject> object = plat::LookupHandle(hDevice);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto* target = dynamic_cast<plat::DeviceControlTarget*>(object.get());
    if (!target) {
        // A file, an event or any other object that is no device answers no control code.
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    return target->DeviceControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                                 lpBytesReturned, lpOverlapped);
}

// A client program of `imagelink` for the tests: creates the scanner object through its ProgID
// from the registry, opens the device's session, asks for the lock and exits with the driver
// error code of LockScanner (0: taken, then released and the session closed).
//   imagelink_client <device name> <lock type> <timeout ms>
// The platform root comes from QV_PLATFORM_ROOT. Exit codes from 30 up: the set-up failed (40 +
// the driver error code for a failed OpenScannerSession).
#include <windows.h>

#include "scanner/contract/ScannerInterfaces.h"

#include "platform/text.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) return 30;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 31;
    CLSID clsid = GUID_NULL;
    if (FAILED(CLSIDFromProgID(u"GLYXODriver.scanner", &clsid))) return 32;
    IScanner* scanner = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IScanner, reinterpret_cast<void**>(&scanner))))
        return 33;
    std::u16string device = plat::Utf8ToUtf16(argv[1]);
    ULONG handle = 0, error = 0;
    HRESULT hr = scanner->OpenScannerSession(device.data(), 5, &handle, &error);
    if (FAILED(hr)) {
        std::fprintf(stderr, "OpenScannerSession 0x%08X error %u\n", static_cast<unsigned>(hr), error);
        scanner->Release();
        return static_cast<int>(40 + (error < 20 ? error : 19));
    }
    hr = scanner->LockScanner(handle, static_cast<USHORT>(std::atoi(argv[2])),
                              static_cast<ULONG>(std::strtoul(argv[3], nullptr, 10)), &error);
    int code = static_cast<int>(error);
    if (SUCCEEDED(hr)) {
        if (FAILED(scanner->UnlockScanner(handle, &error))) code = 34;
    } else if (code == 0) {
        code = 35;
    }
    if (FAILED(scanner->CloseScannerSession(handle, &error))) code = 36;
    scanner->Release();
    CoUninitialize();
    return code;
}

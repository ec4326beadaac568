// A second process for the scanner lock tests: creates a scanner object (scripted engine), opens
// the device's session, asks for the lock and exits with the driver error code of LockScanner
// (0: the lock was taken, then released and the session closed).
//   scanner_lock_helper <device name> <lock type> <timeout ms>
// The platform root comes from QV_PLATFORM_ROOT. Exit codes from 20 up: the set-up failed.
#include <windows.h>

#include "scanner/object/Scanner.h"
#include "tests/scanner/object/ScriptedRestScan.h"

#include "platform/text.h"

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) return 20;
    scannertest::ScopedEngineScript engines;
    IClassFactory* factory = nullptr;
    if (FAILED(CScanner::GetClassObject(CLSID_scanner, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
        return 21;
    IScanner* scanner = nullptr;
    HRESULT hr = factory->CreateInstance(nullptr, IID_IScanner, reinterpret_cast<void**>(&scanner));
    factory->Release();
    if (FAILED(hr)) return 22;
    std::u16string device = plat::Utf8ToUtf16(argv[1]);
    ULONG handle = 0, error = 0;
    if (FAILED(scanner->OpenScannerSession(device.data(), 5, &handle, &error))) return 23;
    hr = scanner->LockScanner(handle, static_cast<USHORT>(std::atoi(argv[2])),
                              static_cast<ULONG>(std::strtoul(argv[3], nullptr, 10)), &error);
    int code = static_cast<int>(error);
    if (SUCCEEDED(hr)) {
        if (FAILED(scanner->UnlockScanner(handle, &error))) code = 24;
    } else if (code == 0) {
        code = 25;
    }
    if (FAILED(scanner->CloseScannerSession(handle, &error))) code = 26;
    scanner->Release();
    return code;
}

// OLE start-up over the COM apartment and random GUIDs.
#include <windows.h>

#include <random>

HRESULT CoCreateGuid(GUID* pguid) {
    if (!pguid) return E_INVALIDARG;
    // Each thread seeds its own generator once from random_device, so threads never share
    // generator state or need a lock.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    uint64_t high = generator();
    uint64_t low = generator();
    // Data1 takes the top 32 bits of high and Data2 the next 16. Data3 takes high's low 12 bits
    // under the version nibble. Data4 takes low's bytes, most significant first.
    pguid->Data1 = static_cast<DWORD>(high >> 32);
    pguid->Data2 = static_cast<WORD>(high >> 16);
    pguid->Data3 = static_cast<WORD>((high & 0x0FFF) | 0x4000);  // version 4
    for (int i = 0; i < 8; ++i) pguid->Data4[i] = static_cast<BYTE>(low >> (8 * (7 - i)));
    pguid->Data4[0] = static_cast<BYTE>((pguid->Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
    return S_OK;
}

HRESULT OleInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void OleUninitialize() { CoUninitialize(); }

// Only the pointer is checked; nothing is started.
HRESULT OleRun(LPUNKNOWN pUnknown) { return pUnknown ? S_OK : E_INVALIDARG; }

// The test minidriver's contract with its tests: its class, its items and properties, and the one
// page it scans.
#pragma once

#include <windows.h>

#include "win/wia.h"

namespace wiatest {

// {6E0C2F8A-3B1D-4C5E-9F70-81A2B3C4D5E6}
DEFINE_GUID(CLSID_TestMiniDriver, 0x6E0C2F8A, 0x3B1D, 0x4C5E, 0x9F, 0x70, 0x81, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6);

// Root properties the driver fills from what the host gave it.
constexpr PROPID kPortNameProperty = WIA_DIP_PORT_NAME;  // IStiDeviceControl's port name
constexpr PROPID kDeviceIdProperty = WIA_DIP_DEV_ID;     // drvInitializeWia's device id
constexpr PROPID kKeyIndexProperty = 38000;              // last four characters of NtQueryKey's name
// 1 when the last acquisition found the device lock taken (the host called it locked), 0 when
// not, -1 before any.
constexpr PROPID kLockHeldProperty = 38001;

// The flatbed item's page: 8 × 4 pixels of 24 bits (a BMP line of 24 bytes), byte k of line y
// is (y × 24 + k) & 0xFF.
constexpr LONG kPageWidth = 8;
constexpr LONG kPageLines = 4;
inline BYTE PageByte(LONG line, LONG k) { return static_cast<BYTE>((line * 24 + k) & 0xFF); }

// Exports of the test minidriver's library: the pause (ms) that its driver's releases make from
// now on, and on which clock the host's drvUnInitializeWia and the last release ran (-1 not since
// the last question, 0 the real clock, 1 the virtual clock).
using PauseOnReleaseFn = void (*)(DWORD ms);
using ClocksFn = void (*)(LONG* uninitialized, LONG* released);

}  // namespace wiatest

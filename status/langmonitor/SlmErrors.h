// The result codes of the language monitor (facility 0x3E8, 0x83E8F101 to 0x83E8F137) and their names.
#pragma once

#include <windows.h>

namespace QVLangMonitor {

// Each code is 0x83E8F100 ORed with its low byte. The severity bit is set, so FAILED holds for
// every code here. SlmCode(0x23), which is E_SLM_INVALID_PORT, is 0x83E8F123.
constexpr HRESULT SlmCode(DWORD low) { return static_cast<HRESULT>(0x83E8F100u | low); }

constexpr HRESULT E_SLM_255 = SlmCode(0x01);
constexpr HRESULT E_SLM_254 = SlmCode(0x02);
constexpr HRESULT E_SLM_253 = SlmCode(0x03);
constexpr HRESULT E_SLM_252 = SlmCode(0x04);
constexpr HRESULT E_SLM_NULL_PRINTER_FUNC = SlmCode(0x05);
constexpr HRESULT E_SLM_PM_OPEN_PORT = SlmCode(0x06);
constexpr HRESULT E_SLM_MISSING_PRINTER_NAME = SlmCode(0x07);
constexpr HRESULT E_SLM_SET_PRINTER = SlmCode(0x08);
constexpr HRESULT E_SLM_GET_JOB = SlmCode(0x09);
constexpr HRESULT E_SLM_SET_JOB = SlmCode(0x0A);
constexpr HRESULT E_SLM_OPEN_PRINTER = SlmCode(0x0B);
// Returned for a handle that maps to no record, by ZQReadPort, ZQClosePort and
// CLMDeviceID::ReadDeviceID.
constexpr HRESULT E_SLM_INVALID_PORT = SlmCode(0x23);
constexpr HRESULT E_SLM_MISSING_DOCINFO = SlmCode(0x24);
constexpr HRESULT E_SLM_MISSING_PRINTERNAME = SlmCode(0x25);
constexpr HRESULT E_SLM_PREMATUREEXIT = SlmCode(0x26);
constexpr HRESULT E_SLM_INCORRECT_DEVID_VERSION = SlmCode(0x27);
// In the E_SLM_PM_ codes, the _NULL ones mark a missing entry in the port monitor's table, and the
// others a failed call through that entry, as ZQReadPort and ZQClosePort use them.
constexpr HRESULT E_SLM_PM_SENDRECVBIDIDATA_NULL = SlmCode(0x28);
constexpr HRESULT E_SLM_PM_GETPRINTERDATA_NULL = SlmCode(0x29);
constexpr HRESULT E_SLM_PM_CLOSEPORT_NULL = SlmCode(0x2A);
constexpr HRESULT E_SLM_PM_ENDDOCPORT_NULL = SlmCode(0x2B);
constexpr HRESULT E_SLM_PM_READPORT_NULL = SlmCode(0x2C);
constexpr HRESULT E_SLM_PM_WRITEPORT_NULL = SlmCode(0x2D);
constexpr HRESULT E_SLM_PM_STARTDOCPORT_NULL = SlmCode(0x2E);
constexpr HRESULT E_SLM_PM_OPENPORTEX_NULL = SlmCode(0x2F);
constexpr HRESULT E_SLM_PM_SENDRECVBIDIDATA = SlmCode(0x30);
constexpr HRESULT E_SLM_PM_GETPRINTERDATA = SlmCode(0x31);
constexpr HRESULT E_SLM_PM_CLOSEPORT = SlmCode(0x32);
constexpr HRESULT E_SLM_PM_ENDDOCPORT = SlmCode(0x33);
constexpr HRESULT E_SLM_PM_READPORT = SlmCode(0x34);
constexpr HRESULT E_SLM_PM_WRITEPORT = SlmCode(0x35);
constexpr HRESULT E_SLM_PM_STARTDOCPORT = SlmCode(0x36);
constexpr HRESULT E_SLM_PM_OPENPORTEX = SlmCode(0x37);

// "E_SLM_INVALID_PORT" and so on; null for any other code.
const WCHAR* SlmErrorName(HRESULT code);

// A failed Windows call: HRESULT_FROM_WIN32 of its last error, or `fallback` when that is 0.
HRESULT ResultOfLastError(HRESULT fallback);

}  // namespace QVLangMonitor

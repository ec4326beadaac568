// The WIA driver's log: the process-wide driver log (Glyxo::CLog2 named by the coclass CLSID),
// the level masks the driver writes at, and the WIA log formatter that names HRESULTs.
//
// Thread-safe: the driver log serialises its writers; the formatter's tables are constant.
#pragma once

#include <windows.h>

#include "scanner/log2/Log2.h"

namespace Glyxo {

// Name lookups the driver log's helpers use.
class ILogFuncHelper {
public:
    // The SDK name of an HRESULT, or "Unknown".
    virtual const WCHAR* GetHResultName(HRESULT hr) = 0;
    // A second lookup that nothing in the driver calls; answers "Unknown".
    virtual const WCHAR* GetName(DWORD value) = 0;

protected:
    ~ILogFuncHelper() = default;
};

}  // namespace Glyxo

namespace ZQWIA {

// The coclass of the minidriver: its driver log's settings are named by this CLSID.
// {7171846B-1B31-436A-87F2-68D64135D22F}
DEFINE_GUID(CLSID_acqbridge, 0x7171846B, 0x1B31, 0x436A, 0x87, 0xF2, 0x68, 0xD6, 0x41, 0x35, 0xD2, 0x2F);

// Level masks of the driver's lines.
constexpr DWORD kWiaLogTrace = 0x10000002u;   // function trace
constexpr DWORD kWiaLogInfo = 0x10000008u;    // information
constexpr DWORD kWiaLogDump = 0x10000010u;    // transfer-context dump
constexpr DWORD kWiaLogError = 0x80000008u;   // errors
constexpr DWORD kWiaLogPerf = 0x11000000u;    // performance scopes
constexpr DWORD kWiaLogDetail = 0xF0000000u;  // asked before a dump

// The process-wide driver log, built from CLSID_acqbridge on first use.
Glyxo::CLog2& DriverLog();

// The WIA log formatter: one static instance, reached through g_pWiaLog.
class CZQWiaLog final : public Glyxo::ILogFuncHelper {
public:
    const WCHAR* GetHResultName(HRESULT hr) override;
    const WCHAR* GetName(DWORD value) override;
};

extern Glyxo::ILogFuncHelper* const g_pWiaLog;

// Formats and writes one line at `level` when the log accepts it.
template <class... A>
void WiaLog(DWORD level, const WCHAR* format, const A&... a) {
    DriverLog().LogMessage(level, format, a...);
}

}  // namespace ZQWIA

// FunctionTrace: the trace that brackets a routine of the WIA driver in the driver log. An entry
// line when built, an exit line when destroyed (with the result, when one was set), and one more
// level of indentation for every driver-log line in between, whether or not its own lines are
// written.
//
// Thread-bound (one call); the indentation it moves is the driver log's, process-wide and atomic.
#pragma once

#include <windows.h>

#include "wia/WiaLog.h"

#include <string>

namespace ZQWIA {

class FunctionTrace {
public:
    // `function` is the routine's qualified name; `level` the mask of both lines (performance
    // scopes pass kWiaLogPerf with a text such as "PERF: LampOn").
    explicit FunctionTrace(const WCHAR* function, DWORD level = kWiaLogTrace);
    ~FunctionTrace();
    FunctionTrace(const FunctionTrace&) = delete;
    FunctionTrace& operator=(const FunctionTrace&) = delete;

    // The exit line ends with "hr=0x<hex> (<name>)"; returns `hr`.
    HRESULT Return(HRESULT hr);
    // The exit line ends with "TRUE" or "FALSE"; returns `value`.
    bool Return(bool value);
    HRESULT Result() const { return m_hr; }

    // "hr=0x<hex> (<name>)" of a result.
    static std::u16string ResultText(HRESULT hr);

private:
    HRESULT m_hr = S_OK;
    DWORD m_level;
    std::u16string m_exitText;
    std::u16string m_function;
    DWORD m_startTick;
};

}  // namespace ZQWIA

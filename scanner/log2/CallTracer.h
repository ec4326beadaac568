// CHRESULT2, the scoped call tracer of the scanner object's methods: an entry line when built, an
// exit line with the HRESULT, the driver error code and their names and the elapsed time when
// destroyed, and one more level of indentation for every driver-log line in between.
// Thread-bound (one call); the indentation it changes is process-wide and atomic.
#pragma once

#include <windows.h>

#include "scanner/log2/Log2.h"
#include "scanner/log2/Log2Namespace.h"

QV_LOG2_BEGIN

class CHRESULT2 {
public:
    // `log` may be null: the tracer then writes nothing and leaves the indentation alone.
    // `flags` are level bits added to every trace line (the scanner lock passes 0x4).
    CHRESULT2(CLog2* log, const WCHAR* functionName, DWORD sessionId, ULONG* errorCode, DWORD flags);
    // The same, with `text` in the entry line: "+++Name(text) : ...".
    CHRESULT2(CLog2* log, const WCHAR* functionName, const WCHAR* text, DWORD sessionId, ULONG* errorCode,
              DWORD flags);
    virtual ~CHRESULT2();
    CHRESULT2(const CHRESULT2&) = delete;
    CHRESULT2& operator=(const CHRESULT2&) = delete;

    virtual void TraceEntryWithText(const WCHAR* text);
    virtual void TraceEntry();
    virtual void TraceExit();

    // The traced method stores its result by assigning it.
    CHRESULT2& operator=(HRESULT hr) {
        m_hr = hr;
        return *this;
    }
    operator HRESULT() const { return m_hr; }

private:
    void WriteEntry(const WCHAR* text);

    HRESULT m_hr = S_OK;
    const WCHAR* m_pszFunction;
    DWORD m_dwStartTick;
    DWORD m_dwSessionId;
    ULONG* m_pdwErrorCode;
    DWORD m_dwFlags;
    CLog2* m_pLog;
};

QV_LOG2_END

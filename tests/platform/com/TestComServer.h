// The interfaces of the test COM server: a monitor-like IDispatch-derived interface whose own
// operations occupy slots 7 to 11, and a probe that hands back what the object was told.
#pragma once

#include <windows.h>

// {5A1C2E3F-0B4D-4E6F-8A9B-1C2D3E4F5A01}
DEFINE_GUID(CLSID_TestMonitor, 0x5A1C2E3F, 0x0B4D, 0x4E6F, 0x8A, 0x9B, 0x1C, 0x2D, 0x3E, 0x4F, 0x5A, 0x01);
#define TEST_MONITOR_CLSID_TEXT u"{5A1C2E3F-0B4D-4E6F-8A9B-1C2D3E4F5A01}"
#define TEST_MONITOR_PROGID u"QVTest.Monitor"
// {5A1C2E3F-0B4D-4E6F-8A9B-1C2D3E4F5A02}
DEFINE_GUID(IID_ITestMonitor, 0x5A1C2E3F, 0x0B4D, 0x4E6F, 0x8A, 0x9B, 0x1C, 0x2D, 0x3E, 0x4F, 0x5A, 0x02);
// {5A1C2E3F-0B4D-4E6F-8A9B-1C2D3E4F5A03}
DEFINE_GUID(IID_ITestProbe, 0x5A1C2E3F, 0x0B4D, 0x4E6F, 0x8A, 0x9B, 0x1C, 0x2D, 0x3E, 0x4F, 0x5A, 0x03);

interface ITestMonitor : public IDispatch {
    STDMETHOD(Start)(BSTR parmFile, BSTR parmFileOrUnknown) PURE;  // slot 7
    STDMETHOD(Stop)(BSTR processName) PURE;                         // slot 8
    STDMETHOD(ClassChanged)(BSTR className) PURE;                   // slot 9
    STDMETHOD(Entered)(BSTR functionName) PURE;                     // slot 10
    STDMETHOD(Left)(BSTR functionName) PURE;                        // slot 11

protected:
    ~ITestMonitor() = default;
};

interface ITestProbe : public IUnknown {
    // The calls received, one per line ("Start(a|b)", "Left(f)", ...), as a new BSTR.
    STDMETHOD(Events)(BSTR* events) PURE;
    // The number of live objects of the server.
    STDMETHOD_(ULONG, LiveObjects)() PURE;

protected:
    ~ITestProbe() = default;
};

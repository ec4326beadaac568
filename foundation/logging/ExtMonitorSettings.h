// The optional outside log monitor: a COM object told of starts, class changes, entries and exits.
#pragma once

#include <windows.h>

#include "foundation/logging/SharedMemBlock.h"

#include <atomic>
#include <string>

namespace QVLogging {

// The outside monitor's interface {46C071BD-4AB9-4CED-B72B-9976370F007E}: five operations after
// the seven of IDispatch. Implemented outside this system; its results are not used.
interface IExternalLogMonitor : public IDispatch {
    // Slot 7: the parameter file as configured, and the same text with "<unknown>" for empty.
    STDMETHOD(Start)(BSTR parameterFile, BSTR parameterFileText) PURE;
    // Slot 8: the process file name; the monitor is released afterwards.
    STDMETHOD(Stop)(BSTR processFileName) PURE;
    // Slot 9: the class part of the routine whose entry line was just written.
    STDMETHOD(ClassChanged)(BSTR className) PURE;
    // Slot 10: the short name of the routine whose entry line was just written.
    STDMETHOD(FunctionEntered)(BSTR shortName) PURE;
    // Slot 11: the short name of the routine whose exit line was just written.
    STDMETHOD(FunctionExited)(BSTR shortName) PURE;

protected:
    ~IExternalLogMonitor() = default;
};

DEFINE_GUID(IID_IExternalLogMonitor, 0x46C071BD, 0x4AB9, 0x4CED, 0xB7, 0x2B, 0x99, 0x76, 0x37, 0x0F, 0x00, 0x7E);

// Notification kinds of Notify.
enum ExtMonitorKind { EXTMON_START = 0, EXTMON_STOP = 1, EXTMON_CLASS = 2, EXTMON_ENTER = 3, EXTMON_EXIT = 4 };

// Bits of ExtMonitorFlags: which notifications the monitor gets.
enum ExtMonitorFlags : DWORD { EXTMON_FLAG_CLASS = 0x1, EXTMON_FLAG_ENTER = 0x2, EXTMON_FLAG_EXIT = 0x4 };

// Kept in the shared block "ExtMonitor"; guarded by the block's mutex.
class CExtMonitorSettings : public CSharedMemBlockBase {
public:
    static const DWORD kBlockSize = 128;

    static CSharedMemBlockBase* Create() { return new CExtMonitorSettings(); }
    ~CExtMonitorSettings() override;

    // Acts on ExtMonitorCLSID, ExtMonitorFlags and ExtMonitorParmFile of the process key.
    void ReadMonitorSettings(HKEY processKey, const std::u16string& processFileName);
    // Tells the monitor; E_NOTIMPL without a monitor, without a text, or when the kind's flag is off.
    HRESULT Notify(ExtMonitorKind kind, const WCHAR* text);
    // Releases the monitor (without a stop call) and uninitialises COM when this block initialised it.
    void Shutdown();

    bool HasMonitor() const { return m_monitor != nullptr; }
    // False while no monitor was ever made in this block, read without the mutex: the lines of
    // a process without a monitor skip the block's mutex.
    bool MayHaveMonitor() const { return m_everMade.load(std::memory_order_acquire); }

    IExternalLogMonitor* m_monitor = nullptr;
    bool m_comInitialised = false;
    std::u16string m_clsidText;  // the last ExtMonitorCLSID acted on
    std::u16string m_lastClass;  // the class part last reported
    DWORD m_flags = 0;           // ExtMonitorFlags

private:
    std::atomic<bool> m_everMade{false};
};

}  // namespace QVLogging

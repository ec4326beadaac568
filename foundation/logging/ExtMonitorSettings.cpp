// Creating, replacing and notifying the outside log monitor.
#include "foundation/logging/ExtMonitorSettings.h"

#include "foundation/logging/LogRegistryValues.h"

namespace QVLogging {

namespace {

// A BSTR for the length of one call.
class CBstr {
public:
    explicit CBstr(const WCHAR* text) : m_bstr(SysAllocString(text)) {}
    ~CBstr() { SysFreeString(m_bstr); }
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;
    // Converts implicitly, so a CBstr passes straight to the monitor's BSTR parameters; the string
    // is freed when the case block ends.
    operator BSTR() const { return m_bstr; }

private:
    BSTR m_bstr;
};

// Callers pass a non-null text; an empty one is shown as "<unknown>".
const WCHAR* OrUnknown(const WCHAR* text) { return *text ? text : u"<unknown>"; }

}  // namespace

CExtMonitorSettings::~CExtMonitorSettings() { Shutdown(); }

void CExtMonitorSettings::Shutdown() {
    if (m_monitor) {
        m_monitor->Release();
        m_monitor = nullptr;
    }
    if (m_comInitialised) {
        CoUninitialize();
        m_comInitialised = false;
    }
}

void CExtMonitorSettings::ReadMonitorSettings(HKEY processKey, const std::u16string& processFileName) {
    std::u16string clsidText;
    // A missing or empty ExtMonitorCLSID leaves any current monitor as it is.
    if (!ReadStringValue(processKey, u"ExtMonitorCLSID", clsidText) || clsidText.empty()) return;
    // The flags are read before the unchanged-CLSID check, so a flag change takes effect on the
    // next poll without making a new monitor.
    ReadDwordValue(processKey, u"ExtMonitorFlags", m_flags);
    if (clsidText == m_clsidText) return;
    // A text that does not parse is kept all the same, so it is not tried again until it changes.
    m_clsidText = clsidText;
    CLSID clsid;
    if (FAILED(CLSIDFromString(clsidText.c_str(), &clsid))) return;
    // COM is initialised once per block; if this fails, creation below is still tried.
    if (!m_comInitialised && SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) m_comInitialised = true;
    if (m_monitor) {
        // The old monitor is told to stop, with the process file name, before a new CLSID replaces
        // it.
        Notify(EXTMON_STOP, processFileName.c_str());
        m_monitor->Release();
        m_monitor = nullptr;
    }
    void* monitor = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IExternalLogMonitor, &monitor)) || !monitor) return;
    m_monitor = static_cast<IExternalLogMonitor*>(monitor);
    // Set once and never cleared, even by Shutdown, so MayHaveMonitor stays true for the rest of
    // the block's life.
    m_everMade.store(true, std::memory_order_release);
    std::u16string parameterFile;
    ReadStringValue(processKey, u"ExtMonitorParmFile", parameterFile);
    Notify(EXTMON_START, parameterFile.c_str());
}

HRESULT CExtMonitorSettings::Notify(ExtMonitorKind kind, const WCHAR* text) {
    // The null-text check also keeps OrUnknown from reading through null.
    if (!m_monitor || !text) return E_NOTIMPL;
    switch (kind) {
        case EXTMON_START: {
            CBstr raw(text);
            CBstr shown(OrUnknown(text));
            m_monitor->Start(raw, shown);
            return S_OK;
        }
        case EXTMON_STOP: {
            CBstr name(OrUnknown(text));
            m_monitor->Stop(name);
            return S_OK;
        }
        case EXTMON_CLASS: {
            // The class is recorded even when its flag is off, and a repeated class returns S_OK
            // whatever the flags; only a change reaches the monitor.
            if (m_lastClass == text) return S_OK;
            m_lastClass = text;
            if (!(m_flags & EXTMON_FLAG_CLASS)) return E_NOTIMPL;
            CBstr name(OrUnknown(text));
            m_monitor->ClassChanged(name);
            return S_OK;
        }
        case EXTMON_ENTER: {
            if (!(m_flags & EXTMON_FLAG_ENTER)) return E_NOTIMPL;
            CBstr name(OrUnknown(text));
            m_monitor->FunctionEntered(name);
            return S_OK;
        }
        case EXTMON_EXIT: {
            if (!(m_flags & EXTMON_FLAG_EXIT)) return E_NOTIMPL;
            CBstr name(OrUnknown(text));
            m_monitor->FunctionExited(name);
            return S_OK;
        }
    }
    return E_NOTIMPL;
}

}  // namespace QVLogging

// A test log monitor served from a shared library through DllGetClassObject.
#include "tests/foundation/logging/TestMonitor.h"

#include <windows.h>

#include "foundation/logging/ExtMonitorSettings.h"

#include <atomic>
#include <mutex>

namespace {

// g_lock guards g_events for all monitor instances and threads. TakeMonitorEvents swaps the list
// out under the same lock.
std::mutex g_lock;
std::vector<std::string> g_events;

void Record(const std::string& event) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_events.push_back(event);
}

// A null BSTR gives an empty string, and characters outside ASCII become '?'.
std::string Text(BSTR text) {
    std::string out;
    for (const WCHAR* p = text; p && *p; ++p) out.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
    return out;
}

class CTestMonitor : public QVLogging::IExternalLogMonitor {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        // All three interfaces are answered with the same pointer. The IDispatch methods below
        // report no type information and are not implemented.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == QVLogging::IID_IExternalLogMonitor) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_count; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG count = --m_count;
        // The event is recorded before the delete, so tests can see when the last reference went.
        if (count == 0) {
            Record("Released");
            delete this;
        }
        return count;
    }
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Start(BSTR parameterFile, BSTR parameterFileText) override {
        Record("Start(" + Text(parameterFile) + "|" + Text(parameterFileText) + ")");
        // "deletekey:<key>" deletes that key of the current user while the settings are read.
        const std::u16string command = parameterFile ? std::u16string(parameterFile) : std::u16string();
        const std::u16string verb = u"deletekey:";
        // The event carries the Win32 result of the delete as a number.
        if (command.rfind(verb, 0) == 0)
            Record("Deleted(" + std::to_string(RegDeleteKeyW(HKEY_CURRENT_USER, command.c_str() + verb.size())) + ")");
        return S_OK;
    }
    STDMETHODIMP Stop(BSTR processFileName) override {
        Record("Stop(" + Text(processFileName) + ")");
        return S_OK;
    }
    STDMETHODIMP ClassChanged(BSTR className) override {
        Record("Class(" + Text(className) + ")");
        return S_OK;
    }
    STDMETHODIMP FunctionEntered(BSTR shortName) override {
        Record("Enter(" + Text(shortName) + ")");
        return S_OK;
    }
    STDMETHODIMP FunctionExited(BSTR shortName) override {
        Record("Exit(" + Text(shortName) + ")");
        return S_OK;
    }

private:
    // The private destructor makes Release the only way to delete.
    virtual ~CTestMonitor() = default;
    std::atomic<ULONG> m_count{0};
};

class CFactory : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a static object, so its counts are constants and QueryInterface adds no
    // reference.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        CTestMonitor* monitor = new CTestMonitor();
        // The count goes to 1 before QueryInterface. Release then leaves 1 for the caller on
        // success, or reaches 0 and deletes the monitor when the interface is refused.
        monitor->AddRef();
        HRESULT hr = monitor->QueryInterface(riid, object);
        monitor->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

CFactory g_factory;

bool IsServedClass(REFCLSID clsid) {
    // The u"" prefix joins each macro into a UTF-16 literal. A string that fails to parse is just
    // skipped.
    for (const WCHAR* text : {u"" QVTEST_MONITOR_CLSID_1, u"" QVTEST_MONITOR_CLSID_2}) {
        CLSID served;
        if (SUCCEEDED(CLSIDFromString(text, &served)) && served == clsid) return true;
    }
    return false;
}

}  // namespace

namespace qvtest {

std::vector<std::string> TakeMonitorEvents() {
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<std::string> events;
    events.swap(g_events);
    return events;
}

}  // namespace qvtest

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    *object = nullptr;
    if (!IsServedClass(clsid)) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, object);
}

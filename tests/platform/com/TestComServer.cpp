// A test in-process COM server: one monitor class, its class factory and the server exports.
#include "tests/platform/com/TestComServer.h"
#include "tests/support/TestComParts.h"
#include "win/module.h"

#include <atomic>
#include <string>

namespace {

// Counts live Monitor objects and is handed to each Monitor's base by reference. DllCanUnloadNow
// and LiveObjects both read it.
std::atomic<ULONG> g_objects{0};
// Counts DllCanUnloadNow calls; TestCanUnloadNowCalls reports the total.
std::atomic<ULONG> g_canUnloadCalls{0};

// A null BSTR shows as "<null>", so a missing argument is told apart from an empty one. The length
// comes from SysStringLen, so embedded nulls are kept.
std::u16string Text(BSTR text) {
    return text ? std::u16string(text, SysStringLen(text)) : std::u16string(u"<null>");
}

class Monitor final : public qvtest::CTestComObjectT<ITestMonitor, ITestProbe> {
public:
    Monitor() : CTestComObjectT(IID_ITestMonitor, IID_ITestProbe, g_objects) {}

    // Each call appends one line to the log, with the two arguments separated by "|".
    STDMETHODIMP Start(BSTR parmFile, BSTR parmFileOrUnknown) override {
        return Record(u"Start(" + Text(parmFile) + u"|" + Text(parmFileOrUnknown) + u")");
    }
    STDMETHODIMP Stop(BSTR processName) override { return Record(u"Stop(" + Text(processName) + u")"); }
    STDMETHODIMP ClassChanged(BSTR className) override { return Record(u"Class(" + Text(className) + u")"); }
    STDMETHODIMP Entered(BSTR functionName) override { return Record(u"Enter(" + Text(functionName) + u")"); }
    STDMETHODIMP Left(BSTR functionName) override { return Record(u"Exit(" + Text(functionName) + u")"); }

    // Returns a fresh BSTR copy of the log for the caller to free. A null out pointer gives
    // E_POINTER, and a failed allocation gives E_OUTOFMEMORY.
    STDMETHODIMP Events(BSTR* events) override {
        if (!events) return E_POINTER;
        *events = SysAllocStringLen(m_events.data(), static_cast<UINT>(m_events.size()));
        return *events ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP_(ULONG) LiveObjects() override { return g_objects.load(); }

private:
    // The private destructor keeps callers from creating a Monitor on the stack or deleting one
    // directly.
    ~Monitor() override = default;
    HRESULT Record(const std::u16string& line) {
        m_events += line + u"\n";
        return S_OK;
    }

    std::u16string m_events;
};

// The single factory for the server; DllGetClassObject hands it out only for CLSID_TestMonitor.
qvtest::CTestClassFactoryT<Monitor> g_factory;

// Creates the key under HKEY_CLASSES_ROOT if needed and writes a REG_SZ, where an empty name
// writes the default value. The byte count includes the terminating null: "Apartment" is 9
// characters, so 20 bytes. Returns the Win32 error code, 0 on success, so callers can chain writes
// with ||.
LONG SetDefault(const std::u16string& path, const std::u16string& name, const std::u16string& text) {
    HKEY key = nullptr;
    LONG error = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (error) return error;
    error = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    return error;
}

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    return qvtest::GetClassObjectOf(g_factory, CLSID_TestMonitor, clsid, riid, object);
}

STDAPI DllCanUnloadNow() {
    ++g_canUnloadCalls;
    // Answers S_OK only while no Monitor object is alive.
    return g_objects.load() == 0 ? S_OK : S_FALSE;
}

// How often DllCanUnloadNow was asked (read by the tests through GetProcAddress).
extern "C" ULONG TestCanUnloadNowCalls() { return g_canUnloadCalls.load(); }

// Registers the class with this library's own path, and its ProgID.
STDAPI DllRegisterServer() {
    HMODULE self = nullptr;
    WCHAR path[MAX_PATH];
    // FROM_ADDRESS finds the library that contains DllRegisterServer. UNCHANGED_REFCOUNT means the
    // handle needs no FreeLibrary.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&DllRegisterServer), &self) ||
        GetModuleFileNameW(self, path, MAX_PATH) == 0)
        return E_UNEXPECTED;
    std::u16string clsid = u"CLSID\\" TEST_MONITOR_CLSID_TEXT;
    // The chain stops at the first failed write and keeps the writes made before it.
    if (SetDefault(clsid + u"\\InprocServer32", u"", path) || SetDefault(clsid + u"\\InprocServer32", u"ThreadingModel", u"Apartment") ||
        SetDefault(TEST_MONITOR_PROGID u"\\CLSID", u"", TEST_MONITOR_CLSID_TEXT))
        return E_FAIL;
    return S_OK;
}

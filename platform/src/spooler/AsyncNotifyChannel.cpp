// The asynchronous print notification channel: a monitor's asynchronous UI request carried to the
// user-session host (AsyncUiHost), which calls the entry the request names in the monitor's library.
#include <windows.h>

#include "win/prnasnot.h"

#include "../system/CommandLine.h"
#include "platform/asyncui.h"
#include "platform/text.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace {

// The host is started from this absolute path, and the same path is passed again as the first
// argument, so the command line the host parses begins with its own name.
const char16_t kHostProgram[] = u"C:\\Windows\\System32\\AsyncUiHost.exe";
// The request's bare library name is joined to this prefix. IsRegisteredMonitorLibrary has already
// refused separators and drive colons, so the resulting path stays directly inside this folder.
const char16_t kSystemFolder[] = u"C:\\Windows\\System32\\";

// Whether `dll` is a bare file name and the library of a monitor the spooler has registered.
bool IsRegisteredMonitorLibrary(const std::u16string& dll) {
    // Separators, drive colons and the dot names are refused before any lookup. For example,
    // "..\\x.dll" or "C:x.dll" fails here, so only a plain file name can go on to match a
    // registered monitor.
    if (dll.find_first_of(u"\\/:") != std::u16string::npos || dll == u"." || dll == u"..") return false;
    DWORD needed = 0, count = 0;
    // The first call has no buffer and only asks how many bytes the level-2 records need. A zero
    // size means nothing can match.
    EnumMonitorsW(nullptr, 2, nullptr, 0, &needed, &count);
    if (needed == 0) return false;
    std::vector<BYTE> buffer(needed);
    // If this sized call fails, for instance because more space is needed than was asked for a
    // moment ago, the name is treated as not registered.
    if (!EnumMonitorsW(nullptr, 2, buffer.data(), needed, &needed, &count)) return false;
    auto* monitors = reinterpret_cast<MONITOR_INFO_2W*>(buffer.data());
    // The names are compared without regard to case, so "MyMon.DLL" matches a registered
    // "mymon.dll".
    for (DWORD i = 0; i < count; ++i)
        if (monitors[i].pDLLName && plat::EqualsNoCase(monitors[i].pDLLName, dll)) return true;
    return false;
}

// Starts the host with the library, the entry and the text, quoted so that they split back
// unchanged; it runs on its own (its handles are closed at once).
HRESULT StartHost(const plat::spooler::AsyncUiRequest& request) {
    std::u16string line = plat::system::JoinArguments(
        {kHostProgram, std::u16string(kSystemFolder) + request.dll, request.entryPoint, request.text});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // No handles are inherited and default creation flags are used. On failure the Win32 error is
    // returned converted to an HRESULT.
    if (!CreateProcessW(kHostProgram, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return HRESULT_FROM_WIN32(GetLastError());
    // Closing both handles does not stop the host. The channel never waits for the host or reads
    // its exit code.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return S_OK;
}

// This channel is one-way and does its work only in SendNotification. It holds no printer handle
// or callback, so CloseChannel has nothing to release.
class Channel final : public IPrintAsyncNotifyChannel {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPrintAsyncNotifyChannel) {
            *object = static_cast<IPrintAsyncNotifyChannel*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at 1, which is the creator's reference. It is atomic so AddRef and Release
    // from different threads keep it consistent.
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_references; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }

    STDMETHODIMP SendNotification(IPrintAsyncNotifyDataObject* data) override {
        if (!data) return E_INVALIDARG;
        BYTE* bytes = nullptr;
        ULONG size = 0;
        PrintAsyncNotificationType* type = nullptr;
        HRESULT hr = data->AcquireData(&bytes, &size, &type);
        if (FAILED(hr)) return hr;
        // The notification type is compared byte for byte with the async UI GUID. Any other type,
        // or a null one, is refused after the data has been released.
        bool asyncUi = type && std::memcmp(type, &plat::spooler::kAsyncUiNotificationType, sizeof(GUID)) == 0;
        plat::spooler::AsyncUiRequest request;
        // The request is parsed before ReleaseData is called, while the acquired bytes are still
        // valid. Other notification types are not parsed at all.
        DWORD read = asyncUi ? plat::spooler::ParseAsyncUiRequest(bytes, size, request) : ERROR_SUCCESS;
        data->ReleaseData();
        if (!asyncUi) return E_INVALIDARG;
        if (read != ERROR_SUCCESS) return HRESULT_FROM_WIN32(read);
        // Only a registered monitor's library may be handed to the host. An unknown name gives
        // ERROR_MOD_NOT_FOUND and no process is started.
        if (!IsRegisteredMonitorLibrary(request.dll)) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
        return StartHost(request);
    }

    STDMETHODIMP CloseChannel(IPrintAsyncNotifyDataObject*) override { return S_OK; }

private:
    ~Channel() = default;
    std::atomic<ULONG> m_references{1};
};

}  // namespace

// The printer is opened only to prove the name exists, then closed straight away. The returned
// channel carries the one reference the caller must Release.
HRESULT CreatePrintAsyncNotifyChannel(LPCWSTR pszName, PrintAsyncNotificationType* pNotificationType,
                                      PrintAsyncNotifyUserFilter, PrintAsyncNotifyConversationStyle eConversationStyle,
                                      IPrintAsyncNotifyCallback* pCallback,
                                      IPrintAsyncNotifyChannel** ppIAsynchNotification) {
    if (!ppIAsynchNotification) return E_POINTER;
    *ppIAsynchNotification = nullptr;
    if (!pszName || !*pszName || !pNotificationType) return E_INVALIDARG;
    // A callback or any conversation style other than uni-directional is not supported.
    if (pCallback || eConversationStyle != kUniDirectional) return E_NOTIMPL;
    HANDLE printer = nullptr;
    // The name is copied into a std::u16string so that OpenPrinterW receives a writable buffer.
    std::u16string name(pszName);
    if (!OpenPrinterW(name.data(), &printer, nullptr)) return HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME);
    ClosePrinter(printer);
    *ppIAsynchNotification = new Channel;
    return S_OK;
}

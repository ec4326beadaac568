// The COM facade: instances, apartments, streams, and two helpers for interfaces.
#pragma once

#include <windows.h>

namespace QVWinApi {

// One virtual method per wrapped Windows function, in the order of the original slots.
// Implementations keep no state of their own: thread-safe, callable from any thread.
class IComApi {
public:
    virtual HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) = 0;
    virtual HRESULT CoCreateGuid(GUID* pguid) = 0;
    virtual HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) = 0;
    virtual void CoUninitialize() = 0;
    virtual HRESULT OleInitialize(LPVOID pvReserved) = 0;
    virtual void OleUninitialize() = 0;
    virtual HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) = 0;
    // E_INVALIDARG for null, else the interface's own Release result.
    virtual HRESULT ReleaseInterface(IUnknown* pInterface) = 0;
    // Copies the interface into the VARIANT as VT_UNKNOWN; when the copy fails the destination
    // becomes VT_ERROR with the failure and CComFailure is thrown (the caller catches it).
    virtual HRESULT InterfaceToVariant(IUnknown* pInterface, VARIANT* pDestination) = 0;

protected:
    ~IComApi() = default;
};

// Forwards every method to the Windows function of the same name.
class CComApi : public IComApi {
public:
    HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) override;
    HRESULT CoCreateGuid(GUID* pguid) override;
    HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) override;
    void CoUninitialize() override;
    HRESULT OleInitialize(LPVOID pvReserved) override;
    void OleUninitialize() override;
    HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) override;
    HRESULT ReleaseInterface(IUnknown* pInterface) override;
    HRESULT InterfaceToVariant(IUnknown* pInterface, VARIANT* pDestination) override;
};

// The process-wide instance, valid from library load to unload (a test may point it at a fake).
extern IComApi* g_pComApi;

// Raised by IComApi::InterfaceToVariant when the copy into the destination fails; carries the
// failing HRESULT.
class CComFailure {
public:
    explicit CComFailure(HRESULT hr) : m_hr(hr) {}
    HRESULT Error() const { return m_hr; }

private:
    HRESULT m_hr;
};

}  // namespace QVWinApi

// The COM objects the WIA host hands a minidriver: the STI device control (port name), the STI
// device (the device lock) and the transfer callback (a memory stream per page, progress
// messages). Each is reference counted and lives as long as someone holds it.
//
// Thread-safe: counts are atomic; the device lock is a kernel semaphore; the transfer callback
// keeps its record under a lock.
#pragma once

#include <windows.h>

#include "tools/wiahost/WiaHost.h"

#include <atomic>
#include <mutex>

namespace QVTools {

// Reference counting and QueryInterface for a host object offering `Interfaces`.
template <class Self, class... Interfaces>
class CHostObjectT : public Interfaces... {
public:
    ULONG STDMETHODCALLTYPE AddRefImpl() { return ++m_refs; }
    ULONG STDMETHODCALLTYPE ReleaseImpl() {
        ULONG refs = --m_refs;
        if (refs == 0) delete this;
        return refs;
    }

protected:
    virtual ~CHostObjectT() = default;

private:
    std::atomic<ULONG> m_refs{1};
};

#define QV_HOST_UNKNOWN                                                                  \
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }                     \
    STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }                   \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;

// IStiDeviceControl: the device's port name; the device link itself is not the host's to give.
class CHostStiDeviceControl final : public CHostObjectT<CHostStiDeviceControl, IStiDeviceControl> {
public:
    explicit CHostStiDeviceControl(std::u16string portName) : m_portName(std::move(portName)) {}
    QV_HOST_UNKNOWN
    STDMETHODIMP Initialize(DWORD, DWORD, LPCWSTR, DWORD) override { return S_OK; }
    STDMETHODIMP RawReadData(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
    STDMETHODIMP RawWriteData(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
    STDMETHODIMP RawReadCommand(LPVOID, LPDWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
    STDMETHODIMP RawWriteCommand(LPVOID, DWORD, LPOVERLAPPED) override { return E_NOTIMPL; }
    STDMETHODIMP RawDeviceControl(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetLastError(LPDWORD lpdwLastError) override;
    STDMETHODIMP GetMyDevicePortName(LPWSTR lpszDevicePath, DWORD cwDevicePathSize) override;
    STDMETHODIMP GetMyDeviceHandle(LPHANDLE lph) override;
    STDMETHODIMP GetMyDeviceOpenMode(LPDWORD pdwOpenMode) override;
    STDMETHODIMP WriteToErrorLog(DWORD, LPCWSTR, DWORD) override { return S_OK; }

private:
    const std::u16string m_portName;
};

// IStiDevice: LockDevice and UnLockDevice over a semaphore of one; the rest goes to the driver's
// IStiUSD, as the STI service forwards it (subscriptions: E_NOTIMPL).
class CHostStiDevice final : public CHostObjectT<CHostStiDevice, IStiDevice> {
public:
    // `driver` is held with a reference. Null semaphore: every LockDevice fails.
    explicit CHostStiDevice(IStiUSD* driver);
    QV_HOST_UNKNOWN
    STDMETHODIMP Initialize(HINSTANCE, LPCWSTR, DWORD, DWORD) override { return S_OK; }
    STDMETHODIMP GetCapabilities(PSTI_DEV_CAPS pDevCaps) override;
    STDMETHODIMP GetStatus(PSTI_DEVICE_STATUS pDevStatus) override { return m_driver->GetStatus(pDevStatus); }
    STDMETHODIMP DeviceReset() override { return m_driver->DeviceReset(); }
    STDMETHODIMP Diagnostic(LPSTI_DIAG pBuffer) override { return m_driver->Diagnostic(pBuffer); }
    STDMETHODIMP Escape(STI_RAW_CONTROL_CODE code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                        LPDWORD actual) override {
        return m_driver->Escape(code, in, inSize, out, outSize, actual);
    }
    STDMETHODIMP GetLastError(LPDWORD pdwLastDeviceError) override { return m_driver->GetLastError(pdwLastDeviceError); }
    // Waits up to `dwTimeOut` ms: STIERR_DEVICE_LOCKED when the lock is not had in time.
    STDMETHODIMP LockDevice(DWORD dwTimeOut) override;
    // HRESULT_FROM_WIN32(ERROR_NOT_LOCKED) when the device is not locked.
    STDMETHODIMP UnLockDevice() override;
    STDMETHODIMP RawReadData(LPVOID b, LPDWORD n, LPOVERLAPPED o) override { return m_driver->RawReadData(b, n, o); }
    STDMETHODIMP RawWriteData(LPVOID b, DWORD n, LPOVERLAPPED o) override { return m_driver->RawWriteData(b, n, o); }
    STDMETHODIMP RawReadCommand(LPVOID b, LPDWORD n, LPOVERLAPPED o) override {
        return m_driver->RawReadCommand(b, n, o);
    }
    STDMETHODIMP RawWriteCommand(LPVOID b, DWORD n, LPOVERLAPPED o) override {
        return m_driver->RawWriteCommand(b, n, o);
    }
    STDMETHODIMP Subscribe(LPSTISUBSCRIBE) override { return E_NOTIMPL; }
    STDMETHODIMP GetLastNotificationData(LPSTINOTIFY) override { return E_NOTIMPL; }
    STDMETHODIMP UnSubscribe() override { return E_NOTIMPL; }
    STDMETHODIMP GetLastErrorInfo(STI_ERROR_INFO* info) override { return m_driver->GetLastErrorInfo(info); }

private:
    ~CHostStiDevice() override;
    IStiUSD* m_driver;
    HANDLE m_lock;
};

// The application's side of one acquisition: answers GetNextStream as scripted with a new memory
// stream per page (or the script's own stream), records every SendMessage and cancels at the
// scripted one.
class CHostTransferCallback final
    : public CHostObjectT<CHostTransferCallback, IWiaMiniDrvCallBack, IWiaMiniDrvTransferCallback> {
public:
    explicit CHostTransferCallback(const WiaTransferScript& script) : m_script(script) {}
    QV_HOST_UNKNOWN
    STDMETHODIMP MiniDrvCallback(LONG, LONG, LONG, LONG, LONG, PMINIDRV_TRANSFER_CONTEXT, LONG) override {
        return S_OK;
    }
    STDMETHODIMP GetNextStream(LONG lFlags, BSTR bstrItemName, BSTR bstrFullItemName, IStream** ppIStream) override;
    STDMETHODIMP SendMessage(LONG lFlags, WiaTransferParams* pWiaTransferParams) override;

    // The pages' bytes, answers and messages so far (streams are read when this is called).
    void TakeRecord(WiaTransferResult& result);

private:
    ~CHostTransferCallback() override;

    struct Page {
        std::u16string itemName;
        std::u16string fullItemName;
        IStream* stream = nullptr;  // one reference
    };

    const WiaTransferScript m_script;  // a copy: the minidriver may keep the callback
    std::mutex m_lock;
    std::vector<Page> m_pages;
    std::vector<HRESULT> m_answers;
    std::vector<WiaTransferParams> m_messages;
};

}  // namespace QVTools

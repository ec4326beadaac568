// The WIA host's COM objects: STI device control, STI device with its lock, transfer callback.
#include "tools/wiahost/HostObjects.h"

#include <cstring>

namespace QVTools {

namespace {

// Answers only IUnknown and the one given interface, and adds the reference that COM requires
// before returning the pointer.
template <class Interface>
HRESULT Answer(Interface* self, REFIID riid, const IID& iid, void** ppv) {
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, iid)) return E_NOINTERFACE;
    self->AddRef();
    *ppv = self;
    return S_OK;
}

// The bytes of a memory stream, from its start.
std::vector<BYTE> StreamBytes(IStream* stream) {
    std::vector<BYTE> bytes;
    STATSTG stat{};
    // The driver leaves the stream's position at the end of what it wrote, so the code seeks back
    // to the start before the single Read; the size comes from Stat.
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return bytes;
    LARGE_INTEGER start{};
    if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) return bytes;
    bytes.resize(static_cast<size_t>(stat.cbSize.QuadPart));
    ULONG read = 0;
    if (!bytes.empty() && FAILED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read))) read = 0;
    bytes.resize(read);
    return bytes;
}

}  // namespace

// ---- STI device control ----

STDMETHODIMP CHostStiDeviceControl::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return Answer<IStiDeviceControl>(this, riid, IID_IStiDeviceControl, ppv);
}

STDMETHODIMP CHostStiDeviceControl::GetLastError(LPDWORD lpdwLastError) {
    if (!lpdwLastError) return E_INVALIDARG;
    *lpdwLastError = 0;
    return S_OK;
}

STDMETHODIMP CHostStiDeviceControl::GetMyDevicePortName(LPWSTR lpszDevicePath, DWORD cwDevicePathSize) {
    if (!lpszDevicePath || cwDevicePathSize == 0) return E_INVALIDARG;
    // The size given counts characters including the terminator; for example, "COM1" needs 5.
    if (m_portName.size() + 1 > cwDevicePathSize) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(lpszDevicePath, m_portName.c_str(), (m_portName.size() + 1) * sizeof(WCHAR));
    return S_OK;
}

STDMETHODIMP CHostStiDeviceControl::GetMyDeviceHandle(LPHANDLE lph) {
    // The output is set to INVALID_HANDLE_VALUE, so a caller that ignores the failure does not use
    // an uninitialised handle.
    if (lph) *lph = INVALID_HANDLE_VALUE;
    return E_NOTIMPL;
}

STDMETHODIMP CHostStiDeviceControl::GetMyDeviceOpenMode(LPDWORD pdwOpenMode) {
    if (!pdwOpenMode) return E_INVALIDARG;
    *pdwOpenMode = STI_DEVICE_CREATE_BOTH;
    return S_OK;
}

// ---- STI device ----

CHostStiDevice::CHostStiDevice(IStiUSD* driver) : m_driver(driver), m_lock(CreateSemaphoreW(nullptr, 1, 1, nullptr)) {
    m_driver->AddRef();
}

CHostStiDevice::~CHostStiDevice() {
    if (m_lock) CloseHandle(m_lock);
    m_driver->Release();
}

STDMETHODIMP CHostStiDevice::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return Answer<IStiDevice>(this, riid, IID_IStiDevice, ppv);
}

STDMETHODIMP CHostStiDevice::GetCapabilities(PSTI_DEV_CAPS pDevCaps) {
    if (!pDevCaps) return E_INVALIDARG;
    STI_USD_CAPS caps{};
    HRESULT hr = m_driver->GetCapabilities(&caps);
    pDevCaps->dwGeneric = SUCCEEDED(hr) ? caps.dwGenericCaps : 0;
    return hr;
}

STDMETHODIMP CHostStiDevice::LockDevice(DWORD dwTimeOut) {
    if (!m_lock) return E_OUTOFMEMORY;
    DWORD wait = WaitForSingleObject(m_lock, dwTimeOut);
    if (wait == WAIT_OBJECT_0) return S_OK;
    // Any wait result other than success or timeout is reported with the thread's last error.
    return wait == WAIT_TIMEOUT ? STIERR_DEVICE_LOCKED : HRESULT_FROM_WIN32(::GetLastError());
}

STDMETHODIMP CHostStiDevice::UnLockDevice() {
    // Releasing while the count is already 1 exceeds the maximum, so ReleaseSemaphore fails; that
    // is how an unlock without a lock is detected.
    if (!m_lock || !ReleaseSemaphore(m_lock, 1, nullptr)) return HRESULT_FROM_WIN32(ERROR_NOT_LOCKED);
    return S_OK;
}

// ---- transfer callback ----

CHostTransferCallback::~CHostTransferCallback() {
    // Drops the one reference that each recorded page holds.
    for (Page& page : m_pages)
        if (page.stream) page.stream->Release();
}

STDMETHODIMP CHostTransferCallback::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown is answered through IWiaMiniDrvCallBack so that the same pointer is always returned
    // for it, whichever base is asked.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IWiaMiniDrvCallBack))
        *ppv = static_cast<IWiaMiniDrvCallBack*>(this);
    else if (IsEqualGUID(riid, IID_IWiaMiniDrvTransferCallback))
        *ppv = static_cast<IWiaMiniDrvTransferCallback*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP CHostTransferCallback::GetNextStream(LONG, BSTR bstrItemName, BSTR bstrFullItemName,
                                                  IStream** ppIStream) {
    if (!ppIStream) return E_INVALIDARG;
    *ppIStream = nullptr;
    // The hook runs before the lock is taken, so it can block or call TakeRecord without
    // deadlocking on the non-recursive mutex.
    if (m_script.onNextStream) m_script.onNextStream();
    std::lock_guard<std::mutex> guard(m_lock);
    // The call's index is the number of earlier answers; past the end of the script the answer is
    // Stream, so with {Stream, Skip} the third call streams again.
    size_t call = m_answers.size();
    WiaStreamAnswer answer = call < m_script.streams.size() ? m_script.streams[call] : WiaStreamAnswer::Stream;
    HRESULT hr = S_OK;
    if (answer == WiaStreamAnswer::Skip) {
        hr = WIA_STATUS_SKIP_ITEM;
    } else if (answer == WiaStreamAnswer::Cancel) {
        hr = S_FALSE;
    } else {
        IStream* stream = nullptr;
        // A scripted opener receives the zero-based index of the page it is to open.
        hr = m_script.openStream ? m_script.openStream(m_pages.size(), &stream)
                                 : CreateStreamOnHGlobal(nullptr, TRUE, &stream);
        if (SUCCEEDED(hr) && !stream) hr = E_POINTER;
        if (SUCCEEDED(hr)) {
            Page page;
            page.itemName = bstrItemName ? std::u16string(bstrItemName, SysStringLen(bstrItemName)) : u"";
            page.fullItemName = bstrFullItemName ? std::u16string(bstrFullItemName, SysStringLen(bstrFullItemName)) : u"";
            page.stream = stream;
            m_pages.push_back(std::move(page));
            // One reference stays with the recorded page and the added one goes to the minidriver.
            stream->AddRef();
            *ppIStream = stream;
        }
    }
    // Every answer is recorded, including skips, cancels and failures.
    m_answers.push_back(hr);
    return hr;
}

STDMETHODIMP CHostTransferCallback::SendMessage(LONG, WiaTransferParams* pWiaTransferParams) {
    if (!pWiaTransferParams) return E_INVALIDARG;
    if (m_script.onMessage) m_script.onMessage(*pWiaTransferParams);
    std::lock_guard<std::mutex> guard(m_lock);
    LONG index = static_cast<LONG>(m_messages.size());
    m_messages.push_back(*pWiaTransferParams);
    // cancelAtMessage is compared with the zero-based index of this message, so 0 cancels at the
    // first one.
    return index == m_script.cancelAtMessage ? S_FALSE : S_OK;
}

void CHostTransferCallback::TakeRecord(WiaTransferResult& result) {
    std::lock_guard<std::mutex> guard(m_lock);
    result.pages.clear();
    for (const Page& page : m_pages)
        result.pages.push_back({page.itemName, page.fullItemName,
                                m_script.openStream ? std::vector<BYTE>() : StreamBytes(page.stream)});
    result.streamAnswers = m_answers;
    result.messages = m_messages;
}

}  // namespace QVTools

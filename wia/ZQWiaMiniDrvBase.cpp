// CZQWiaMiniDrvBase: the session and client count, the device lock, the not-implemented entry
// points, and the minidriver's end.
#include "wia/ZQWiaMiniDrvBase.h"

#include "wia/FunctionTrace.h"
#include "wia/WiaLog.h"
#include "wia/sti/ZQStiUSD.h"

#include <new>

namespace ZQWIA {

namespace {

// This is how long drvLockWiaDevice lets IStiDevice::LockDevice wait for the device, in
// milliseconds.
constexpr DWORD kStiLockTimeoutMs = 1000;

}  // namespace

// The acquisition-done event is auto-reset and starts unsignaled. If CreateEventW fails, the
// handle stays null and the destructor skips closing it.
CZQWiaMiniDrvBase::CZQWiaMiniDrvBase() {
    InitializeCriticalSection(&m_devControlLock);
    m_hAcquisitionDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

// The session is closed first because closing it takes m_devControlLock and deletes the device
// control; the critical section is deleted only afterwards.
CZQWiaMiniDrvBase::~CZQWiaMiniDrvBase() {
    FunctionTrace trace(u"CZQWiaMiniDrvBase::~CZQWiaMiniDrvBase");
    CloseWiaSession();
    if (m_hAcquisitionDone) CloseHandle(m_hAcquisitionDone);
    m_hAcquisitionDone = nullptr;
    m_DeviceID.clear();
    m_RootFullItemName.clear();
    m_Capabilities.Clear();
    m_ToneTable.clear();
    m_FlatbedInfo.Clear();
    m_FeederInfo.Clear();
    DeleteCriticalSection(&m_devControlLock);
}

// The pointer swap happens under the same lock that CancelScan holds while calling ScanCancel, so
// a cancel sees either the old control or the new one. The old control is deleted outside the
// lock.
void CZQWiaMiniDrvBase::SetDevControl(IWiaDevControl* control) {
    IWiaDevControl* old = nullptr;
    EnterCriticalSection(&m_devControlLock);
    old = m_pDevControl.exchange(control);
    LeaveCriticalSection(&m_devControlLock);
    // No cancel holds the old one any more.
    delete old;
}

// The first call keeps the STI device, device ID and root name, and later calls keep those first
// values. Every call runs OpenDevice, CreateItemTree and BuildCapabilities, each of which reuses
// what already exists. A failure returns with a null root and no client counted.
STDMETHODIMP CZQWiaMiniDrvBase::drvInitializeWia(BYTE* pWiasContext, LONG, BSTR bstrDeviceID,
                                                 BSTR bstrRootFullItemName, IUnknown* pStiDevice, IUnknown*,
                                                 IWiaDrvItem** ppIDrvItemRoot, IUnknown** ppIUnknownInner,
                                                 LONG* plDevErrVal) {
    static const WCHAR* const kName = u"CZQWiaMiniDrvBase::drvInitializeWia";
    DriverLog().ReadSettings();
    FunctionTrace trace(kName);
    if (!pWiasContext || !plDevErrVal || !ppIDrvItemRoot || !ppIUnknownInner) return trace.Return(E_INVALIDARG);
    *ppIDrvItemRoot = nullptr;
    *ppIUnknownInner = nullptr;
    *plDevErrVal = 0;

    // QueryInterface adds a reference, which CloseWiaSession releases.
    if (pStiDevice && !m_pStiDevice)
        pStiDevice->QueryInterface(IID_IStiDevice, reinterpret_cast<void**>(&m_pStiDevice));
    if (m_DeviceID.empty() && bstrDeviceID) m_DeviceID = bstrDeviceID;
    if (m_RootFullItemName.empty() && bstrRootFullItemName) m_RootFullItemName = bstrRootFullItemName;
    WiaLog(kWiaLogInfo, u"%s: DeviceID=%s", kName, m_DeviceID.c_str());
    WiaLog(kWiaLogInfo, u"%s: RootFullItemName=%s", kName, m_RootFullItemName.c_str());

    HRESULT hr = OpenDevice();
    if (SUCCEEDED(hr)) hr = CreateItemTree();
    if (SUCCEEDED(hr)) hr = BuildCapabilities();
    if (FAILED(hr)) return trace.Return(hr);

    *ppIDrvItemRoot = m_pIDrvItemRoot;
    // Only a successful call is counted; drvUnInitializeWia undoes one count, and the session
    // closes when the count reaches zero.
    ++m_lClientsConnected;
    WiaLog(kWiaLogInfo, u"%s: m_lClientsConnected = %d", kName, m_lClientsConnected);
    return trace.Return(hr);
}

// A device control is created only when none is stored. If its session fails to open, it is
// deleted and never stored, so the next call tries again. Source information is read again on
// every call; a flatbed failure skips the feeder read.
HRESULT CZQWiaMiniDrvBase::OpenDevice() {
    FunctionTrace trace(u"CZQWiaMiniDrvBase::OpenDevice");
    IWiaDevControl* control = DevControl();
    if (!control) {
        control = CreateGlyxoDevControl();
        if (!control) return trace.Return(E_OUTOFMEMORY);
        // Without an STI side the session opens with default-constructed parameters.
        DEVICE_PARAMETERS parameters;
        if (m_pStiUSD) m_pStiUSD->GetDeviceParameters(parameters);
        const HRESULT hr = control->OpenSession(parameters);
        if (FAILED(hr)) {
            delete control;
            return trace.Return(hr);
        }
        SetDevControl(control);
    }
    HRESULT hr = control->GetSourceInfo(&m_FlatbedInfo);
    if (SUCCEEDED(hr)) hr = control->GetSourceInfo(&m_FeederInfo);
    return trace.Return(hr);
}

// Calls beyond the counted clients change nothing. The result is S_OK in every case, including a
// null context.
STDMETHODIMP CZQWiaMiniDrvBase::drvUnInitializeWia(BYTE* pWiasContext) {
    static const WCHAR* const kName = u"CZQWiaMiniDrvBase::drvUnInitializeWia";
    FunctionTrace trace(kName);
    WiaLog(kWiaLogInfo, u"pWiasContext=%p", static_cast<const void*>(pWiasContext));
    if (m_lClientsConnected > 0) {
        --m_lClientsConnected;
        WiaLog(kWiaLogInfo, u"%s: m_lClientsConnected = %d", kName, m_lClientsConnected);
        if (m_lClientsConnected == 0) CloseWiaSession();
    }
    return trace.Return(S_OK);
}

// Each step checks for null first, so a second call finds nothing left to release. The device
// control's session is closed before SetDevControl(nullptr) deletes the control.
void CZQWiaMiniDrvBase::CloseWiaSession() {
    FunctionTrace trace(u"CZQWiaMiniDrvBase::CloseWiaSession");
    DestroyItemTree();
    if (m_pStiDevice) m_pStiDevice->Release();
    m_pStiDevice = nullptr;
    if (IWiaDevControl* control = DevControl()) control->CloseSession();
    SetDevControl(nullptr);
}

// A failed unlink is only logged; the root reference is still released and cleared so that a later
// CreateItemTree can build a new tree.
void CZQWiaMiniDrvBase::DestroyItemTree() {
    static const WCHAR* const kName = u"CZQWiaMiniDrvBase::DestroyItemTree";
    FunctionTrace trace(kName);
    if (!m_pIDrvItemRoot) return;
    const HRESULT hr = m_pIDrvItemRoot->UnlinkItemTree(WiaItemTypeDisconnected);
    if (FAILED(hr)) WiaLog(kWiaLogError, u"%s: UnlinkItemTree failed. hr=0x%x", kName, static_cast<DWORD>(hr));
    m_pIDrvItemRoot->Release();
    m_pIDrvItemRoot = nullptr;
}

// The base has nothing to update; the WIA 2.0 layer can override this.
HRESULT CZQWiaMiniDrvBase::UpdateDPSDocumentHandlingSelect(BYTE*) { return S_OK; }

// Without an STI device the lock reports E_NOTIMPL.
STDMETHODIMP CZQWiaMiniDrvBase::drvLockWiaDevice(BYTE*, LONG, LONG* plDevErrVal) {
    FunctionTrace trace(u"CZQWiaMiniDrvBase::drvLockWiaDevice");
    if (!plDevErrVal) return trace.Return(E_INVALIDARG);
    *plDevErrVal = 0;
    return trace.Return(m_pStiDevice ? m_pStiDevice->LockDevice(kStiLockTimeoutMs) : E_NOTIMPL);
}

STDMETHODIMP CZQWiaMiniDrvBase::drvUnLockWiaDevice(BYTE*, LONG, LONG* plDevErrVal) {
    FunctionTrace trace(u"CZQWiaMiniDrvBase::drvUnLockWiaDevice");
    if (!plDevErrVal) return trace.Return(E_INVALIDARG);
    *plDevErrVal = 0;
    return trace.Return(m_pStiDevice ? m_pStiDevice->UnLockDevice() : E_NOTIMPL);
}

// These entry points clear the device error and report E_NOTIMPL.
STDMETHODIMP CZQWiaMiniDrvBase::drvAnalyzeItem(BYTE*, LONG, LONG* plDevErrVal) {
    FunctionTrace trace(u"CZQWiaMiniDrvBase::drvAnalyzeItem");
    if (!plDevErrVal) return trace.Return(E_INVALIDARG);
    *plDevErrVal = 0;
    return trace.Return(E_NOTIMPL);
}

STDMETHODIMP CZQWiaMiniDrvBase::drvFreeDrvItemContext(LONG, BYTE*, LONG* plDevErrVal) {
    FunctionTrace trace(u"CZQWiaMiniDrvBase::drvFreeDrvItemContext");
    if (!plDevErrVal) return trace.Return(E_INVALIDARG);
    *plDevErrVal = 0;
    return trace.Return(E_NOTIMPL);
}

// Unlike the others, this one leaves its output pointers untouched.
STDMETHODIMP CZQWiaMiniDrvBase::drvGetDeviceErrorStr(LONG, LONG, LPOLESTR*, LONG*) {
    FunctionTrace trace(u"CZQWiaMiniDrvBase::drvGetDeviceErrorStr");
    return trace.Return(E_NOTIMPL);
}

}  // namespace ZQWIA

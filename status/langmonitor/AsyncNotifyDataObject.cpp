// The data object of the monitor's asynchronous UI request.
#include "status/langmonitor/AsyncNotifyDataObject.h"

#include <new>

namespace QVLangMonitor {

namespace {

// The monitor is no COM server: its objects count on a module of their own.
plat::com::ServerModule& Module() {
    // Allocated once and never deleted, so the returned reference stays valid however late an
    // object of this type is released.
    static plat::com::ServerModule* module = new plat::com::ServerModule;
    return *module;
}

// The notification type that every successful Initialize attaches to the data; its value is used
// as it stands.
const GUID kAsyncUiType = {0xF6853F92, 0xEB31, 0x4E23, {0xB6, 0xE7, 0xFD, 0x69, 0x05, 0x61, 0x53, 0xF0}};

}  // namespace

CAsyncNotifyDataObject::CAsyncNotifyDataObject(plat::com::ServerModule& module, IUnknown* outer)
    : ObjectRoot(module, outer) {}

CAsyncNotifyDataObject::~CAsyncNotifyDataObject() = default;

HRESULT CAsyncNotifyDataObject::CreateInstance(IPrintAsyncNotifyDataObject** object) {
    return ObjectRoot::Create<CAsyncNotifyDataObject>(Module(), nullptr, IID_IPrintAsyncNotifyDataObject,
                                                      reinterpret_cast<void**>(object));
}

// Only IPrintAsyncNotifyDataObject is answered here; any other IID gets nullptr from this method.
void* CAsyncNotifyDataObject::FindInterface(REFIID riid) {
    if (IsEqualGUID(riid, IID_IPrintAsyncNotifyDataObject)) return static_cast<IPrintAsyncNotifyDataObject*>(this);
    return nullptr;
}

// The critical section is made here rather than in the constructor, and m_lockMade records it so
// FinalRelease deletes only a section that exists.
HRESULT CAsyncNotifyDataObject::FinalConstruct() {
    InitializeCriticalSection(&m_lock);
    m_lockMade = true;
    return S_OK;
}

// Frees the bytes and the type, so pointers handed out by AcquireData are invalid after this.
void CAsyncNotifyDataObject::FinalRelease() {
    m_data.clear();
    m_type.reset();
    if (m_lockMade) DeleteCriticalSection(&m_lock);
    m_lockMade = false;
}

HRESULT CAsyncNotifyDataObject::Initialize(const BYTE* data, ULONG size) {
    if (!data || size == 0) {
        // The stored result becomes E_FAIL while the call itself returns E_INVALIDARG, so a later
        // AcquireData answers E_FAIL.
        m_initResult = E_FAIL;
        return E_INVALIDARG;
    }
    try {
        // If the type allocation throws after this assign, the new bytes stay stored but the
        // result is E_FAIL.
        m_data.assign(data, data + size);
        m_type = std::make_unique<PrintAsyncNotificationType>(kAsyncUiType);
    } catch (const std::bad_alloc&) {
        m_initResult = E_FAIL;
        return E_OUTOFMEMORY;
    }
    m_initResult = S_OK;
    return S_OK;
}

STDMETHODIMP CAsyncNotifyDataObject::AcquireData(BYTE** ppNotificationData, ULONG* pSize,
                                                 PrintAsyncNotificationType** ppSchema) {
    // Checked before the out-parameters, so an uninitialised object answers E_FAIL even when they
    // are null.
    if (FAILED(m_initResult)) return m_initResult;
    if (!ppNotificationData || !pSize || !ppSchema) return E_INVALIDARG;
    *ppNotificationData = m_data.data();
    *pSize = static_cast<ULONG>(m_data.size());
    *ppSchema = m_type.get();
    // The flag is tested and set under the lock so that, among concurrent or repeated
    // acquisitions, only the first AddRefs: Acquire, Acquire, Release leaves the count where it
    // started.
    EnterCriticalSection(&m_lock);
    bool first = !m_acquired;
    m_acquired = true;
    LeaveCriticalSection(&m_lock);
    if (first) AddRef();
    return S_OK;
}

STDMETHODIMP CAsyncNotifyDataObject::ReleaseData() {
    EnterCriticalSection(&m_lock);
    bool was = m_acquired;
    m_acquired = false;
    // The lock is left before Release, because Release may run FinalRelease, which deletes this
    // critical section.
    LeaveCriticalSection(&m_lock);
    if (!was) return S_FALSE;
    Release();
    return S_OK;
}

}  // namespace QVLangMonitor

// The scanner coclass: construction and release of its parts, QueryInterface, class factory.
#include "scanner/object/Scanner.h"

#include <atomic>
#include <new>

namespace {

// The engine factory is shared by every scanner object of the library. It is atomic because
// SetRestScanFactory writes it and FinalConstruct reads it, possibly on different threads.
std::atomic<RestScanFactory> g_restScanFactory{nullptr};

}  // namespace

void SetRestScanFactory(RestScanFactory factory) {
    g_restScanFactory = factory;
}

plat::com::ServerModule& ScannerModule() {
    // A function-local static is created on first use and shared by every caller in the library.
    static plat::com::ServerModule module;
    return module;
}

CScanner::CScanner(plat::com::ServerModule& module, IUnknown* outer) : ObjectRoot(module, outer) {}

CScanner::~CScanner() = default;

// The parts are built in dependency order: the log first, since every later step logs through it,
// then the engine when a factory is set, then the STI handler, which takes both. SetParts runs
// only when all of them succeeded, so a failed construction hands the CGlyxoRestScanner part
// nothing. The result is logged either way.
HRESULT CScanner::FinalConstruct() {
    m_pLog2.reset(new (std::nothrow) CLog2(CLSID_scanner));
    if (!m_pLog2) return E_OUTOFMEMORY;
    HRESULT hr = S_OK;
    // With no factory set, m_pRestScan stays null and hr stays S_OK, so the handler is built with
    // a null engine.
    if (RestScanFactory factory = g_restScanFactory.load()) {
        m_pRestScan = factory();
        if (!m_pRestScan) hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        m_pStiHandler.reset(new (std::nothrow)
                                QVRestScan::CRestStiHandler(m_pLog2.get(), m_pRestScan.get(), &EngineSection()));
        if (!m_pStiHandler) hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) SetParts(m_pLog2.get(), m_pRestScan.get(), m_pStiHandler.get());
    m_pLog2->LogMessage(u"%s: hr=0x%x", u"CScanner::FinalConstruct", hr);
    return hr;
}

void CScanner::FinalRelease() {
    // The handler's event thread uses the engine: it is stopped (outside the engine section) and
    // the handler gone before the engine goes.
    SetParts(m_pLog2.get(), m_pRestScan.get(), nullptr);
    m_pStiHandler.reset();
    // The engine's device model held for sessions this object did not close goes with it.
    ReleaseEngineSessions();
    SetParts(m_pLog2.get(), nullptr, nullptr);
    m_pRestScan.reset();
    if (m_pLog2) m_pLog2->LogText(u"CScanner::FinalRelease");
    m_pLog2.reset();
}

// Returns null for any IID not listed here. IADF, IADF2 and IADF3 all get the IADF3 pointer.
void* CScanner::FindInterface(REFIID riid) {
    if (IsEqualGUID(riid, IID_IScanner)) return static_cast<IScanner*>(this);
    if (IsEqualGUID(riid, IID_IADF) || IsEqualGUID(riid, IID_IADF2) || IsEqualGUID(riid, IID_IADF3))
        return static_cast<IADF3*>(this);
    if (IsEqualGUID(riid, IID_IHWProperty)) return static_cast<IHWProperty*>(this);
    if (IsEqualGUID(riid, IID_ILampInstantWarmup)) return static_cast<ILampInstantWarmup*>(this);
    if (IsEqualGUID(riid, IID_ICompression)) return static_cast<ICompression*>(this);
    if (IsEqualGUID(riid, IID_IResCCD)) return static_cast<IResCCD*>(this);
    if (IsEqualGUID(riid, IID_IStiHandler)) return static_cast<IStiHandler*>(this);
    if (IsEqualGUID(riid, IID_IEventNotify)) return static_cast<IEventNotify*>(this);
    return nullptr;
}

HRESULT CScanner::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    // The out pointer is cleared before the CLSID check, so a refused class leaves no stale value
    // behind.
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(rclsid, CLSID_scanner)) return CLASS_E_CLASSNOTAVAILABLE;
    return plat::com::ClassFactory<CScanner>::Get(ScannerModule(), riid, ppv);
}

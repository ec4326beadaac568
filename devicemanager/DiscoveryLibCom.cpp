// The library functions of the discovery library over COM: the counted initialisation that
// creates the proxy server, and the one discovery server of the process.
#include "devicemanager/DiscoveryServerCom.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/winapi/ComApi.h"

#include <exception>
#include <mutex>

namespace QVDiscovery {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"DiscoveryLibCom");

// The library state. Guarded by g_lock, so that searches of several threads may open and close
// the library at the same time.
std::mutex g_lock;
// Raised by every InitDiscoveryLib, even one whose proxy could not be created, and lowered by
// TermDiscoveryLib; the proxy and server are freed only when it returns to 0, so each Init call
// needs one Term.
LONG g_DiscoveryLibProxyInitCount = 0;
// Holds the proxy's search interface as IUnknown; null after a failed Init or after the last Term.
IUnknown* g_pProxy = nullptr;
// Built on the first CreateDiscoveryServer while the library is open, handed to every later
// caller, and deleted by the last TermDiscoveryLib.
QVDiscoveryCom::CDiscoveryServerCom* g_pServer = nullptr;

// Releases what is still held when the process ends.
struct CExitRelease {
    // Runs at process exit for whatever no final TermDiscoveryLib freed: the server goes first,
    // releasing its own proxy reference, then the library's reference.
    ~CExitRelease() {
        delete g_pServer;
        g_pServer = nullptr;
        if (g_pProxy) g_pProxy->Release();
        g_pProxy = nullptr;
    }
} g_exitRelease;

// Creates the proxy object, puts it in the running state with OleRun and keeps only its search
// interface; the IUnknown is released on every path after creation, and proxy stays null on any
// failure.
HRESULT CreateProxy(IUnknown*& proxy) {
    proxy = nullptr;
    IUnknown* unknown = nullptr;
    HRESULT hr = QVWinApi::g_pComApi->CoCreateInstance(CLSID_DiscoveryProxy, nullptr, CLSCTX_ALL, IID_IUnknown,
                                                       reinterpret_cast<void**>(&unknown));
    if (FAILED(hr)) return hr;
    if (!unknown) return E_POINTER;
    hr = OleRun(unknown);
    IDiscoveryProxySearch* search = nullptr;
    if (SUCCEEDED(hr)) hr = unknown->QueryInterface(IID_IDiscoveryProxySearch, reinterpret_cast<void**>(&search));
    unknown->Release();
    if (FAILED(hr)) return hr;
    if (!search) return E_NOINTERFACE;
    proxy = search;
    return S_OK;
}

}  // namespace

INT InitDiscoveryLib() {
    QVLogging::CLogFunction log(QVDiscoveryCom::DiscoveryLibComLogModule(), &g_sourceFile,
                                u"QVDiscovery::InitDiscoveryLib", __LINE__);
    std::lock_guard<std::mutex> guard(g_lock);
    // Each call replaces the proxy even when the library is already open; a server built earlier
    // keeps the reference it took to the old proxy and goes on using it.
    ++g_DiscoveryLibProxyInitCount;
    if (g_pProxy) g_pProxy->Release();
    g_pProxy = nullptr;
    HRESULT hr = CreateProxy(g_pProxy);
    log.Log(QVLogging::LOG_INFO | 1, __LINE__, u"DiscoveryLibCom - InitDiscoveryLib hr=0x%08X", static_cast<DWORD>(hr));
    // A failed creation leaves the count raised and g_pProxy null, so a server created now has no
    // proxy and every one of its searches fails with 12.
    return SUCCEEDED(hr) ? DR_Success : DR_ProxyNotCreated;
}

INT TermDiscoveryLib() {
    QVLogging::CLogFunction log(QVDiscoveryCom::DiscoveryLibComLogModule(), &g_sourceFile,
                                u"QVDiscovery::TermDiscoveryLib", __LINE__);
    std::lock_guard<std::mutex> guard(g_lock);
    // An unbalanced Term changes nothing.
    if (g_DiscoveryLibProxyInitCount <= 0) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibCom - g_DiscoveryLibProxyInitCount <= 0");
        return DR_Failed;
    }
    // After the last Term, any server pointer handed out earlier points to deleted memory.
    if (--g_DiscoveryLibProxyInitCount == 0) {
        if (g_pProxy) g_pProxy->Release();
        g_pProxy = nullptr;
        delete g_pServer;
        g_pServer = nullptr;
    }
    return DR_Success;
}

INT CreateDiscoveryServer(DiscoveryProtocol protocol, IDiscoveryServer** server) {
    QVLogging::CLogFunction log(QVDiscoveryCom::DiscoveryLibComLogModule(), &g_sourceFile,
                                u"QVDiscovery::CreateDiscoveryServer", __LINE__);
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_DiscoveryLibProxyInitCount <= 0) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibCom - CreateDiscoveryServer - g_DiscoveryLibProxyInitCount <= 0");
        return DR_Failed;
    }
    if (!server) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibCom - ppDiscoveryServer null");
        return DR_InvalidArg;
    }
    if (protocol != DP_WSD) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibCom - eProtocol not DP_WSD");
        return DR_InvalidArg;
    }
    try {
        // A failed allocation throws std::bad_alloc, caught here, and g_pServer stays null.
        if (!g_pServer) g_pServer = new QVDiscoveryCom::CDiscoveryServerCom(g_pProxy);
    } catch (const std::exception&) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibCom - exception in CreateDiscoveryServer");
        return DR_Exception;
    }
    *server = g_pServer;
    return DR_Success;
}

// Deletes nothing: the one server lives until the last TermDiscoveryLib, and the result only tells
// whether the library is open.
INT DestroyDiscoveryServer(IDiscoveryServer*) {
    QVLogging::CLogFunction log(QVDiscoveryCom::DiscoveryLibComLogModule(), &g_sourceFile,
                                u"QVDiscovery::DestroyDiscoveryServer", __LINE__);
    std::lock_guard<std::mutex> guard(g_lock);
    log.Log(QVLogging::LOG_INFO | 1, __LINE__, u"DiscoveryLibCom - DestroyDiscoveryServer g_DiscoveryLibProxyInitCount=%d",
            g_DiscoveryLibProxyInitCount);
    return g_DiscoveryLibProxyInitCount <= 0 ? DR_Failed : DR_Success;
}

}  // namespace QVDiscovery

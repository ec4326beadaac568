// printwatch's discovery library: the counted initialisation that creates the discovery object
// named in config.ini and registers it in the Global Interface Table, and the servers it makes.
#include "devicemanager/DiscoveryApi.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/utils/SxSConfig.h"
#include "foundation/winapi/ComApi.h"
#include "status/discoveryproxy/DiscoveryObject.h"
#include "status/discoveryproxy/DiscoveryServerProxyCom.h"
#include "win/atlcomptr.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

namespace QVDiscovery {

namespace {

using QVDiscoveryProxyCom::CDiscoveryServerProxyCom;

QVLogging::CLogSourceFile g_sourceFile(u"DiscoveryLibProxyCom");

// The library state: process-wide and not locked (the library functions run on one thread).
DWORD g_DiscoveryLibProxyInitCount = 0;

// Holds the object made by the latest successful initialisation and its cookie in the Global
// Interface Table, through which servers fetch it in their own apartment. It also owns every
// server handed out.
struct CLibraryState {
    CComPtr<QVDiscoveryProxyCom::IDiscoveryObject> object;  // null when none
    DWORD tableCookie = 0;                                   // the object in the table (0: none)
    // A server leaves this vector only through DestroyDiscoveryServer or the last
    // TermDiscoveryLib.
    std::vector<std::unique_ptr<CDiscoveryServerProxyCom>> servers;
    CDiscoveryServerProxyCom* current = nullptr;  // the server created last
};

// Made once and never destroyed: what it holds belongs to other libraries, which the process's
// end may have taken down before this one.
CLibraryState& Library() {
    static auto* state = new CLibraryState();
    return *state;
}

// Drops the object the library holds and its table cookie (they always go together).
void ReleaseObject(CLibraryState& state) {
    // Revoking drops the table's reference. The cookie is zeroed even when the table cannot be
    // reached, so a later call never revokes the same cookie twice.
    if (state.tableCookie) {
        CComPtr<IGlobalInterfaceTable> table;
        if (SUCCEEDED(QVDiscoveryProxyCom::GetGlobalInterfaceTable(&table)))
            table->RevokeInterfaceFromGlobal(state.tableCookie);
        state.tableCookie = 0;
    }
    // Only the library's own reference goes here. Servers that registered the object under their
    // own cookies keep it alive.
    state.object.Release();
}

// Creates the class in any context, runs it and asks for IDiscoveryObject. A success that yields
// no pointer becomes E_POINTER or E_NOINTERFACE, and on any failure the out pointer is left null.
HRESULT CreateObject(REFCLSID clsid, CComPtr<QVDiscoveryProxyCom::IDiscoveryObject>& object) {
    CComPtr<IUnknown> unknown;
    HRESULT hr = QVWinApi::g_pComApi->CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                                                       reinterpret_cast<void**>(&unknown));
    if (SUCCEEDED(hr) && !unknown) hr = E_POINTER;
    // OleRun puts the object into its running state before it is queried, and a failure here ends
    // the chain.
    if (SUCCEEDED(hr)) hr = OleRun(unknown);
    if (SUCCEEDED(hr)) hr = unknown.QueryInterface(QVDiscoveryProxyCom::IID_IDiscoveryObject, &object);
    if (SUCCEEDED(hr) && !object) hr = E_NOINTERFACE;
    if (FAILED(hr)) object.Release();
    return hr;
}

}  // namespace

INT InitDiscoveryLib() {
    QVLogging::CLogFunction log(QVDiscoveryProxyCom::DiscoveryLibProxyLogModule(), &g_sourceFile,
                                u"QVDiscovery::InitDiscoveryLib", __LINE__);
    // The count rises even when creation below fails, so every call, successful or not, needs its
    // own TermDiscoveryLib.
    ++g_DiscoveryLibProxyInitCount;
    CLibraryState& state = Library();
    HRESULT hr = S_OK;
    CLSID clsid = QVDiscoveryProxyCom::CLSID_DefaultDiscoveryObject;
    try {
        // config.ini may name the object by a CLSID in braces or by a ProgID. A name starting with
        // '{' goes to CLSIDFromString and anything else to CLSIDFromProgID. An empty name keeps
        // the default class.
        const std::u16string name = QVUtils::CSxSConfig::GetDiscoveryObj();
        if (!name.empty())
            hr = name[0] == u'{' ? CLSIDFromString(name.c_str(), &clsid) : CLSIDFromProgID(name.c_str(), &clsid);
    } catch (const std::exception&) {
        // Any standard exception while reading the configuration is reported as out of memory, and
        // creation is skipped.
        hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        // Every initialisation makes the object anew; servers made earlier keep the one they advised.
        ReleaseObject(state);
        hr = CreateObject(clsid, state.object);
    }
    if (FAILED(hr)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibProxyCom - Failed to create discovery interface instance");
    } else {
        CComPtr<IGlobalInterfaceTable> table;
        hr = QVDiscoveryProxyCom::GetGlobalInterfaceTable(&table);
        if (SUCCEEDED(hr))
            hr = table->RegisterInterfaceInGlobal(state.object, QVDiscoveryProxyCom::IID_IDiscoveryObject,
                                                  &state.tableCookie);
        if (FAILED(hr)) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibProxyCom - Failed to register discovery interface");
            // The object stays held but the cookie is 0, so servers made afterwards are given
            // cookie 0. The call still reports DR_ProxyNotCreated.
            state.tableCookie = 0;
        }
    }
    log.Log(QVLogging::LOG_INFO, __LINE__, u"DiscoveryLibProxyCom - InitDiscoveryLib hr=0x%08X", static_cast<DWORD>(hr));
    // A failure in naming, creating or registering all give the same DR_ProxyNotCreated.
    return FAILED(hr) ? DR_ProxyNotCreated : DR_Success;
}

INT TermDiscoveryLib() {
    QVLogging::CLogFunction log(QVDiscoveryProxyCom::DiscoveryLibProxyLogModule(), &g_sourceFile,
                                u"QVDiscovery::TermDiscoveryLib", __LINE__);
    // A termination without a matching initialisation is refused and changes nothing.
    if (g_DiscoveryLibProxyInitCount == 0) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibProxyCom - g_DiscoveryLibProxyInitCount <= 0");
        return DR_Failed;
    }
    // Only the last matching termination tears down; earlier ones just count down.
    if (--g_DiscoveryLibProxyInitCount == 0) {
        CLibraryState& state = Library();
        ReleaseObject(state);
        // current is cleared before the servers are deleted, so it never points at a freed server.
        state.current = nullptr;
        state.servers.clear();  // deletes every server left: each unadvises its own object
    }
    return DR_Success;
}

// The protocol is not used: the object decides how it searches.
INT CreateDiscoveryServer(DiscoveryProtocol, IDiscoveryServer** server) {
    QVLogging::CLogFunction log(QVDiscoveryProxyCom::DiscoveryLibProxyLogModule(), &g_sourceFile,
                                u"QVDiscovery::CreateDiscoveryServer", __LINE__);
    // Servers can only be made between an initialisation and the last termination.
    if (g_DiscoveryLibProxyInitCount == 0) {
        log.Log(QVLogging::LOG_ERROR, __LINE__,
                u"DiscoveryLibProxyCom - CreateDiscoveryServer - g_DiscoveryLibProxyInitCount <= 0");
        return DR_Failed;
    }
    if (!server) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibCom - ppDiscoveryServer null");
        return DR_InvalidArg;
    }
    try {
        CLibraryState& state = Library();
        // The server gets the library's cookie as it stands and advises the object in its
        // constructor. A failed advise is only logged there, so creation still succeeds.
        auto created = std::make_unique<CDiscoveryServerProxyCom>(state.tableCookie);
        state.servers.push_back(std::move(created));
        // The library keeps ownership; the caller gets a raw pointer that it hands back to
        // DestroyDiscoveryServer rather than deleting it.
        state.current = state.servers.back().get();
        *server = state.current;
        return DR_Success;
    } catch (const std::exception&) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibProxyCom - exception in CreateDiscoveryServer");
        return DR_Exception;
    }
}

INT DestroyDiscoveryServer(IDiscoveryServer* server) {
    QVLogging::CLogFunction log(QVDiscoveryProxyCom::DiscoveryLibProxyLogModule(), &g_sourceFile,
                                u"QVDiscovery::DestroyDiscoveryServer", __LINE__);
    if (g_DiscoveryLibProxyInitCount == 0) {
        log.Log(QVLogging::LOG_ERROR, __LINE__,
                u"DiscoveryLibProxyCom - DestroyDiscoveryServer - g_DiscoveryLibProxyInitCount <= 0");
        return DR_Failed;
    }
    try {
        CLibraryState& state = Library();
        // current is cleared before the lookup, so it cannot outlive the server it names.
        if (state.current && static_cast<IDiscoveryServer*>(state.current) == server) state.current = nullptr;
        auto it = std::find_if(state.servers.begin(), state.servers.end(),
                               [&](const auto& owned) { return static_cast<IDiscoveryServer*>(owned.get()) == server; });
        // A pointer this library did not hand out, or one already destroyed, gives DR_InvalidArg
        // and leaves the state unchanged.
        if (it == state.servers.end()) return DR_InvalidArg;
        // The server is taken out of the vector before it is deleted, so the vector never holds a
        // server whose destructor (which waits on its sink) is running.
        std::unique_ptr<CDiscoveryServerProxyCom> destroyed = std::move(*it);
        state.servers.erase(it);
        destroyed.reset();
        return DR_Success;
    } catch (const std::exception&) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DiscoveryLibProxyCom - exception in DestroyDiscoveryServer");
        return DR_Failed;
    }
}

}  // namespace QVDiscovery

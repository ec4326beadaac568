// The TCP device connection: address handling, rediscovery, connect with timeout and the peer's close.
#include "iostack/IONetwork.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/winapi/WinSockApi.h"
#include "iostack/IOErrors.h"
#include "iostack/IOSecure.h"

#include <new>

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVLogging::LOG_INFO;
using QVUtils::CProgressAggregator;
using QVWinApi::g_pWinSockApi;

namespace QVIOStack {

// This sits outside the anonymous namespace because IOSecure.cpp logs through the same module.
QVLogging::CLogModule* IONetworkLogModule() {
    static QVLogging::CLogModule s_module(u"IONetwork", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

namespace {

QVLogging::CLogSourceFile s_sourceFile(u"IONetwork");
// Used only by CreateNetworkConnection.
QVLogging::CLogSourceFile s_libSourceFile(u"IONetworkLib");

// Declares the local `log`, whose m_hr each method sets as it returns, so the logged result is the
// returned one.
#define IONETWORK_LOG(name) CLogFunction log(IONetworkLogModule(), &s_sourceFile, name, __LINE__)

}  // namespace

CIONetwork* CreateNetworkConnection(bool secure) {
    CLogFunction log(IONetworkLogModule(), &s_libSourceFile, u"QVIOStack::CreateNetworkConnection", __LINE__);
    // The secure flag picks the HTTPS template over this class. Neither object holds a reference
    // yet, so a caller that fails to initialise it deletes it.
    if (secure) return new (std::nothrow) CIOSecureT<CIONetwork>();
    return new (std::nothrow) CIONetwork();
}

// The open, read and write timeouts all start at kDefaultTimeout (30000).
CIONetwork::CIONetwork() : CIOCommon(kDefaultTimeout, kDefaultTimeout, kDefaultTimeout) {}

CIONetwork::~CIONetwork() {
    Cleanup();
    // WSACleanup runs only when this object's Connect succeeded in WSAStartup, so each startup is
    // balanced once.
    if (m_started) g_pWinSockApi->WSACleanup();
}

IDeviceConnection* CIONetwork::Clone(bool secure) {
    IONETWORK_LOG(u"QVIOStack::CIONetwork::Clone");
    CIONetwork* clone = CreateNetworkConnection(secure);
    if (!clone) return nullptr;
    // A bound device is rebound with the same function types; otherwise the clone is given this
    // connection's address text. The clone's own Init applies, so a secure clone of a plain
    // connection on 8080 moves to port 443.
    HRESULT hr = m_device ? clone->Initialize(m_device, m_functionTypes) : clone->Initialize(AddressText().c_str());
    if (FAILED(hr)) {
        delete clone;
        return nullptr;
    }
    clone->AddRef();
    return clone;
}

std::u16string CIONetwork::AddressText() const {
    if (m_addressFamily == AF_INET6) return u"[" + m_host + u"]:" + m_port;
    return m_host + u":" + m_port;
}

HRESULT CIONetwork::Initialize(const WCHAR* address) {
    IONETWORK_LOG(u"QVIOStack::CIONetwork::Initialize");
    // Clearing the device makes Connect skip rediscovery and dial this address as given.
    m_device = nullptr;
    return log.m_hr = Init(address);
}

HRESULT CIONetwork::Init(const WCHAR* address) {
    IONETWORK_LOG(u"QVIOStack::CIONetwork::Init");
    // An empty or null address fails before any state changes.
    if (!address || !*address) return log.m_hr = IOError_Fail;
    // A socket that is already held is dropped before the address changes, so it never stays
    // connected to the old host.
    if (HoldsSocket()) Cleanup();
    std::u16string host, port;
    if (!QVUtils::CStringUtils::SplitHostAndPort(address, host, port)) return log.m_hr = IOError_Fail;
    m_host = host;
    m_port = port.empty() ? u"8080" : port;
    m_serviceAddress = address;
    // The family chosen here drives the socket creation, the WSAStringToAddressW parse and
    // AddressText's brackets.
    m_addressFamily = QVUtils::CStringUtils::IsIPv6Address(m_host) ? AF_INET6 : AF_INET;
    return log.m_hr = 0;
}

HRESULT CIONetwork::Initialize(QVDeviceManager::IDevice* device, FunctionTypeList functionTypes) {
    IONETWORK_LOG(u"QVIOStack::CIONetwork::Initialize");
    QVDeviceManager::INetworkDevice* network = nullptr;
    // Binding needs the device's network record; without it nothing changes and the call fails.
    if (!device || FAILED(device->GetNetworkDevice(&network)) || !network) return log.m_hr = IOError_Fail;
    m_functionTypes.clear();
    QVDeviceManager::IDeviceFunction* kept = nullptr;
    // Only the function types the device actually has are kept, in the order given. `kept` ends as
    // the last one found, and its address is used below.
    for (QVDeviceManager::FunctionType type : functionTypes) {
        QVDeviceManager::IDeviceFunction* function = nullptr;
        if (SUCCEEDED(device->GetFunction(type, &function)) && function) {
            m_functionTypes.push_back(type);
            kept = function;
        }
    }
    // Fails when none of the requested functions exist on the device.
    if (m_functionTypes.empty() || !kept) return log.m_hr = IOError_Fail;
    m_device = network;
    std::u16string host, port;
    QVUtils::CStringUtils::SplitHostAndPort(kept->GetAddress(), host, port);
    m_host = host;
    m_port = port.empty() ? u"8080" : port;
    m_serviceAddress = kept->GetAddress();
    return log.m_hr = 0;
}

HRESULT CIONetwork::RediscoverDevice(QVUtils::IProgress* progress) {
    IONETWORK_LOG(u"QVIOStack::CIONetwork::RediscoverDevice");
    if (!m_device) return log.m_hr = IOError_Fail;
    HRESULT hr = m_device->Refresh(progress);
    if (FAILED(hr)) {
        log.Log(LOG_ERROR, __LINE__, u"Failed to rediscover device");
        return log.m_hr = MapDeviceManagerError(hr);
    }
    // Each kept function type is tried in order; the first address that Init accepts wins. Init is
    // virtual, so the HTTPS subclass's port mapping applies here too.
    for (QVDeviceManager::FunctionType type : m_functionTypes) {
        QVDeviceManager::IDeviceFunction* function = nullptr;
        if (FAILED(m_device->GetFunction(type, &function)) || !function) continue;
        std::u16string address = function->GetAddress();
        if (Init(address.c_str()) == 0) return log.m_hr = 0;
        log.Log(LOG_ERROR, __LINE__, u"Failed to initialize connection with device service address (%s)",
                address.c_str());
    }
    return log.m_hr = IOError_Fail;
}

// Plain TCP does not perform HTTP (PerformsHTTP is false); its callers exchange bytes through Read
// and Write instead.
HRESULT CIONetwork::Navigate(IHTTPNavigateParams*, IHTTPClient*, QVUtils::IProgress*) { return IOError_Fail; }

// Each of these three getters answers null rather than an empty string when the value is unset.
const WCHAR* CIONetwork::GetAddress() { return m_host.empty() ? nullptr : m_host.c_str(); }
const WCHAR* CIONetwork::GetPort() { return m_port.empty() ? nullptr : m_port.c_str(); }
const WCHAR* CIONetwork::GetServiceAddress() { return m_serviceAddress.empty() ? nullptr : m_serviceAddress.c_str(); }

HRESULT CIONetwork::Open(QVUtils::IProgress* progress) {
    IONETWORK_LOG(u"QVIOStack::CIONetwork::Open");
    // The open lock is held across the whole open, so Open, Close and Cleanup never interleave;
    // every return below leaves it.
    EnterCriticalSection(&m_openLock);
    // Three progress steps, matching the three NextStep calls in Connect.
    CProgressAggregator aggregator(progress, 3);
    if (HoldsSocket()) {
        log.Log(LOG_INFO, __LINE__, u"Open called and socket is already valid");
        // A live socket is shared: the session is only counted.
        if (IsOpen()) {
            ++m_lSessionCount;
        } else {
            log.Log(LOG_INFO, __LINE__, u"CIONetwork::Open: socket has been closed, ready for Cleanup()");
            // Cleanup zeroes the count, so it is saved and restored. With 2 sessions on a socket
            // the peer closed, the count returns to 2, and a successful Connect makes it 3.
            LONG sessions = m_lSessionCount;
            Cleanup();
            m_lSessionCount = sessions;
        }
        if (HoldsSocket()) {
            LeaveCriticalSection(&m_openLock);
            return log.m_hr = 0;
        }
    }
    // The sessions that were open on a socket the peer closed carry over to the new one.
    HRESULT hr = Connect(aggregator);
    // A failed connect drops the socket and event and zeroes the count, so sessions carried over
    // from a closed socket are lost as well.
    if (hr != 0) {
        Cleanup();
        m_lSessionCount = 0;
    }
    LeaveCriticalSection(&m_openLock);
    return log.m_hr = hr;
}

HRESULT CIONetwork::Connect(CProgressAggregator& aggregator) {
    IONETWORK_LOG(u"QVIOStack::CIONetwork::Connect");
    HRESULT hr = 0;
    // A bound device is refreshed before each connect, so an address that changed since the last
    // connect is picked up.
    if (m_device && (hr = RediscoverDevice(&aggregator)) != 0) return log.m_hr = hr;
    if (m_host.empty()) {
        log.Log(LOG_ERROR, __LINE__, u"FAIL: rediscovery success but no address");
        return log.m_hr = IOError_Fail;
    }
    // An abort here returns without touching any socket; Open's failure path then cleans up.
    if (!aggregator.NextStep(0)) {
        log.Log(LOG_ERROR, __LINE__, u"ABORT: rediscovery success but LocalProgress.Step is false");
        return log.m_hr = IOError_Aborted;
    }
    // WinSock is started once per object and only on a path that goes on to connect.
    if (!m_started) {
        WSADATA data{};
        if (g_pWinSockApi->WSAStartup(MAKEWORD(2, 2), &data) != 0) {
            log.Log(LOG_ERROR, __LINE__, u"WSAStartup failed");
            return log.m_hr = IOError_Fail;
        }
        m_started = true;
    }
    if (!HoldsSocket()) {
        log.Log(LOG_INFO, __LINE__, u"Still don't have socket, calling WSASocket to create local socket");
        // The overlapped flag lets CIOCommon's overlapped Read and Write run on this socket.
        SOCKET s = g_pWinSockApi->WSASocketW(m_addressFamily, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                             WSA_FLAG_OVERLAPPED);
        if (s == INVALID_SOCKET) {
            log.Log(LOG_ERROR, __LINE__, u"Failed to create socket");
            return log.m_hr = IOError_Fail;
        }
        m_hIO = reinterpret_cast<HANDLE>(s);
        // A new socket starts with no peer close seen.
        m_closedByPeer = false;
    }
    // The receive buffer (17520 bytes) is set on every connect, including on a socket that is
    // reused.
    int receiveBuffer = kReceiveBufferSize;
    if (g_pWinSockApi->setsockopt(Socket(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                                  sizeof receiveBuffer) != 0) {
        log.Log(LOG_ERROR, __LINE__, u"setsockopt failed");
        return log.m_hr = IOError_Fail;
    }
    // An existing event is reused; a new one is created only when none is held.
    if (!m_connectEvent) m_connectEvent = g_pWinSockApi->WSACreateEvent();
    if (!m_connectEvent) {
        log.Log(LOG_ERROR, __LINE__, u"WSACreateEvent call failed");
        return log.m_hr = IOError_Fail;
    }
    // WSAEventSelect puts the socket into non-blocking mode, so WSAConnect below returns
    // WSAEWOULDBLOCK and completion is awaited on the event.
    if (g_pWinSockApi->WSAEventSelect(Socket(), m_connectEvent, FD_CONNECT) != 0) {
        log.Log(LOG_ERROR, __LINE__, u"WSAEventSelect failed with error = %d", g_pWinSockApi->WSAGetLastError());
        return log.m_hr = IOError_Fail;
    }
    if (!aggregator.NextStep(0)) {
        log.Log(LOG_ERROR, __LINE__, u"ABORT: WSAEventSelect success but LocalProgress.Step is false");
        return log.m_hr = IOError_Aborted;
    }

    int result = 0;
    std::u16string text = AddressText();
    // The 128-byte aligned buffer is large enough for either sockaddr_in or sockaddr_in6. The
    // family is preset, and `length` tells the parser the room available.
    alignas(8) BYTE address[128] = {};
    INT length = sizeof address;
    reinterpret_cast<sockaddr*>(address)->sa_family = m_addressFamily;
    if (g_pWinSockApi->WSAStringToAddressW(text.data(), m_addressFamily, nullptr,
                                           reinterpret_cast<LPSOCKADDR>(address), &length) != 0) {
        result = g_pWinSockApi->WSAGetLastError();
        log.Log(LOG_ERROR, __LINE__, u"WSAStringToAddressW(%s) failed with err = %d", text.c_str(), result);
        // A parse error that would read as success or as a timeout is turned into WSAEINVAL, so it
        // reports as IOError_Fail, never as IOError_Timeout.
        if (result == 0 || result == WAIT_TIMEOUT || result == WSAETIMEDOUT) result = WSAEINVAL;
    } else if (g_pWinSockApi->WSAConnect(Socket(), reinterpret_cast<const sockaddr*>(address), length, nullptr,
                                         nullptr, nullptr, nullptr) != 0) {
        result = g_pWinSockApi->WSAGetLastError();
        log.Log(LOG_INFO, __LINE__, u"WSAConnect returned err = %d", result);
        if (result == WSAEWOULDBLOCK) {
            // The wait is bounded by the open timeout, read once from the atomic.
            DWORD waited = WaitForSingleObject(m_connectEvent, m_ulOpenTimeout);
            log.Log(LOG_INFO, __LINE__, u"WaitForSingleObject returned %d", int(waited));
            if (waited == WAIT_OBJECT_0) {
                WSANETWORKEVENTS events{};
                if (g_pWinSockApi->WSAEnumNetworkEvents(Socket(), m_connectEvent, &events) != 0)
                    result = g_pWinSockApi->WSAGetLastError();
                else
                    result = events.iErrorCode[FD_CONNECT_BIT];
                g_pWinSockApi->WSAResetEvent(m_connectEvent);
            } else if (waited == WAIT_TIMEOUT) {
                // Any other wait result, such as WAIT_FAILED, leaves result at WSAEWOULDBLOCK,
                // which ends as IOError_Fail.
                result = WAIT_TIMEOUT;
            }
        }
    }
    // The outcome is already decided, so an abort here is only logged.
    if (!aggregator.NextStep(0)) log.Log(LOG_INFO, __LINE__, u"ABORT2: LocalProgess.Step is false");

    if (result == 0) {
        log.Log(LOG_INFO, __LINE__, u"WSAConnect succeeded");
        // Each successful connect adds the session of the Open that asked for it.
        ++m_lSessionCount;
        // A new connection carries no byte of an earlier response: nothing to drain before the first request.
        SetResponseDelimited(true);
        g_pWinSockApi->WSAResetEvent(m_connectEvent);
        // From here the event watches only FD_CLOSE, so any later signal means the peer closed. A
        // failure here is only logged, and IsOpen then sees no close.
        if (g_pWinSockApi->WSAEventSelect(Socket(), m_connectEvent, FD_CLOSE) != 0)
            log.Log(LOG_ERROR, __LINE__, u"WSAEventSelect failed with error = %d", g_pWinSockApi->WSAGetLastError());
        return log.m_hr = 0;
    }
    if (result == WAIT_TIMEOUT || result == WSAETIMEDOUT) {
        log.Log(LOG_ERROR, __LINE__, u"TIMEOUT: WSA_WAIT_TIMEOUT or WSAETIMEDOUT during connect attempt");
        return log.m_hr = IOError_Timeout;
    }
    log.Log(LOG_ERROR, __LINE__, u"FAIL: Other failure %d occurred during connect attempt", result);
    return log.m_hr = IOError_Fail;
}

bool CIONetwork::IsOpen() {
    IONETWORK_LOG(u"QVIOStack::CIONetwork::IsOpen");
    if (!HoldsSocket()) return false;
    // Once seen, the peer's close stays seen until a new socket is connected.
    if (m_closedByPeer) return false;
    if (!m_connectEvent) return false;
    // A zero-timeout poll: an unsignalled event means no close has been seen, so the connection is
    // open.
    DWORD waited = WaitForSingleObject(m_connectEvent, 0);
    log.Log(LOG_INFO, __LINE__, u"WaitForSingleObject returned %d", int(waited));
    if (waited == WAIT_TIMEOUT) return true;
    // A failed wait reports closed but does not set the flag, so the next call polls again.
    if (waited != WAIT_OBJECT_0) return false;
    WSANETWORKEVENTS events{};
    bool enumerated = g_pWinSockApi->WSAEnumNetworkEvents(Socket(), m_connectEvent, &events) == 0;
    // The flag is set whether or not the enumeration succeeded; the signal alone means FD_CLOSE.
    g_pWinSockApi->WSAResetEvent(m_connectEvent);
    if (enumerated)
        log.Log(LOG_INFO, __LINE__, u"WSAEnumNetworkEvents indicates FD_CLOSE occurred (%d)",
                events.iErrorCode[FD_CLOSE_BIT]);
    m_closedByPeer = true;
    return false;
}

bool CIONetwork::OnEmptyRead() {
    // An empty read is taken as the peer's close: the flag makes IsOpen and ClosedByPeer report
    // it, and Read fails at once.
    m_closedByPeer = true;
    return true;
}

HRESULT CIONetwork::Close() {
    IONETWORK_LOG(u"QVIOStack::CIONetwork::Close");
    EnterCriticalSection(&m_openLock);
    if (HoldsSocket()) {
        // An inconsistent count is repaired to 1, so this call still closes the socket.
        if (m_lSessionCount <= 0) {
            log.Log(LOG_ERROR, __LINE__,
                    u"CIONetowrk::Close entered with valid m_hIO handle, but m_lSessionCount = %d",
                    int(m_lSessionCount));
            m_lSessionCount = 1;
        }
        // Only the last session shuts the socket down in both directions and closes it; earlier
        // calls just decrement the count.
        if (--m_lSessionCount == 0) {
            log.Log(LOG_INFO, __LINE__, u"CIONetwork::Close: shutting down socket");
            if (g_pWinSockApi->shutdown(Socket(), SD_BOTH) != 0)
                log.Log(LOG_ERROR, __LINE__, u"shutdown socket failed with error = %d",
                        g_pWinSockApi->WSAGetLastError());
            if (g_pWinSockApi->closesocket(Socket()) != 0)
                log.Log(LOG_ERROR, __LINE__, u"closesocket failed with error = %d", g_pWinSockApi->WSAGetLastError());
            m_hIO = INVALID_HANDLE_VALUE;
            // The event goes with its socket: a close of this socket signalled late must not make
            // the next socket read as closed by the peer (and be cleaned up under another exchange).
            if (m_connectEvent) {
                g_pWinSockApi->WSACloseEvent(m_connectEvent);
                m_connectEvent = nullptr;
            }
        }
    }
    LeaveCriticalSection(&m_openLock);
    return log.m_hr = 0;
}

void CIONetwork::Cleanup() {
    IONETWORK_LOG(u"QVIOStack::CIONetwork::Cleanup");
    // The event is closed first. Then the count is forced to 0, which Close repairs to 1 and
    // decrements, so the socket always closes whatever the session count.
    if (m_connectEvent) {
        g_pWinSockApi->WSACloseEvent(m_connectEvent);
        m_connectEvent = nullptr;
    }
    if (HoldsSocket()) {
        // The critical section is re-entrant, so Close's own entry nests inside this one.
        EnterCriticalSection(&m_openLock);
        m_lSessionCount = 0;
        Close();
        LeaveCriticalSection(&m_openLock);
    }
}

}  // namespace QVIOStack

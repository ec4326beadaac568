// The device manager's discovery client.
#include "devicemanager/DeviceDiscovery.h"

#include "devicemanager/DeviceManagerErrors.h"
#include "devicemanager/DeviceManagerLog.h"
#include "devicemanager/NetworkDevice.h"
#include "devicemanager/NetworkDevices.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/utils/TickCountHelper.h"

#include <new>

namespace QVDeviceManager {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"DeviceDiscovery");

// Compares only the first prefix.size() characters of the text, ignoring case; text shorter than
// the prefix never matches.
bool StartsWithNoCase(const std::u16string& text, std::u16string_view prefix) {
    return text.size() >= prefix.size() &&
           CompareStringOrdinal(text.data(), static_cast<int>(prefix.size()), prefix.data(), static_cast<int>(prefix.size()),
                                TRUE) == CSTR_EQUAL;
}

bool EqualsNoCase(const std::u16string& a, const std::u16string& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Waits for the end of the search, dispatching the thread's messages meanwhile: a thread of a
// single-threaded apartment gets COM calls (the server's reports among them) as messages, and its
// windows must keep working. A WM_QUIT taken on the way is posted again when the wait ends, for
// the thread's own message loop. False on time-out.
bool WaitForSearchEnd(HANDLE ended) {
    // One deadline covers the whole wait; GetRemaining shrinks each call's time-out, so repeated
    // bursts of messages cannot stretch the total.
    QVUtils::CTickCountHelper deadline(kDiscoverySearchTimeoutMs);
    bool quit = false;
    int exitCode = 0;
    bool result = false;
    for (;;) {
        // Returns WAIT_OBJECT_0 when the event is set and WAIT_OBJECT_0 + 1 when input arrives. On
        // a plain time-out none of the branches match, and the loop breaks with result false.
        DWORD wait = MsgWaitForMultipleObjects(1, &ended, FALSE, deadline.GetRemaining(), QS_ALLINPUT);
        if (wait == WAIT_OBJECT_0) {
            result = true;
            break;
        }
        if (wait == WAIT_OBJECT_0 + 1) {
            MSG message;
            // Empties the whole queue before waiting again. Input that has already been seen but
            // is left in the queue would not wake the next wait.
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.message == WM_QUIT) {
                    quit = true;
                    exitCode = static_cast<int>(message.wParam);
                    // WM_QUIT is held back rather than dispatched; only the exit code of the last
                    // one taken is kept.
                    continue;
                }
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            // Checks whether the deadline has passed after dispatching. If it has, the event is
            // tested once more, so a search that ended while messages were being handled still
            // succeeds.
            if (!deadline.IsExpired()) continue;
            result = WaitForSingleObject(ended, 0) == WAIT_OBJECT_0;
        } else if (wait == WAIT_FAILED) {
            // If the wait itself fails, this falls back to a blocking wait of the full time-out,
            // with no message dispatching.
            result = WaitForSingleObject(ended, kDiscoverySearchTimeoutMs) == WAIT_OBJECT_0;
        }
        break;
    }
    if (quit) PostQuitMessage(exitCode);
    return result;
}

}  // namespace

// Only starts the search; found devices arrive later through Add and Remove, and the end arrives
// through SearchComplete or SearchFailed.
class CDeviceDiscovery::CSearchById : public CDiscoveryClient::CSearchFunction {
public:
    CSearchById(CDeviceDiscovery& discovery, const std::u16string& id) : m_discovery(discovery), m_id(id) {}
    HRESULT operator()(QVDiscovery::IDiscoveryServer* server) override {
        QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                    u"QVDeviceManager::CDeviceDiscovery::CSearchById::operator()", __LINE__);
        // A nonzero code means the server refused the request. The mapped error is stored in
        // m_hrStatus, which SearchForDevices returns as the result.
        INT code = server->SearchById(m_id.c_str(), nullptr);
        if (code) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"IDiscoveryServer::SearchById failed, err=%d", code);
            return m_discovery.m_hrStatus = MapDiscoveryError(code);
        }
        return S_OK;  // the status is the result once the server has reported
    }

private:
    CDeviceDiscovery& m_discovery;
    std::u16string m_id;
};

class CDeviceDiscovery::CSearchByAddress : public CDiscoveryClient::CSearchFunction {
public:
    CSearchByAddress(CDeviceDiscovery& discovery, const std::u16string& address)
        : m_discovery(discovery), m_address(address) {}
    HRESULT operator()(QVDiscovery::IDiscoveryServer* server) override {
        QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                    u"QVDeviceManager::CDeviceDiscovery::CSearchByAddress::operator()", __LINE__);
        INT code = server->SearchByAddress(m_address.c_str(), nullptr);
        if (code) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"IDiscoveryServer::SearchByAddress failed, err=%d", code);
            return m_discovery.m_hrStatus = MapDiscoveryError(code);
        }
        return S_OK;  // the status is the result once the server has reported
    }

private:
    CDeviceDiscovery& m_discovery;
    std::u16string m_address;
};

class CDeviceDiscovery::CSearchByType : public CDiscoveryClient::CSearchFunction {
public:
    // Keeps the pointer as given, with no copy of the text. SearchByType may pass null.
    CSearchByType(CDeviceDiscovery& discovery, LPCWSTR type) : m_discovery(discovery), m_type(type) {}
    HRESULT operator()(QVDiscovery::IDiscoveryServer* server) override {
        QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                    u"QVDeviceManager::CDeviceDiscovery::CSearchByType::operator()", __LINE__);
        INT code = server->SearchByType(m_type, nullptr);
        if (code) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"IDiscoveryServer::SearchByType failed, err=%d", code);
            return m_discovery.m_hrStatus = MapDiscoveryError(code);
        }
        return S_OK;  // the status is the result once the server has reported
    }

private:
    CDeviceDiscovery& m_discovery;
    LPCWSTR m_type;
};

// Maps a discovery library code to a DMError code; every code not listed becomes DMError_Internal.
HRESULT CDiscoveryClient::MapDiscoveryError(INT code) {
    switch (code) {
    case 1: return DMError_Unexpected;
    case 2:
    case 13: return DMError_DiscoveryCode2Or13;
    case 3: return DMError_Cancelled;
    case 4: return DMError_OutOfMemory;
    case 5: return DMError_InvalidArg;
    case 8: return DMError_NotSupported;
    case 11: return DMError_DiscoveryCode11;
    default: return DMError_Internal;
    }
}

// Calls must come in this order: initialise the library, create the WSD server, register this
// client, run the search, wait for Ended to set the event, unregister, destroy the server,
// terminate the library. Termination runs on every path after initialisation succeeds.
HRESULT CDiscoveryClient::SearchForDevices(CSearchFunction& search) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CDiscoveryClient::SearchForDevices",
                                __LINE__);
    INT code = QVDiscovery::InitDiscoveryLib();
    if (code) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"InitDiscoveryLib failed, err=%d", code);
        // The failed initialisation was counted: balance it, so no stale proxy stays behind.
        if (INT term = QVDiscovery::TermDiscoveryLib())
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"TermDiscoveryLib failed, err=%d", term);
        return log.m_hr = MapDiscoveryError(code);
    }
    HRESULT result = 0;
    QVDiscovery::IDiscoveryServer* server = nullptr;
    code = QVDiscovery::CreateDiscoveryServer(QVDiscovery::DP_WSD, &server);
    if (code) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"CreateDiscoveryServer failed, err=%d", code);
        result = MapDiscoveryError(code);
        server = nullptr;
    } else if ((code = server->RegisterClient(this)) != 0) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"IDiscoveryServer::RegisterClient failed, err=%d", code);
        result = MapDiscoveryError(code);
    } else {
        // A manual-reset event that starts unset. If creation fails, the handle is null and the
        // wait is skipped. The result is then whatever status the callbacks have stored when the
        // search call returns.
        m_hSearchEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        search(server);
        const bool timedOut = m_hSearchEnded && !WaitForSearchEnd(m_hSearchEnded);
        if (timedOut) log.Log(QVLogging::LOG_ERROR, __LINE__, u"The discovery search timed out");
        // Unregistered, the client hears nothing more: its status is the search's result.
        if ((code = server->UnregisterClient(this)) != 0)
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"IDiscoveryServer::UnregisterClient failed, err=%d", code);
        // A time-out overrides anything the callbacks stored. Otherwise the result is the status
        // left by Add and SearchFailed, which the Search methods start at DMError_NotFound.
        result = timedOut ? DMError_NotFound : m_hrStatus;
        if (m_hSearchEnded) CloseHandle(m_hSearchEnded);
        m_hSearchEnded = nullptr;
    }
    if (server && (code = QVDiscovery::DestroyDiscoveryServer(server)) != 0)
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DestroyDiscoveryServer failed, err=%d", code);
    if ((code = QVDiscovery::TermDiscoveryLib()) != 0)
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"TermDiscoveryLib failed, err=%d", code);
    return log.m_hr = result;
}

HRESULT CDeviceDiscovery::SearchById(LPCWSTR id, CNetworkDevice* target) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CDeviceDiscovery::SearchById",
                                __LINE__);
    if (!id || !*id || !target) return log.m_hr = DMError_InvalidArg;
    try {
        std::u16string text(id);
        // A bare ID gets the "uuid:" prefix: "1234" becomes "uuid:1234". "URN:x" stays as it is,
        // because the prefix check ignores case.
        if (!StartsWithNoCase(text, u"urn:") && !StartsWithNoCase(text, u"uuid:")) text = u"uuid:" + text;
        m_pTargetDevice = target;
        m_pTargetDevices = nullptr;
        // Starting at DMError_NotFound makes a search that reports no matching device fail with
        // NotFound.
        m_hrStatus = DMError_NotFound;
        CSearchById search(*this, text);
        return log.m_hr = SearchForDevices(search);
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    }
}

HRESULT CDeviceDiscovery::SearchByAddress(LPCWSTR address, CNetworkDevice* target) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CDeviceDiscovery::SearchByAddress", __LINE__);
    if (!address || !*address || !target) return log.m_hr = DMError_InvalidArg;
    try {
        m_pTargetDevice = target;
        m_pTargetDevices = nullptr;
        // The address is passed to the server exactly as given, with no prefix added.
        m_hrStatus = DMError_NotFound;
        CSearchByAddress search(*this, address);
        return log.m_hr = SearchForDevices(search);
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    }
}

HRESULT CDeviceDiscovery::SearchByType(LPCWSTR type, CNetworkDevices* target) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CDeviceDiscovery::SearchByType",
                                __LINE__);
    if (!target) return log.m_hr = DMError_InvalidArg;
    m_pTargetDevice = nullptr;
    // Collects into a device collection rather than one device. The type may be null, and it is
    // forwarded unchanged.
    m_pTargetDevices = target;
    m_hrStatus = DMError_NotFound;
    CSearchByType search(*this, type);
    return log.m_hr = SearchForDevices(search);
}

// Called by the server for each device it finds. With a single target, the device is taken when
// the target's GUID is empty or equals the found ID ignoring case, and the target is initialised
// from it. With a collection, a new ID is added; one already present is logged and skipped.
void CDeviceDiscovery::Add(QVDiscovery::IDiscoveredDevice* found, BSTR) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CDeviceDiscovery::Add", __LINE__);
    if (!found) return;
    HRESULT hr = DMError_Internal;
    IDevice* taken = nullptr;
    // A device with no ID is handled as having the empty ID.
    const std::u16string id = found->GetID() ? found->GetID() : u"";
    if (!m_pTargetDevice) {
        if (m_pTargetDevices) {
            CNetworkDevice* device = nullptr;
            // A nonzero result from FindDevice means the ID is not in the collection yet, so the
            // device is added.
            if (m_pTargetDevices->FindDevice(id.c_str(), &device) != 0) {
                hr = m_pTargetDevices->AddDevice(found, &device, nullptr);
                if (hr == 0) taken = device;
            } else {
                log.Log(QVLogging::LOG_INFO, __LINE__, u"Ignoring a duplicate network device\n");
            }
        }
    } else if (m_pTargetDevice->GetGUID().empty() || EqualsNoCase(m_pTargetDevice->GetGUID(), id)) {
        hr = m_pTargetDevice->Init(found, nullptr);
        if (hr == 0) taken = m_pTargetDevice;
    }
    if (hr != 0) {
        // A failure becomes the status only while no device has been taken. Once a success sets
        // the status to 0, later failures leave it at 0.
        if (m_hrStatus != 0) m_hrStatus = hr;
        return;
    }
    m_hrStatus = 0;
    // The callback hears only about devices that were taken.
    if (m_pCallback) m_pCallback->OnAddDevice(taken);
}

// Marks a reported device offline and tells the callback. A single target uses the same GUID rule
// as Add. A collection looks the device up by its ID and ignores unknown IDs. The device stays in
// the collection.
void CDeviceDiscovery::Remove(QVDiscovery::IDiscoveredDevice* found, BSTR) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CDeviceDiscovery::Remove",
                                __LINE__);
    if (!found) return;
    const std::u16string id = found->GetID() ? found->GetID() : u"";
    CNetworkDevice* device = nullptr;
    if (m_pTargetDevice) {
        if (!m_pTargetDevice->GetGUID().empty() && !EqualsNoCase(m_pTargetDevice->GetGUID(), id)) return;
        device = m_pTargetDevice;
    } else if (m_pTargetDevices && !id.empty()) {
        m_pTargetDevices->FindDevice(id.c_str(), &device);
    }
    if (!device) return;
    device->SetOnline(false);
    if (m_pCallback) m_pCallback->OnRemoveDevice(device);
}

// The shared end of both of the server's end reports. The callback is told of failure or
// completion according to the status, then the event is set, which releases WaitForSearchEnd.
void CDeviceDiscovery::Ended() {
    if (m_pCallback) {
        if (m_hrStatus != 0)
            m_pCallback->OnSearchFailed(m_hrStatus);
        else
            m_pCallback->OnSearchComplete();
    }
    if (m_hSearchEnded) SetEvent(m_hSearchEnded);
}

void CDeviceDiscovery::SearchComplete(BSTR) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CDeviceDiscovery::SearchComplete", __LINE__);
    Ended();
}

void CDeviceDiscovery::SearchFailed(INT code, BSTR) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CDeviceDiscovery::SearchFailed",
                                __LINE__);
    // The server's failure code replaces the status only while no device has been taken, so a
    // search that found something still ends in success.
    if (m_hrStatus != 0 && code != 0) m_hrStatus = MapDiscoveryError(code);
    Ended();
}

bool CDeviceDiscovery::SearchProgress(BYTE percent, BSTR) {
    // Without a callback the search always continues; the percentage is passed on as a double.
    return m_pCallback ? m_pCallback->OnSearchProgress(static_cast<double>(percent), 7) : true;
}

}  // namespace QVDeviceManager

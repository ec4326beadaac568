// QVRestScan::CRestStiHandler: the device's events from the registry and the walk-up scan query
// behind each interrupt.
#include "scanner/sti/RestStiHandler.h"

#include "devicemodel/scan/IWalkupScan.h"
#include "scanner/log2/CallTracer.h"

#include <algorithm>

namespace QVRestScan {

namespace {

// The destination size given to wcsncpy_s for an event name; the subkey name buffer has one more
// WCHAR so a 256-character name still has its terminator.
constexpr DWORD kEventNameChars = 256;
// Byte limit for reading the GUID value; the buffer holds one extra WCHAR and starts zeroed, so
// the text stays terminated even when the value fills all 260 bytes without its own null.
constexpr DWORD kGuidValueBytes = 260;
// Tries per interrupt block; with a 500 ms pause after each failed query, a block that never gets
// an answer holds the event thread about 20 × 0.5 s = 10 s before it maps to GUID_NULL.
constexpr int kEventQueries = 20;
constexpr DWORD kQueryRetryPauseMs = 500;

}  // namespace

CRestStiHandler::CRestStiHandler(CLog2* log, IRestScan2* engine, CCriticalSection2* engineSection)
    : CBaseStiHandler(log), m_pEngine(engine), m_pEngineSection(engineSection) {}

CRestStiHandler::~CRestStiHandler() {
    // The thread runs this class's operations: it ends before this part goes.
    HRESULT hr = DisableStiEventMonitoring(FALSE);
    // A failure here is only logged; destruction goes on and the event list is still cleared.
    if (FAILED(hr) && m_pLog)
        m_pLog->LogMessage(u"%s Error!. DisableStiEventMonitoring(FALSE) returns hResult=0x%x",
                           u"QVRestScan::CRestStiHandler::~CRestStiHandler", hr);
    std::lock_guard<std::mutex> guard(m_eventsLock);
    m_events.clear();
}

HRESULT CRestStiHandler::StiInitialize(const WCHAR* portName, ULONG ioType, ULONG stiCapabilities,
                                       HKEY parametersKey) {
    CHRESULT2 trace(m_pLog, u"QVRestScan::CRestStiHandler::StiInitialize", 0, nullptr, 0);
    // The events load before the base call, since the base sets monitoring up only when the device
    // has at least one event.
    LoadEvents(parametersKey);
    return trace = CBaseStiHandler::StiInitialize(portName, ioType, stiCapabilities, parametersKey);
}

HRESULT CRestStiHandler::GetNumStiEvents(ULONG* count) {
    CHRESULT2 trace(m_pLog, u"QVRestScan::CRestStiHandler::GetNumStiEvents", 0, nullptr, 0);
    if (!count) return trace = E_POINTER;
    std::lock_guard<std::mutex> guard(m_eventsLock);
    *count = ULONG(m_events.size());
    return trace = S_OK;
}

HRESULT CRestStiHandler::GetStiEventInfo(ULONG index, STI_EVENT_INFO* info) {
    CHRESULT2 trace(m_pLog, u"QVRestScan::CRestStiHandler::GetStiEventInfo", 0, nullptr, 0);
    if (!info) return trace = E_POINTER;
    std::lock_guard<std::mutex> guard(m_eventsLock);
    // Valid indexes run from 0 to count − 1: with 3 events, index 3 gives E_INVALIDARG.
    if (index >= m_events.size()) return trace = E_INVALIDARG;
    info->guid = m_events[index].guid;
    // Names longer than 255 characters are cut to fit, keeping the terminator.
    wcsncpy_s(info->szName, kEventNameChars, m_events[index].szName, _TRUNCATE);
    return trace = S_OK;
}

// ---- the registry's events ----

void CRestStiHandler::LoadEvents(HKEY parametersKey) {
    static const WCHAR* const kFunction = u"QVRestScan::CRestStiHandler::LoadEvents";
    {
        std::lock_guard<std::mutex> guard(m_eventsLock);
        // Cleared first so a repeated StiInitialize does not append duplicates; a missing Events
        // key leaves the list empty, and the count becomes 0.
        m_events.clear();
    }
    HKEY eventsKey = nullptr;
    LONG status = RegOpenKeyExW(parametersKey, u"Events", 0, KEY_READ, &eventsKey);
    if (status != ERROR_SUCCESS) {
        if (m_pLog) m_pLog->LogMessage(u"%s Failed to open Events key. lResult=%d", kFunction, status);
    } else {
        // The walk ends at the first failing enumeration, normally when no subkeys are left; any
        // later subkeys are then not read.
        for (DWORD index = 0;; ++index) {
            WCHAR name[kEventNameChars + 1] = {};
            DWORD chars = kEventNameChars + 1;
            if (RegEnumKeyExW(eventsKey, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            // A subkey that does not open, or has no parsable string GUID, is skipped; the list
            // keeps enumeration order, and its first entry is the one every walk-up scan maps to.
            LoadEventInfo(eventsKey, name);
        }
        RegCloseKey(eventsKey);
    }
    ULONG count = 0;
    {
        std::lock_guard<std::mutex> guard(m_eventsLock);
        count = ULONG(m_events.size());
    }
    // The count is taken under the lock and logged outside it, so logging never holds up other
    // threads on the list.
    if (m_pLog) m_pLog->LogMessage(u"%s Found %d events", kFunction, count);
}

void CRestStiHandler::LoadEventInfo(HKEY eventsKey, const WCHAR* name) {
    static const WCHAR* const kFunction = u"QVRestScan::CRestStiHandler::LoadEventInfo";
    HKEY eventKey = nullptr;
    LONG status = RegOpenKeyExW(eventsKey, name, 0, KEY_READ, &eventKey);
    if (status != ERROR_SUCCESS) {
        if (m_pLog) m_pLog->LogMessage(u"%s Failed to open Event %s key. lResult=%d", kFunction, name, status);
        return;
    }
    WCHAR text[kGuidValueBytes / sizeof(WCHAR) + 1] = {};
    DWORD bytes = kGuidValueBytes;
    DWORD type = 0;
    status = RegQueryValueExW(eventKey, u"GUID", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
    // Only string types are accepted; REG_EXPAND_SZ text is used as read, without expansion.
    if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
        GUID guid = GUID_NULL;
        // A value that does not parse as a GUID is logged and the event left out.
        if (FAILED(IIDFromString(text, &guid))) {
            if (m_pLog)
                m_pLog->LogMessage(LOG2_CLASS_ERROR | LOG2_AREA_MESSAGE,
                                   u"ERROR in INF/WIX file for Scan GUID, string parsed as %s", text);
        } else {
            STI_EVENT_INFO info{};
            info.guid = guid;
            wcsncpy_s(info.szName, kEventNameChars, name, _TRUNCATE);
            {
                std::lock_guard<std::mutex> guard(m_eventsLock);
                m_events.push_back(info);
            }
            if (m_pLog) m_pLog->LogMessage(u"%s Event: %s: GUID: %s", kFunction, name, text);
        }
    }
    RegCloseKey(eventKey);
}

// ---- the event thread's walk-up object ----

bool CRestStiHandler::UsbEventThreadInitAfterDeviceOpen() {
    // Reset first, so a missing engine or a failed open returns false and the thread does no
    // reading.
    m_bSubscribed = false;
    if (m_pEngine) {
        // The engine section covers both the open and the subscribe, so no engine call by the
        // scanner object runs between them.
        CAutoCriticalSection guard(m_pEngineSection);
        QVDeviceModel::IWalkupScan* walkup = nullptr;
        // The walk-up object is kept only once Subscribe succeeds; on any other result
        // m_pWalkupScan stays null and the deinit has nothing to do.
        if (SUCCEEDED(m_pEngine->OpenWalkupScanSession(&walkup))) {
            if (walkup && SUCCEEDED(walkup->Subscribe(nullptr))) {
                m_pWalkupScan = walkup;
                m_bSubscribed = true;
            } else {
                // The thread skips its deinit when this fails: the session opened here is
                // closed here, or its reference would stay with the engine.
                m_pEngine->CloseWalkupScanSession();
            }
        }
    }
    if (m_pLog) m_pLog->LogMessage(u"WalkupScan subscribed = %s", m_bSubscribed ? u"TRUE" : u"FALSE");
    return m_bSubscribed;
}

void CRestStiHandler::UsbEventThreadDeinitBeforeDeviceClose() {
    if (!m_pWalkupScan) return;
    CAutoCriticalSection guard(m_pEngineSection);
    // With a disconnected device the unsubscribe is skipped and only the session is closed; the
    // pointer is cleared last so a second call returns at once.
    if (m_bSubscribed && !IsDeviceDisconnected()) m_pWalkupScan->Unsubscribe(nullptr);
    m_bSubscribed = false;
    m_pEngine->CloseWalkupScanSession();
    m_pWalkupScan = nullptr;
}

// The interrupt bytes are not read: an interrupt only prompts a query of the walk-up object.
void CRestStiHandler::MapUsbInterruptToEventGuid(const BYTE*, DWORD, GUID* eventGuid) {
    static const WCHAR* const kFunction = u"QVRestScan::CRestStiHandler::MapUsbInterruptToEventGuid";
    *eventGuid = GUID_NULL;
    if (!m_pWalkupScan || !m_bSubscribed) return;
    // A successful query ends the loop either way, with no scan giving GUID_NULL; a failed one
    // pauses 500 ms and retries. Three failures then a success maps about 1.5 s after the
    // interrupt.
    for (int failures = 1; failures <= kEventQueries; ++failures) {
        bool received = false;
        LONG eventType = 0;
        HRESULT hr;
        {
            CAutoCriticalSection guard(m_pEngineSection);
            // The engine section is held for the query only, not for the pause, so the scanner
            // object's own engine calls can run between retries.
            hr = m_pWalkupScan->IsNewScanEventReceived(received, eventType);
        }
        if (SUCCEEDED(hr)) {
            if (!received) {
                if (m_pLog) m_pLog->LogText(u"Event received, but not a scan event, do nothing");
                return;
            }
            std::lock_guard<std::mutex> guard(m_eventsLock);
            // The reported eventType is not used: every scan request maps to the first listed
            // event, or to GUID_NULL when none loaded.
            if (m_events.empty()) return;
            *eventGuid = m_events.front().guid;
            if (m_pLog) m_pLog->LogMessage(u"%s Setting Event to %s", kFunction, static_cast<const WCHAR*>(m_events.front().szName));
            return;
        }
        // A stop ends the retries at once.
        if (PauseUnlessShutdown(kQueryRetryPauseMs)) return;
        if (m_pLog)
            m_pLog->LogMessage(LOG2_CLASS_ERROR | LOG2_AREA_MESSAGE,
                               u"%s Failed to query event type (retry %d)  hr = 0x%08X", kFunction, failures, hr);
    }
}

}  // namespace QVRestScan

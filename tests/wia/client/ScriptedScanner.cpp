// The scripted scanner object and its class object for the scanner client's tests.
#include "tests/wia/client/ScriptedScanner.h"

#include "platform/regseed.h"
#include "platform/text.h"
#include "scanner/contract/DriverErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace clienttest {

namespace {

// Folds IsEqualGUID's BOOL into a bool, so every interface check in this file reads as a plain
// condition.
bool SameGuid(REFIID a, REFIID b) { return IsEqualGUID(a, b) != FALSE; }

using SetClassObject = void (*)(IUnknown*);

// Finds the setter exported by the server library. Loading the same path that Serve writes as the
// InprocServer32 entry maps the module COM loads for the scripted CLSID, so the setter fills the
// same class-object slot that DllGetClassObject reads. Returns null when the library or the export
// can't be found, which Serve asserts against.
SetClassObject ServerEntry() {
    HMODULE library = LoadLibraryW(plat::Utf8ToUtf16(QVTEST_SCANNER_SERVER).c_str());
    if (!library) return nullptr;
    return reinterpret_cast<SetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(library, "QvTestSetScannerClassObject")));
}

}  // namespace

// Offers the listed interfaces and fills the flatbed, ADF2, ADF3, compression, event and buffer
// records. `reads`, `sheets` and `failures` stay empty, so ReadScanEx answers S_FALSE and
// ADFIsReady reports an empty feeder until a test edits the script.
ScannerScript FeederScript() {
    ScannerScript s;
    s.offered = {IID_IADF, IID_IADF2, IID_IADF3, IID_ICompression, IID_IResCCD, IID_IHWProperty,
                 IID_ILampInstantWarmup, IID_IEventNotify};
    // Copies the 14 characters of the model name without a terminator; any bytes after them keep
    // the zero the record's initializer gave them.
    std::memcpy(s.flatbed.byModelNumber, "ZQ Inkjet 3000", 14);
    s.flatbed.wOpticalResolution = 1200;
    s.flatbed.wMaximumXResolution = s.flatbed.wMaximumYResolution = 1200;
    s.flatbed.wMinimumResolution = 75;
    s.flatbed.dwMaximumWidth = 2550;
    s.flatbed.dwMinimumWidth = 150;
    s.flatbed.dwMaximumHeight = 3508;
    s.flatbed.dwMinimumHeight = 150;
    s.flatbed.dwScanModesSupported = SCAN_MODE_COLOR | SCAN_MODE_GREYSCALE | SCAN_MODE_BW;
    s.flatbed.wGreyChannelsSupported = GREY_CHANNEL_GREEN;
    s.flatbed.byColorBitsPerChannel[0] = 8;
    s.flatbed.byGreyBitsPerChannel[0] = 8;
    s.adf2.byHasADF = 1;
    s.adf2.wOpticalResolution = 600;
    s.adf2.dwADFOptionsSupported = T_ADF_SINGLEPAGE_FLOW | T_ADF_MULTIPAGE_FLOW;
    s.adf2.dwMaximumWidth = 2550;
    s.adf2.dwMaximumHeight = 4200;
    s.adf2.dwScanModesSupported = SCAN_MODE_COLOR | SCAN_MODE_GREYSCALE;
    s.adf3.byHasADF = 1;
    s.adf3.wMaxFeederCapacity = 35;
    s.compression.dwTypesOfCompression = T_COMPRESS_NONE | T_COMPRESS_JPEG;
    s.compression.dwCompressionLongevity = T_COMPRESS_WIRE_ONLY;
    s.compression.dwCompressionOptions = T_COMPRESS_OPT_JPEG_LEVEL;
    s.events.dwAppEventsSupported = T_EVENT_SW_CANCEL;
    // 300 bytes per line over 100 pixels is 3 bytes a pixel, and 50 lines make 15000 bytes.
    // ReadScanEx never consults this record: it hands out bytes from `reads`.
    s.bufferInfo.dwPixelWidth = 100;
    s.bufferInfo.dwPixelHeight = 50;
    s.bufferInfo.dwBytesPerLine = 300;
    return s;
}

// ---- the scanner ----

ScriptedScanner::ScriptedScanner(ScannerScript script, IScanner* inner)
    : m_script(std::move(script)),
      m_entered(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_release(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_cancelEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_inner(inner) {
    // Without an inner object every method answers from the script. With one, the scanner keeps
    // its own reference, released in the destructor, and asks for each sub-interface. Any the
    // inner object lacks stay null, and the matching methods fall back to the script. m_innerADF
    // is only IADF3, so the ADF4 and ADF lamp methods always answer from the script.
    if (!m_inner) return;
    m_inner->AddRef();
    m_inner->QueryInterface(IID_IADF3, reinterpret_cast<void**>(&m_innerADF));
    m_inner->QueryInterface(IID_ICompression, reinterpret_cast<void**>(&m_innerCompression));
    m_inner->QueryInterface(IID_IResCCD, reinterpret_cast<void**>(&m_innerResCCD));
    m_inner->QueryInterface(IID_IHWProperty, reinterpret_cast<void**>(&m_innerHW));
    m_inner->QueryInterface(IID_IEventNotify, reinterpret_cast<void**>(&m_innerEvents));
    m_inner->QueryInterface(IID_IStiHandler, reinterpret_cast<void**>(&m_innerSti));
}

// Releases every inner pointer that was obtained, m_inner last, then closes the three events. The
// destructor is private, so only Release reaches it.
ScriptedScanner::~ScriptedScanner() {
    for (IUnknown* inner : std::initializer_list<IUnknown*>{m_innerADF, m_innerCompression, m_innerResCCD, m_innerHW,
                                                            m_innerEvents, m_innerSti, m_inner})
        if (inner) inner->Release();
    CloseHandle(m_entered);
    CloseHandle(m_release);
    CloseHandle(m_cancelEvent);
}

// Decrements atomically and deletes at zero. The count starts at 1 for whoever called `new`.
STDMETHODIMP_(ULONG) ScriptedScanner::Release() {
    const ULONG refs = --m_refs;
    if (refs == 0) delete this;
    return refs;
}

// With an inner object the answer mirrors the inner object's QueryInterface, and the scripted
// `offered` list is ignored. The probe reference is dropped at once. Without one, `offered` is
// searched under the lock, because Edit may change it from another thread.
bool ScriptedScanner::Offers(REFIID iid) {
    if (m_inner) {
        IUnknown* probe = nullptr;
        if (FAILED(m_inner->QueryInterface(iid, reinterpret_cast<void**>(&probe))) || !probe) return false;
        probe->Release();
        return true;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    return std::any_of(m_script.offered.begin(), m_script.offered.end(), [&](const GUID& g) { return SameGuid(g, iid); });
}

// IUnknown and IScanner are always answered. Every other IID must pass Offers before it is mapped
// to a base. All four ADF IIDs get the IADF4 base. An offered IID that matches no branch gets the
// IScanner pointer.
STDMETHODIMP ScriptedScanner::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    IUnknown* answer = nullptr;
    if (SameGuid(riid, IID_IUnknown) || SameGuid(riid, IID_IScanner))
        answer = static_cast<IScanner*>(this);
    else if (!Offers(riid))
        return E_NOINTERFACE;
    else if (SameGuid(riid, IID_IADF) || SameGuid(riid, IID_IADF2) || SameGuid(riid, IID_IADF3) ||
             SameGuid(riid, IID_IADF4))
        answer = static_cast<IADF4*>(this);
    else if (SameGuid(riid, IID_ICompression))
        answer = static_cast<ICompression*>(this);
    else if (SameGuid(riid, IID_IResCCD))
        answer = static_cast<IResCCD*>(this);
    else if (SameGuid(riid, IID_IHWProperty))
        answer = static_cast<IHWProperty*>(this);
    else if (SameGuid(riid, IID_IEventNotify))
        answer = static_cast<IEventNotify*>(this);
    else if (SameGuid(riid, IID_ILampInstantWarmup))
        answer = static_cast<ILampInstantWarmup*>(this);
    else if (SameGuid(riid, IID_INetworkScanReserve))
        answer = static_cast<INetworkScanReserve*>(this);
    else if (SameGuid(riid, IID_IResolution))
        answer = static_cast<IResolution*>(this);
    else if (SameGuid(riid, IID_IOptional73C93BB4))
        answer = static_cast<IOptional73C93BB4*>(this);
    else if (SameGuid(riid, IID_IOptional46D00E3B))
        answer = static_cast<IOptional46D00E3B*>(this);
    else if (SameGuid(riid, IID_IOptional4D623AE3))
        answer = static_cast<IOptional4D623AE3*>(this);
    else if (SameGuid(riid, IID_IOptional3198F15C))
        answer = static_cast<IOptional3198F15C*>(this);
    else if (SameGuid(riid, IID_IOptional00A3981B))
        answer = static_cast<IOptional00A3981B*>(this);
    else if (SameGuid(riid, IID_IStiHandler))
        answer = static_cast<IStiHandler*>(this);
    else
        answer = static_cast<IScanner*>(this);  // the interfaces a client only holds
    // One reference for the pointer handed out, whichever base it is.
    AddRef();
    *object = answer;
    return S_OK;
}

// Returns a copy taken under the lock, so a test can inspect it while other threads keep calling.
std::vector<std::string> ScriptedScanner::Calls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

// Counts exact names and names followed by an argument list. Count("ReadScanEx") matches
// "ReadScanEx(4096)", while Count("ReadScanEx(4096)") matches only that exact entry.
size_t ScriptedScanner::Count(const std::string& name) {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<size_t>(std::count_if(m_calls.begin(), m_calls.end(), [&](const std::string& call) {
        return call == name || call.rfind(name + "(", 0) == 0;
    }));
}

// Copies under the lock, because GetBufferInfo may write it from the client's thread.
SCANNER_PARAMETERS ScriptedScanner::LastParameters() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastParameters;
}

std::vector<BYTE> ScriptedScanner::LastGammaTable() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastGamma;
}

// m_entered is manual-reset and nothing here resets it, so once one call has blocked, every later
// WaitBlocked returns true at once.
bool ScriptedScanner::WaitBlocked(DWORD ms) { return WaitForSingleObject(m_entered, ms) == WAIT_OBJECT_0; }

// m_release is also manual-reset and never reset here, so after one Unblock any later blocking
// call passes straight through.
void ScriptedScanner::Unblock() { SetEvent(m_release); }

// Every call is recorded first, including calls the script fails. The failure key is the name cut
// at '(': "SetGammaTable(256)" looks up "SetGammaTable", and a name without '(' is used whole.
// Failure entries are never removed, so every later call of that method fails as well. *e is
// zeroed only when the method has an error slot.
bool ScriptedScanner::Enter(const std::string& name, HRESULT& hr, ULONG* e) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(name);
    if (e) *e = 0;
    auto failure = m_script.failures.find(name.substr(0, name.find('(')));
    if (failure == m_script.failures.end()) return false;
    hr = failure->second.first;
    if (e) *e = failure->second.second;
    return true;
}

// blockIn is checked and cleared under the lock, so only one call blocks until a test sets it
// again. The wait happens outside the lock, so other threads' calls, including SendAppEvent's
// cancel, still get through. The function returns true only when the cancel event (index 1) ended
// the wait; a non-cancellable call waits on m_release alone.
bool ScriptedScanner::MaybeBlock(const std::string& name, bool cancellable) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_script.blockIn != name) return false;
        m_script.blockIn.clear();
    }
    SetEvent(m_entered);
    const HANDLE waits[2] = {m_release, m_cancelEvent};
    return WaitForMultipleObjects(cancellable ? 2 : 1, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
}

// Declares `failed` in the calling method's scope, so it can appear only once per method. A
// scripted failure returns before any forwarding, so the inner object never sees that call.
#define QV_SCRIPTED_ENTER(name, e)        \
    HRESULT failed = S_OK;                \
    if (Enter(name, failed, e)) return failed

STDMETHODIMP ScriptedScanner::OpenScannerSession(LPWSTR pszDevName, ULONG dwDevIOType, ULONG* phSession, ULONG* e) {
    QV_SCRIPTED_ENTER("OpenScannerSession", e);
    // The fixed session handle is only echoed back by the client; no scripted method checks it.
    if (m_inner) return m_inner->OpenScannerSession(pszDevName, dwDevIOType, phSession, e);
    *phSession = 0x51;
    return S_OK;
}

STDMETHODIMP ScriptedScanner::CloseScannerSession(ULONG hSession, ULONG* e) {
    QV_SCRIPTED_ENTER("CloseScannerSession", e);
    if (m_inner) return m_inner->CloseScannerSession(hSession, e);
    // Closing a session drops any locks still counted, but only without an inner object.
    m_lockDepth.store(0);
    return S_OK;
}

STDMETHODIMP ScriptedScanner::LockScanner(ULONG hSession, USHORT wLockType, ULONG dwTimeout, ULONG* e) {
    QV_SCRIPTED_ENTER("LockScanner", e);
    // May block here before forwarding, but not cancellably, so only Unblock releases it. The
    // depth rises on any success, inner or scripted.
    MaybeBlock("LockScanner", false);
    HRESULT hr = m_inner ? m_inner->LockScanner(hSession, wLockType, dwTimeout, e) : S_OK;
    if (SUCCEEDED(hr)) ++m_lockDepth;
    return hr;
}

STDMETHODIMP ScriptedScanner::UnlockScanner(ULONG hSession, ULONG* e) {
    QV_SCRIPTED_ENTER("UnlockScanner", e);
    if (m_inner) {
        // With an inner object the depth falls on the inner object's success, even when it is
        // already 0.
        HRESULT hr = m_inner->UnlockScanner(hSession, e);
        if (SUCCEEDED(hr)) --m_lockDepth;
        return hr;
    }
    // Without an inner object an unlock beyond the locks taken is refused. For example, Lock,
    // Unlock, Unlock makes the second Unlock fail with GERR_SCANNER_NOT_LOCKED.
    if (m_lockDepth.load() <= 0) {
        *e = GERR_SCANNER_NOT_LOCKED;
        return E_FAIL;
    }
    --m_lockDepth;
    return S_OK;
}

STDMETHODIMP ScriptedScanner::GetLampStatus(ULONG hSession, BYTE* pbLampOn, ULONG* e) {
    QV_SCRIPTED_ENTER("GetLampStatus", e);
    if (m_inner) return m_inner->GetLampStatus(hSession, pbLampOn, e);
    std::lock_guard<std::mutex> guard(m_lock);
    *pbLampOn = m_script.lampOn;
    return S_OK;
}

STDMETHODIMP ScriptedScanner::LampOn(ULONG hSession, ULONG* e) {
    QV_SCRIPTED_ENTER("LampOn", e);
    if (m_inner) return m_inner->LampOn(hSession, e);
    std::lock_guard<std::mutex> guard(m_lock);
    m_script.lampOn = 1;
    return S_OK;
}

STDMETHODIMP ScriptedScanner::LampOff(ULONG hSession, ULONG* e) {
    QV_SCRIPTED_ENTER("LampOff", e);
    // Leaves m_script.lampOn as it is, so GetLampStatus keeps reporting its last scripted value.
    return m_inner ? m_inner->LampOff(hSession, e) : S_OK;
}

STDMETHODIMP ScriptedScanner::GetScannerCapabilities(ULONG hSession, SCANNER_CAPABILITIES* caps, ULONG* e) {
    QV_SCRIPTED_ENTER("GetScannerCapabilities", e);
    if (m_inner) return m_inner->GetScannerCapabilities(hSession, caps, e);
    return Give(caps, &ScannerScript::flatbed);
}

STDMETHODIMP ScriptedScanner::GetBufferInfo(ULONG hSession, SCANNER_PARAMETERS* params, BUFFER_INFO* info, ULONG* e) {
    QV_SCRIPTED_ENTER("GetBufferInfo", e);
    // The parameters are recorded before forwarding, so LastParameters sees them even when the
    // inner object fails. They are not recorded when the script fails the call, because Enter
    // returns first.
    if (params) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lastParameters = *params;
    }
    if (m_inner) return m_inner->GetBufferInfo(hSession, params, info, e);
    return Give(info, &ScannerScript::bufferInfo);
}

STDMETHODIMP ScriptedScanner::InitializeScanner(ULONG hSession, ULONG* e) {
    QV_SCRIPTED_ENTER("InitializeScanner", e);
    return m_inner ? m_inner->InitializeScanner(hSession, e) : S_OK;
}

STDMETHODIMP ScriptedScanner::ResetScanner(ULONG hSession, ULONG* e) {
    QV_SCRIPTED_ENTER("ResetScanner", e);
    return m_inner ? m_inner->ResetScanner(hSession, e) : S_OK;
}

STDMETHODIMP ScriptedScanner::SetScannerParameters(ULONG hSession, SCANNER_PARAMETERS* params, ULONG* e) {
    QV_SCRIPTED_ENTER("SetScannerParameters", e);
    return m_inner ? m_inner->SetScannerParameters(hSession, params, e) : S_OK;
}

STDMETHODIMP ScriptedScanner::SetGammaTable(ULONG hSession, ULONG uSz, BYTE* r, BYTE* g, BYTE* b, ULONG* e) {
    // The table size goes into the recorded name. Only the red table is kept, uSz bytes long.
    QV_SCRIPTED_ENTER("SetGammaTable(" + std::to_string(uSz) + ")", e);
    if (r) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lastGamma.assign(r, r + uSz);
    }
    return m_inner ? m_inner->SetGammaTable(hSession, uSz, r, g, b, e) : S_OK;
}

STDMETHODIMP ScriptedScanner::StartScan(ULONG hSession, ULONG* e) {
    QV_SCRIPTED_ENTER("StartScan", e);
    // A scripted block happens before any state is reset.
    MaybeBlock("StartScan", false);
    if (m_inner) return m_inner->StartScan(hSession, e);
    std::lock_guard<std::mutex> guard(m_lock);
    // Restarts the page pattern at byte 0 and clears the previous scan's cancel, both flag and
    // event, so that cancel can't end this scan's reads.
    m_pageOffset = 0;
    m_cancelRequested = false;
    ResetEvent(m_cancelEvent);
    return S_OK;
}

STDMETHODIMP ScriptedScanner::StopScan(ULONG hSession, ULONG* e) {
    QV_SCRIPTED_ENTER("StopScan", e);
    if (m_inner) return m_inner->StopScan(hSession, e);
    std::lock_guard<std::mutex> guard(m_lock);
    // A cancel sent since StartScan surfaces here as GERR_CANCEL_PRESSED.
    if (m_cancelRequested) {
        *e = GERR_CANCEL_PRESSED;
        return E_FAIL;
    }
    return S_OK;
}

STDMETHODIMP ScriptedScanner::ReadScan(ULONG hSession, BYTE* buffer, ULONG dwBytes, ULONG* e) {
    // Recorded as "ReadScanEx(<bytes>)", never as ReadScan; the count read is dropped.
    ULONG read = 0;
    return ReadScanEx(hSession, buffer, dwBytes, &read, e);
}

STDMETHODIMP ScriptedScanner::ReadScanEx(ULONG hSession, BYTE* buffer, ULONG dwBytes, ULONG* read, ULONG* e) {
    // Checks run in this order under the lock: a pending cancel, then the read queue. An empty
    // queue gives S_FALSE with 0 bytes.
    QV_SCRIPTED_ENTER("ReadScanEx(" + std::to_string(dwBytes) + ")", e);
    if (m_inner) return m_inner->ReadScanEx(hSession, buffer, dwBytes, read, e);
    *read = 0;
    ReadAnswer answer;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_cancelRequested) {
            *e = GERR_CANCEL_PRESSED;
            return E_FAIL;
        }
        if (m_script.reads.empty()) return S_FALSE;
        answer = m_script.reads.front();
        m_script.reads.pop_front();
        // A blocking answer overwrites any blockIn the test set, so that this call is the one that
        // waits. The wait is cancellable.
        if (answer.block) m_script.blockIn = "ReadScanEx";
    }
    // A cancel during the wait fails the read with GERR_CANCEL_PRESSED, and no bytes are written.
    if (answer.block && MaybeBlock("ReadScanEx", true)) {
        *e = GERR_CANCEL_PRESSED;
        return E_FAIL;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // kAll (0xFFFFFFFF) yields dwBytes. Bytes continue the pattern from m_pageOffset: at offset
    // 250, a 4-byte read gives 250, 0, 1, 2, because PatternByte wraps at 251. The scripted hr and
    // error are returned even when bytes were delivered.
    const ULONG bytes = std::min(answer.bytes, dwBytes);
    for (ULONG i = 0; i < bytes; ++i) buffer[i] = PatternByte(m_pageOffset + i);
    m_pageOffset += bytes;
    *read = bytes;
    *e = answer.error;
    return answer.hr;
}

STDMETHODIMP ScriptedScanner::GetADFCapabilities(ULONG hSession, ADF_CAPABILITIES* caps, ULONG* e) {
    QV_SCRIPTED_ENTER("GetADFCapabilities", e);
    if (m_innerADF) return m_innerADF->GetADFCapabilities(hSession, caps, e);
    *caps = {};
    return S_OK;
}

STDMETHODIMP ScriptedScanner::ADFPaperFeed(ULONG hSession, ULONG* e) {
    QV_SCRIPTED_ENTER("ADFPaperFeed", e);
    return m_innerADF ? m_innerADF->ADFPaperFeed(hSession, e) : S_OK;
}

STDMETHODIMP ScriptedScanner::ADFIsReady(ULONG hSession, BYTE* ready, ULONG* e) {
    QV_SCRIPTED_ENTER("ADFIsReady", e);
    if (m_innerADF) return m_innerADF->ADFIsReady(hSession, ready, e);
    std::lock_guard<std::mutex> guard(m_lock);
    *ready = m_script.sheets > 0 ? 1 : 0;
    if (!*ready) *e = GERR_ADF_EMPTY;
    return S_OK;
}

STDMETHODIMP ScriptedScanner::GetADF2Capabilities(ULONG hSession, ADF2_CAPABILITIES* caps, ULONG* e) {
    QV_SCRIPTED_ENTER("GetADF2Capabilities", e);
    if (m_innerADF) return m_innerADF->GetADF2Capabilities(hSession, caps, e);
    return Give(caps, &ScannerScript::adf2);
}

STDMETHODIMP ScriptedScanner::SetADFOptions(ULONG hSession, ULONG options, ULONG* e) {
    QV_SCRIPTED_ENTER("SetADFOptions(" + std::to_string(options) + ")", e);
    return m_innerADF ? m_innerADF->SetADFOptions(hSession, options, e) : S_OK;
}

STDMETHODIMP ScriptedScanner::ADFEjectMedia(ULONG hSession, ULONG* e) {
    QV_SCRIPTED_ENTER("ADFEjectMedia", e);
    return m_innerADF ? m_innerADF->ADFEjectMedia(hSession, e) : S_OK;
}

STDMETHODIMP ScriptedScanner::ADF2PaperFeed(ULONG hSession, ULONG* length, ULONG* e) {
    QV_SCRIPTED_ENTER("ADF2PaperFeed", e);
    if (m_innerADF) return m_innerADF->ADF2PaperFeed(hSession, length, e);
    std::lock_guard<std::mutex> guard(m_lock);
    // Takes one sheet, never going below 0. With 2 sheets the sequence is: ready, feed, ready,
    // feed, not ready.
    if (m_script.sheets > 0) --m_script.sheets;
    *length = 14;
    return S_OK;
}

STDMETHODIMP ScriptedScanner::GetADF3Capabilities(ULONG hSession, ADF3_CAPABILITIES* caps, ULONG* e) {
    QV_SCRIPTED_ENTER("GetADF3Capabilities", e);
    if (m_innerADF) return m_innerADF->GetADF3Capabilities(hSession, caps, e);
    return Give(caps, &ScannerScript::adf3);
}

STDMETHODIMP ScriptedScanner::GetHWDuplexToggleState(ULONG hSession, BYTE* state, ULONG* e) {
    QV_SCRIPTED_ENTER("GetHWDuplexToggleState", e);
    if (m_innerADF) return m_innerADF->GetHWDuplexToggleState(hSession, state, e);
    *state = 0;
    return S_OK;
}

STDMETHODIMP ScriptedScanner::SetHWDuplexToggleState(ULONG hSession, BYTE state, ULONG* e) {
    QV_SCRIPTED_ENTER("SetHWDuplexToggleState", e);
    return m_innerADF ? m_innerADF->SetHWDuplexToggleState(hSession, state, e) : S_OK;
}

STDMETHODIMP ScriptedScanner::ADFStartJob(ULONG hSession, ULONG* e) {
    QV_SCRIPTED_ENTER("ADFStartJob", e);
    return m_innerADF ? m_innerADF->ADFStartJob(hSession, e) : S_OK;
}

STDMETHODIMP ScriptedScanner::ADFEndJob(ULONG hSession, ULONG* e) {
    QV_SCRIPTED_ENTER("ADFEndJob", e);
    return m_innerADF ? m_innerADF->ADFEndJob(hSession, e) : S_OK;
}

// Never forwarded, since m_innerADF is only IADF3.
STDMETHODIMP ScriptedScanner::GetADF4Capabilities(ULONG, ADF4_CAPABILITIES* caps, ULONG* e) {
    QV_SCRIPTED_ENTER("GetADF4Capabilities", e);
    return Give(caps, &ScannerScript::adf4);
}

STDMETHODIMP ScriptedScanner::GetADF4ExtendedCapabilities(ULONG, void*, ADF4_EXTENDED_CAPABILITIES* caps, ULONG* e) {
    QV_SCRIPTED_ENTER("GetADF4ExtendedCapabilities", e);
    return Give(caps, &ScannerScript::adf4Extended);
}

STDMETHODIMP ScriptedScanner::GetADFLampStatus(ULONG, BYTE* on, ULONG* e) {
    QV_SCRIPTED_ENTER("GetADFLampStatus", e);
    // Reads the same lampOn as GetLampStatus, and ADFLampOn sets it.
    std::lock_guard<std::mutex> guard(m_lock);
    *on = m_script.lampOn;
    return S_OK;
}

STDMETHODIMP ScriptedScanner::ADFLampOn(ULONG, ULONG* e) {
    QV_SCRIPTED_ENTER("ADFLampOn", e);
    std::lock_guard<std::mutex> guard(m_lock);
    m_script.lampOn = 1;
    return S_OK;
}

STDMETHODIMP ScriptedScanner::GetCompressionCapabilities(ULONG hSession, COMPRESSION_CAPABILITIES* caps, ULONG* e) {
    QV_SCRIPTED_ENTER("GetCompressionCapabilities", e);
    if (m_innerCompression) return m_innerCompression->GetCompressionCapabilities(hSession, caps, e);
    return Give(caps, &ScannerScript::compression);
}

STDMETHODIMP ScriptedScanner::SetCompressionType(ULONG hSession, ULONG type, ULONG* e) {
    QV_SCRIPTED_ENTER("SetCompressionType(" + std::to_string(type) + ")", e);
    return m_innerCompression ? m_innerCompression->SetCompressionType(hSession, type, e) : S_OK;
}

STDMETHODIMP ScriptedScanner::SetCompressionLongevity(ULONG hSession, ULONG longevity, ULONG* e) {
    QV_SCRIPTED_ENTER("SetCompressionLongevity(" + std::to_string(longevity) + ")", e);
    return m_innerCompression ? m_innerCompression->SetCompressionLongevity(hSession, longevity, e) : S_OK;
}

STDMETHODIMP ScriptedScanner::SetCompressionOption(ULONG hSession, ULONG option, ULONG value, ULONG* e) {
    // Both values go into the recorded name, for example "SetCompressionOption(1,75)". Failures
    // still match on "SetCompressionOption".
    QV_SCRIPTED_ENTER("SetCompressionOption(" + std::to_string(option) + "," + std::to_string(value) + ")", e);
    return m_innerCompression ? m_innerCompression->SetCompressionOption(hSession, option, value, e) : S_OK;
}

STDMETHODIMP ScriptedScanner::GetResCCDCapabilities(ULONG hSession, USHORT method, RESCCD_CAPABILITIES* caps, ULONG* e) {
    QV_SCRIPTED_ENTER("GetResCCDCapabilities(" + std::to_string(method) + ")", e);
    if (m_innerResCCD) return m_innerResCCD->GetResCCDCapabilities(hSession, method, caps, e);
    std::lock_guard<std::mutex> guard(m_lock);
    *caps = m_script.resCCD[method == 1 ? 1 : 0];
    return S_OK;
}

STDMETHODIMP ScriptedScanner::GetResolutionCapabilities(ULONG, USHORT source, RESOLUTION_CAPABILITIES* caps, ULONG* e) {
    QV_SCRIPTED_ENTER("GetResolutionCapabilities(" + std::to_string(source) + ")", e);
    std::lock_guard<std::mutex> guard(m_lock);
    *caps = m_script.resolution[source == 1 ? 1 : 0];
    return S_OK;
}

STDMETHODIMP ScriptedScanner::GetHWPropString(ULONG hSession, LPWSTR tag, LPWSTR* value, ULONG* e) {
    QV_SCRIPTED_ENTER("GetHWPropString", e);
    if (m_innerHW) return m_innerHW->GetHWPropString(hSession, tag, value, e);
    std::lock_guard<std::mutex> guard(m_lock);
    *value = nullptr;
    // A null tag is looked up as the empty string.
    auto found = m_script.hwStrings.find(tag ? tag : u"");
    if (found == m_script.hwStrings.end()) {
        *e = GERR_INVALID_PROPERTY;
        return E_FAIL;
    }
    // Copies the terminator too: "abc" takes 4 characters, 8 bytes. The caller owns the block and
    // frees it with CoTaskMemFree. An unknown tag leaves *value null.
    const size_t bytes = (found->second.size() + 1) * sizeof(WCHAR);
    *value = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*value) return E_OUTOFMEMORY;
    std::memcpy(*value, found->second.c_str(), bytes);
    return S_OK;
}

STDMETHODIMP ScriptedScanner::GetHWPropValue(ULONG hSession, LPWSTR tag, ULONG* value, ULONG* e) {
    // The tag goes into the recorded name as UTF-8. Failures still match on "GetHWPropValue".
    QV_SCRIPTED_ENTER("GetHWPropValue(" + plat::Utf16ToUtf8(tag ? tag : u"") + ")", e);
    if (m_innerHW) return m_innerHW->GetHWPropValue(hSession, tag, value, e);
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_script.hwValues.find(tag ? tag : u"");
    *value = 0;
    if (found == m_script.hwValues.end()) {
        *e = GERR_INVALID_PROPERTY;
        return E_FAIL;
    }
    *value = found->second;
    return S_OK;
}

STDMETHODIMP ScriptedScanner::GetEventCapabilities(ULONG hSession, EVENT_CAPABILITIES* caps, ULONG* e) {
    QV_SCRIPTED_ENTER("GetEventCapabilities", e);
    if (m_innerEvents) return m_innerEvents->GetEventCapabilities(hSession, caps, e);
    return Give(caps, &ScannerScript::events);
}

STDMETHODIMP ScriptedScanner::SendAppEvent(ULONG hSession, GLYXO_EVENT event, ULONG* e) {
    QV_SCRIPTED_ENTER("SendAppEvent", e);
    if (m_innerEvents) return m_innerEvents->SendAppEvent(hSession, event, e);
    std::lock_guard<std::mutex> guard(m_lock);
    // Only the cancel bit matters. The flag fails later ReadScanEx and StopScan calls, and the
    // event wakes a ReadScanEx waiting cancellably in MaybeBlock. That wait is outside m_lock, so
    // holding the lock here doesn't stall it.
    if (static_cast<ULONG>(event) & T_EVENT_SW_CANCEL) {
        m_cancelRequested = true;
        SetEvent(m_cancelEvent);
    }
    return S_OK;
}

STDMETHODIMP ScriptedScanner::JobReserveHW(ULONG, ULONG, ULONG* e) {
    QV_SCRIPTED_ENTER("JobReserveHW", e);
    return S_OK;
}

STDMETHODIMP ScriptedScanner::JobReleaseHW(ULONG, ULONG* e) {
    QV_SCRIPTED_ENTER("JobReleaseHW", e);
    return S_OK;
}

// Returns the scripted state. SetUserReadyToScanState only records the call and leaves userReady
// unchanged.
STDMETHODIMP ScriptedScanner::GetUserReadyToScanState(ULONG, ULONG* state, ULONG* e) {
    QV_SCRIPTED_ENTER("GetUserReadyToScanState", e);
    std::lock_guard<std::mutex> guard(m_lock);
    *state = m_script.userReady;
    return S_OK;
}

STDMETHODIMP ScriptedScanner::SetUserReadyToScanState(ULONG, ULONG state, ULONG* e) {
    QV_SCRIPTED_ENTER("SetUserReadyToScanState(" + std::to_string(state) + ")", e);
    return S_OK;
}

// One body serves all five optional interfaces. It only checks the pointer and writes nothing into
// the record.
STDMETHODIMP ScriptedScanner::GetCapabilities(ULONG, BYTE* record, ULONG* e) {
    QV_SCRIPTED_ENTER("GetCapabilities", e);
    return record ? S_OK : E_POINTER;
}

// ---- IStiHandler ----

STDMETHODIMP ScriptedScanner::StiInitialize(LPWSTR name, ULONG ioType, ULONG caps, HANDLE key, ULONG* e) {
    QV_SCRIPTED_ENTER("StiInitialize(" + plat::Utf16ToUtf8(name ? name : u"") + "," + std::to_string(ioType) + ")",
                      e);
    return m_innerSti ? m_innerSti->StiInitialize(name, ioType, caps, key, e) : S_OK;
}

STDMETHODIMP ScriptedScanner::GetNumStiEvents(ULONG* count) {
    // These IStiHandler methods have no error slot, so Enter gets null. A scripted failure still
    // returns its HRESULT.
    QV_SCRIPTED_ENTER("GetNumStiEvents", nullptr);
    if (m_innerSti) return m_innerSti->GetNumStiEvents(count);
    std::lock_guard<std::mutex> guard(m_lock);
    *count = static_cast<ULONG>(m_script.stiEvents.size());
    return S_OK;
}

STDMETHODIMP ScriptedScanner::GetStiEventInfo(ULONG index, STI_EVENT_INFO* info) {
    QV_SCRIPTED_ENTER("GetStiEventInfo(" + std::to_string(index) + ")", nullptr);
    if (m_innerSti) return m_innerSti->GetStiEventInfo(index, info);
    std::lock_guard<std::mutex> guard(m_lock);
    // An index past the scripted events gives E_INVALIDARG.
    if (index >= m_script.stiEvents.size()) return E_INVALIDARG;
    *info = m_script.stiEvents[index];
    return S_OK;
}

STDMETHODIMP ScriptedScanner::SetStiEventHandle(HANDLE event) {
    QV_SCRIPTED_ENTER("SetStiEventHandle", nullptr);
    return m_innerSti ? m_innerSti->SetStiEventHandle(event) : S_OK;
}

STDMETHODIMP ScriptedScanner::GetStiEventGuid(GUID* guid) {
    QV_SCRIPTED_ENTER("GetStiEventGuid", nullptr);
    if (m_innerSti) return m_innerSti->GetStiEventGuid(guid);
    std::lock_guard<std::mutex> guard(m_lock);
    *guid = m_script.stiEventGuid;
    m_script.stiEventGuid = GUID_NULL;
    return S_OK;
}

STDMETHODIMP ScriptedScanner::EnableStiEventMonitoring() {
    QV_SCRIPTED_ENTER("EnableStiEventMonitoring", nullptr);
    return m_innerSti ? m_innerSti->EnableStiEventMonitoring() : S_OK;
}

STDMETHODIMP ScriptedScanner::DisableStiEventMonitoring(LONG disconnected) {
    QV_SCRIPTED_ENTER("DisableStiEventMonitoring(" + std::to_string(disconnected) + ")", nullptr);
    return m_innerSti ? m_innerSti->DisableStiEventMonitoring(disconnected) : S_OK;
}

#undef QV_SCRIPTED_ENTER

// ---- imagelink ----

void RegisterImagelink(const std::string& path, CLSID* clsid) {
    HMODULE library = LoadLibraryW(plat::Utf8ToUtf16(path).c_str());
    // These are fatal gtest assertions, so a failure returns from this function with *clsid unset.
    // The caller has to check for fatal failures before using it.
    ASSERT_NE(library, nullptr);
    auto registerServer = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(library, "DllRegisterServer")));
    ASSERT_TRUE(registerServer);
    ASSERT_EQ(registerServer(), S_OK);
    // The ProgID lookup depends on DllRegisterServer having written it.
    ASSERT_EQ(CLSIDFromProgID(u"GLYXODriver.scanner", clsid), S_OK);
}

// ---- threads ----

PlatformThread::PlatformThread(std::function<void()> body)
    : m_body(std::move(body)), m_thread(CreateThread(nullptr, 0, &PlatformThread::Run, this, 0, nullptr)) {}

PlatformThread::~PlatformThread() {
    // A failed CreateThread leaves a null handle, so there is nothing to join. Otherwise the
    // destructor waits without limit, so the body must finish.
    if (!m_thread) return;
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
}

DWORD WINAPI PlatformThread::Run(LPVOID self) {
    // `self` is the object whose constructor started the thread. m_body is declared before
    // m_thread, so it has been moved in before the thread can run, and the destructor's join keeps
    // the object alive until the body returns.
    static_cast<PlatformThread*>(self)->m_body();
    return 0;
}

// ---- the class object ----

ScriptedServer::~ScriptedServer() {
    // Drops the server's reference to the last scanner made. A test still holding its own
    // reference keeps the scanner alive.
    if (last) last->Release();
}

void ScriptedServer::Serve(ScriptedServer* server) {
    if (server) {
        // Points the scripted CLSID's InprocServer32 at the server library in the test's registry.
        // Passing null skips this step and only clears the served object.
        plat::RegSeedError error = plat::SeedRegistryUtf8(
            "REGEDIT4\n[HKEY_CLASSES_ROOT\\CLSID\\{5C7A1E00-41C1-4E7B-9A10-3D2C1B0A9F8E}\\InprocServer32]\n@=\"" +
            std::string(QVTEST_SCANNER_SERVER) + "\"\n");
        ASSERT_FALSE(error) << error.message;
    }
    SetClassObject entry = ServerEntry();
    ASSERT_NE(entry, nullptr);
    // AddRef and Release do no counting, so DllGetClassObject keeps handing out this raw pointer
    // until Serve(nullptr) replaces it.
    entry(server ? static_cast<IClassFactory*>(server) : nullptr);
}

STDMETHODIMP ScriptedServer::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // IScannerClassFactory is answered only when offerModelFactory is set. No AddRef is needed,
    // since the counts are fixed.
    if (SameGuid(riid, IID_IUnknown) || SameGuid(riid, IID_IClassFactory))
        *object = static_cast<IClassFactory*>(this);
    else if (offerModelFactory && SameGuid(riid, IID_IScannerClassFactory))
        *object = static_cast<IScannerClassFactory*>(this);
    else
        return E_NOINTERFACE;
    return S_OK;
}

HRESULT ScriptedServer::Make(ScriptedScanner** made) {
    IScanner* inner = nullptr;
    // When innerClsid is set, the inner object is created first, and its failure is returned
    // before any scanner is made.
    if (!IsEqualGUID(innerClsid, GUID_NULL)) {
        const HRESULT hr = CoCreateInstance(innerClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IScanner,
                                            reinterpret_cast<void**>(&inner));
        if (FAILED(hr)) return hr;
    }
    *made = new ScriptedScanner(script, inner);
    if (inner) inner->Release();
    // Replaces the previous kept scanner. The new scanner ends with two references: one for the
    // caller and one kept in `last`.
    if (last) last->Release();
    last = *made;
    last->AddRef();
    return S_OK;
}

STDMETHODIMP ScriptedServer::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    ScriptedScanner* made = nullptr;
    HRESULT hr = Make(&made);
    if (FAILED(hr)) return hr;
    // Counts trace as 1 at `new`, 2 after `last`, 3 after QueryInterface, then 2 after this
    // Release. If QueryInterface fails, only `last`'s reference remains.
    hr = made->QueryInterface(riid, object);
    made->Release();
    return hr;
}

STDMETHODIMP ScriptedServer::CreateScanner(LPCWSTR model, IScanner** scanner) {
    if (!scanner) return E_POINTER;
    *scanner = nullptr;
    // The model is recorded before the scripted result is checked, so a refused call still records
    // it.
    lastModel = model ? model : u"";
    if (FAILED(modelFactoryResult)) return modelFactoryResult;
    ScriptedScanner* made = nullptr;
    const HRESULT hr = Make(&made);
    // The construction reference passes straight to the caller.
    if (SUCCEEDED(hr)) *scanner = static_cast<IScanner*>(made);
    return hr;
}

}  // namespace clienttest

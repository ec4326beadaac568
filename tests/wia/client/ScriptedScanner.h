// A scripted scanner object for the scanner client's tests: it answers the Glyxo interfaces from a
// script (records, page reads, feeder sheets, failures, one blocking call), offers the optional
// interfaces `imagelink` never offers, and records every call. Given an inner scanner object
// (`imagelink`'s), it forwards every call to it and only records.
//
// Served through COM by ScriptedServer (IClassFactory, and IScannerClassFactory when asked) from
// the test library qv_test_scannerserver, registered under kScriptedClsid.
//
// Thread-safe: the client's thread, its read-ahead thread and a canceller call it together.
#pragma once

#include <windows.h>

#include "scanner/contract/OptionalInterfaces.h"
#include "scanner/contract/ScannerInterfaces.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace clienttest {

// {5C7A1E00-41C1-4E7B-9A10-3D2C1B0A9F8E}
DEFINE_GUID(kScriptedClsid, 0x5C7A1E00, 0x41C1, 0x4E7B, 0x9A, 0x10, 0x3D, 0x2C, 0x1B, 0x0A, 0x9F, 0x8E);

// One answer of ReadScanEx: `bytes` of the page (kAll: as many as asked), the result and error
// code; `block` first waits for Unblock() (or, with IEventNotify, for a cancel event).
struct ReadAnswer {
    static constexpr ULONG kAll = 0xFFFFFFFFu;
    ULONG bytes = kAll;
    HRESULT hr = S_OK;
    ULONG error = 0;
    bool block = false;
};

struct ScannerScript {
    std::vector<GUID> offered;  // interfaces beyond IUnknown and IScanner
    SCANNER_CAPABILITIES flatbed = {};
    ADF2_CAPABILITIES adf2 = {};
    ADF3_CAPABILITIES adf3 = {};
    ADF4_CAPABILITIES adf4 = {};
    ADF4_EXTENDED_CAPABILITIES adf4Extended = {};
    COMPRESSION_CAPABILITIES compression = {};
    RESCCD_CAPABILITIES resCCD[2] = {};
    RESOLUTION_CAPABILITIES resolution[2] = {};
    EVENT_CAPABILITIES events = {};
    BUFFER_INFO bufferInfo = {};
    std::map<std::u16string, ULONG> hwValues;  // other tags: E_FAIL, error 14
    std::map<std::u16string, std::u16string> hwStrings;  // likewise
    std::vector<STI_EVENT_INFO> stiEvents;  // IStiHandler's events (offered with IID_IStiHandler)
    GUID stiEventGuid = GUID_NULL;          // the next GetStiEventGuid answer, then GUID_NULL
    std::deque<ReadAnswer> reads;              // then S_FALSE with 0 bytes
    int sheets = 0;                            // ADFIsReady while above 0; ADF2PaperFeed takes one
    BYTE lampOn = 1;
    ULONG userReady = 3;                                          // GetUserReadyToScanState
    std::map<std::string, std::pair<HRESULT, ULONG>> failures;   // method name -> answer
    std::string blockIn;  // the next call of this method waits for Unblock()
};

// A flatbed with a feeder, as `imagelink` describes the emulated device: IADF2, IADF3,
// ICompression, IResCCD, IHWProperty, ILampInstantWarmup and IEventNotify (cancel event).
ScannerScript FeederScript();

class ScriptedScanner final : public IScanner,
                              public IADF4,
                              public ICompression,
                              public IResCCD,
                              public IHWProperty,
                              public IEventNotify,
                              public ILampInstantWarmup,
                              public INetworkScanReserve,
                              public IResolution,
                              public IOptional73C93BB4,
                              public IOptional46D00E3B,
                              public IOptional4D623AE3,
                              public IOptional3198F15C,
                              public IOptional00A3981B,
                              public IStiHandler {
public:
    explicit ScriptedScanner(ScannerScript script, IScanner* inner = nullptr);

    // The calls so far, by method name ("ReadScanEx(<bytes>)" with the bytes asked).
    std::vector<std::string> Calls();
    size_t Count(const std::string& name);
    LONG LockDepth() const { return m_lockDepth.load(); }
    // Waits for the blocking call to be entered; lets it go.
    bool WaitBlocked(DWORD ms);
    void Unblock();
    // Changes the script between calls.
    template <class F>
    void Edit(F change) {
        std::lock_guard<std::mutex> guard(m_lock);
        change(m_script);
    }
    // The parameters of the last GetBufferInfo and the red table of the last SetGammaTable.
    SCANNER_PARAMETERS LastParameters();
    std::vector<BYTE> LastGammaTable();
    // The page bytes handed out so far are bytes 0.. of this pattern.
    static BYTE PatternByte(size_t offset) { return static_cast<BYTE>(offset % 251); }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override;

    // IScanner
    STDMETHODIMP OpenScannerSession(LPWSTR pszDevName, ULONG dwDevIOType, ULONG* phSession, ULONG* e) override;
    STDMETHODIMP CloseScannerSession(ULONG hSession, ULONG* e) override;
    STDMETHODIMP LockScanner(ULONG hSession, USHORT wLockType, ULONG dwTimeout, ULONG* e) override;
    STDMETHODIMP UnlockScanner(ULONG hSession, ULONG* e) override;
    STDMETHODIMP GetLampStatus(ULONG hSession, BYTE* pbLampOn, ULONG* e) override;
    STDMETHODIMP LampOn(ULONG hSession, ULONG* e) override;
    STDMETHODIMP LampOff(ULONG hSession, ULONG* e) override;
    STDMETHODIMP GetScannerCapabilities(ULONG hSession, SCANNER_CAPABILITIES* caps, ULONG* e) override;
    STDMETHODIMP GetBufferInfo(ULONG hSession, SCANNER_PARAMETERS* params, BUFFER_INFO* info, ULONG* e) override;
    STDMETHODIMP InitializeScanner(ULONG hSession, ULONG* e) override;
    STDMETHODIMP ResetScanner(ULONG hSession, ULONG* e) override;
    STDMETHODIMP SetScannerParameters(ULONG hSession, SCANNER_PARAMETERS* params, ULONG* e) override;
    STDMETHODIMP SetGammaTable(ULONG hSession, ULONG uSz, BYTE* r, BYTE* g, BYTE* b, ULONG* e) override;
    STDMETHODIMP StartScan(ULONG hSession, ULONG* e) override;
    STDMETHODIMP StopScan(ULONG hSession, ULONG* e) override;
    STDMETHODIMP ReadScan(ULONG hSession, BYTE* buffer, ULONG dwBytes, ULONG* e) override;
    STDMETHODIMP ReadScanEx(ULONG hSession, BYTE* buffer, ULONG dwBytes, ULONG* read, ULONG* e) override;

    // IADF, IADF2, IADF3, IADF4
    STDMETHODIMP GetADFCapabilities(ULONG hSession, ADF_CAPABILITIES* caps, ULONG* e) override;
    STDMETHODIMP ADFPaperFeed(ULONG hSession, ULONG* e) override;
    STDMETHODIMP ADFIsReady(ULONG hSession, BYTE* ready, ULONG* e) override;
    STDMETHODIMP GetADF2Capabilities(ULONG hSession, ADF2_CAPABILITIES* caps, ULONG* e) override;
    STDMETHODIMP SetADFOptions(ULONG hSession, ULONG options, ULONG* e) override;
    STDMETHODIMP ADFEjectMedia(ULONG hSession, ULONG* e) override;
    STDMETHODIMP ADF2PaperFeed(ULONG hSession, ULONG* length, ULONG* e) override;
    STDMETHODIMP GetADF3Capabilities(ULONG hSession, ADF3_CAPABILITIES* caps, ULONG* e) override;
    STDMETHODIMP GetHWDuplexToggleState(ULONG hSession, BYTE* state, ULONG* e) override;
    STDMETHODIMP SetHWDuplexToggleState(ULONG hSession, BYTE state, ULONG* e) override;
    STDMETHODIMP ADFStartJob(ULONG hSession, ULONG* e) override;
    STDMETHODIMP ADFEndJob(ULONG hSession, ULONG* e) override;
    STDMETHODIMP GetADF4Capabilities(ULONG hSession, ADF4_CAPABILITIES* caps, ULONG* e) override;
    STDMETHODIMP GetADF4ExtendedCapabilities(ULONG hSession, void*, ADF4_EXTENDED_CAPABILITIES* caps,
                                             ULONG* e) override;
    STDMETHODIMP ADF4Reserved1() override { return E_NOTIMPL; }
    STDMETHODIMP ADF4Reserved2() override { return E_NOTIMPL; }
    STDMETHODIMP ADF4Reserved3() override { return E_NOTIMPL; }
    STDMETHODIMP GetADFLampStatus(ULONG hSession, BYTE* on, ULONG* e) override;
    STDMETHODIMP ADFLampOn(ULONG hSession, ULONG* e) override;

    // ICompression
    STDMETHODIMP GetCompressionCapabilities(ULONG hSession, COMPRESSION_CAPABILITIES* caps, ULONG* e) override;
    STDMETHODIMP SetCompressionType(ULONG hSession, ULONG type, ULONG* e) override;
    STDMETHODIMP SetCompressionLongevity(ULONG hSession, ULONG longevity, ULONG* e) override;
    STDMETHODIMP SetCompressionOption(ULONG hSession, ULONG option, ULONG value, ULONG* e) override;

    // IResCCD, IResolution
    STDMETHODIMP GetResCCDCapabilities(ULONG hSession, USHORT method, RESCCD_CAPABILITIES* caps, ULONG* e) override;
    STDMETHODIMP GetResolutionCapabilities(ULONG hSession, USHORT source, RESOLUTION_CAPABILITIES* caps,
                                           ULONG* e) override;

    // IHWProperty
    STDMETHODIMP GetHWPropString(ULONG hSession, LPWSTR tag, LPWSTR* value, ULONG* e) override;
    STDMETHODIMP GetHWPropValue(ULONG hSession, LPWSTR tag, ULONG* value, ULONG* e) override;

    // IEventNotify
    STDMETHODIMP GetEventCapabilities(ULONG hSession, EVENT_CAPABILITIES* caps, ULONG* e) override;
    STDMETHODIMP SendAppEvent(ULONG hSession, GLYXO_EVENT event, ULONG* e) override;
    STDMETHODIMP SubscribeDriverEvents(ULONG, IEventCallback*, GLYXO_EVENT, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP UnsubscribeDriverEvents(ULONG, GLYXO_EVENT, ULONG*) override { return E_NOTIMPL; }

    // ILampInstantWarmup
    STDMETHODIMP GetLampInstantWarmupState(ULONG, BYTE*, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetLampInstantWarmupState(ULONG, BYTE, ULONG*) override { return E_NOTIMPL; }

    // INetworkScanReserve
    STDMETHODIMP JobReserveHW(ULONG hSession, ULONG reserved, ULONG* e) override;
    STDMETHODIMP JobReleaseHW(ULONG hSession, ULONG* e) override;
    STDMETHODIMP GetUserReadyToScanState(ULONG hSession, ULONG* state, ULONG* e) override;
    STDMETHODIMP SetUserReadyToScanState(ULONG hSession, ULONG state, ULONG* e) override;

    // The optional capability interfaces (one method shared by all five) and IOptional00A3981B's
    // slots before it.
    STDMETHODIMP GetCapabilities(ULONG hSession, BYTE* record, ULONG* e) override;
    STDMETHODIMP Reserved1() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved2() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved3() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved4() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved5() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved6() override { return E_NOTIMPL; }
    STDMETHODIMP Reserved7() override { return E_NOTIMPL; }

    // IStiHandler ("StiInitialize(<name>,<I/O type>)", "SetStiEventHandle", "Enable...",
    // "DisableStiEventMonitoring(<flag>)" recorded; forwarded to the inner object's handler)
    STDMETHODIMP StiInitialize(LPWSTR name, ULONG ioType, ULONG caps, HANDLE key, ULONG* e) override;
    STDMETHODIMP GetNumStiEvents(ULONG* count) override;
    STDMETHODIMP GetStiEventInfo(ULONG index, STI_EVENT_INFO* info) override;
    STDMETHODIMP SetStiEventHandle(HANDLE event) override;
    STDMETHODIMP GetStiEventGuid(GUID* guid) override;
    STDMETHODIMP EnableStiEventMonitoring() override;
    STDMETHODIMP DisableStiEventMonitoring(LONG disconnected) override;

private:
    ~ScriptedScanner();
    // Records the call; true (with the answer set) when the script fails it.
    bool Enter(const std::string& name, HRESULT& hr, ULONG* e);
    bool Offers(REFIID iid);
    // Waits when `name` is the blocking call; true when a cancel event ended the wait.
    bool MaybeBlock(const std::string& name, bool cancellable);
    // Answers a record of the script.
    template <class T>
    HRESULT Give(T* out, T ScannerScript::*field) {
        std::lock_guard<std::mutex> guard(m_lock);
        *out = m_script.*field;
        return S_OK;
    }

    std::mutex m_lock;
    ScannerScript m_script;
    std::vector<std::string> m_calls;
    SCANNER_PARAMETERS m_lastParameters = {};
    std::vector<BYTE> m_lastGamma;
    size_t m_pageOffset = 0;
    bool m_cancelRequested = false;
    std::atomic<ULONG> m_refs{1};
    std::atomic<LONG> m_lockDepth{0};
    HANDLE m_entered;
    HANDLE m_release;
    HANDLE m_cancelEvent;

    IScanner* m_inner = nullptr;
    IADF3* m_innerADF = nullptr;
    ICompression* m_innerCompression = nullptr;
    IResCCD* m_innerResCCD = nullptr;
    IHWProperty* m_innerHW = nullptr;
    IEventNotify* m_innerEvents = nullptr;
    IStiHandler* m_innerSti = nullptr;
};

// Registers the `imagelink` library at `path` through its DllRegisterServer and gives the CLSID of
// its ProgID "GLYXODriver.scanner"; a fatal test failure when a step fails.
void RegisterImagelink(const std::string& path, CLSID* clsid);

// A thread made by CreateThread, so that it counts for the virtual clock from its start; joined
// when destroyed. Thread-bound (the thread that made it joins it).
class PlatformThread {
public:
    explicit PlatformThread(std::function<void()> body);
    ~PlatformThread();
    PlatformThread(const PlatformThread&) = delete;
    PlatformThread& operator=(const PlatformThread&) = delete;

private:
    static DWORD WINAPI Run(LPVOID self);
    std::function<void()> m_body;
    HANDLE m_thread;
};

// The class object of the scripted server: makes ScriptedScanners from its script (over a new
// object of `innerClsid` when that is set) and keeps the last one made for the test.
class ScriptedServer final : public IClassFactory, public IScannerClassFactory {
public:
    ScriptedServer() = default;
    ~ScriptedServer();
    ScannerScript script;
    CLSID innerClsid = GUID_NULL;
    bool offerModelFactory = false;
    HRESULT modelFactoryResult = S_OK;
    std::u16string lastModel;       // what IScannerClassFactory::CreateScanner was given
    ScriptedScanner* last = nullptr;  // one reference, held by the server

    // Registers the server's library for kScriptedClsid in the test's root and serves this
    // object from it; null to stop serving.
    static void Serve(ScriptedServer* server);

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
    STDMETHODIMP CreateScanner(LPCWSTR model, IScanner** scanner) override;

private:
    HRESULT Make(ScriptedScanner** made);
};

}  // namespace clienttest

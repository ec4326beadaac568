// The scripted REST scan engine and walk-up object.
#include "tests/scanner/object/ScriptedRestScan.h"

#include "scanner/object/Scanner.h"

namespace scannertest {

namespace {

// Every engine and walk-up call reads this at the moment of the call, so a test that edits
// Script() after engines exist changes their later answers.
EngineScript g_script;
// This is null outside a ScopedEngineScript, and engine constructors and most calls use it without
// a check, so engines must be made and used only while a script is installed.
EngineLedger* g_ledger = nullptr;

// Counts a call and notes when it overlaps another call on the same engine.
class CallScope {
public:
    // fetch_add returns the count from before this call. A nonzero value (for example 1) means
    // another call on the same engine or its walk-up object is still inside its scope, so one
    // overlap is counted.
    explicit CallScope(std::atomic<int>& busy) : m_busy(busy) {
        if (m_busy.fetch_add(1) != 0 && g_ledger) ++g_ledger->concurrentCalls;
    }
    // Decrementing on scope exit keeps m_busy equal to the calls in flight, even when a method
    // returns early.
    ~CallScope() { --m_busy; }

private:
    std::atomic<int>& m_busy;
};

// The engine's walk-up object: its calls count as calls on the engine.
class ScriptedWalkup final : public QVDeviceModel::IWalkupScan {
public:
    explicit ScriptedWalkup(std::atomic<int>& busy) : m_busy(busy) {}
    // The reference-count methods return fixed values and never delete, because the object is a
    // member of its engine and lives exactly as long as that engine.
    ULONG Dispose() override { return 1; }
    ULONG DisposeAlt() override { return 1; }
    ULONG AddRef() override { return 1; }
    ULONG AddRefAlt() override { return 1; }
    void SetNoAutoDelete(bool) override {}
    bool GetNoAutoDelete() override { return true; }
    HRESULT Subscribe(QVUtils::IProgress*) override {
        CallScope scope(m_busy);
        ++g_ledger->subscribes;
        return g_script.subscribeResult;
    }
    HRESULT Unsubscribe(QVUtils::IProgress*) override {
        CallScope scope(m_busy);
        ++g_ledger->unsubscribes;
        return S_OK;
    }
    // This method takes no CallScope, so it never counts as an overlap and adds nothing to the
    // ledger.
    HRESULT IsSubscribed(bool& subscribed, QVUtils::IProgress*) override {
        subscribed = true;
        return S_OK;
    }
    // The timeout is ignored and the scripted event comes back at once, without counting an event
    // query.
    HRESULT WaitForScanEvent(bool& received, ULONG, LONG& eventType, QVUtils::IProgress*) override {
        return IsScanEventReceived(received, eventType);
    }
    HRESULT IsNewScanEventReceived(bool& received, LONG& eventType) override {
        CallScope scope(m_busy);
        ++g_ledger->eventQueries;
        return IsScanEventReceived(received, eventType);
    }
    HRESULT IsScanEventReceived(bool& received, LONG& eventType) override {
        // Both outputs are written even when eventResult is a failure code.
        received = g_script.eventReceived;
        eventType = g_script.eventType;
        return g_script.eventResult;
    }
    HRESULT GetSubscriptionInfo(QVDeviceModel::WalkupScanClientInfo&, QVUtils::IProgress*) override { return E_NOTIMPL; }
    HRESULT GetWalkupScanSettings(QVDeviceModel::WalkupScanSettingsInfo& settings, QVUtils::IProgress*) override {
        // The caller's struct is left untouched when the scripted result is a failure.
        if (SUCCEEDED(g_script.settingsResult)) settings = g_script.settings;
        return g_script.settingsResult;
    }
    HRESULT GetWalkupScanClients(QVDeviceModel::WalkupScanClients&, QVUtils::IProgress*) override { return E_NOTIMPL; }
    HRESULT GetWalkupScanCaps(QVDeviceModel::WalkupScanCapsInfo& caps, QVUtils::IProgress*) override {
        if (SUCCEEDED(g_script.capsResult)) caps = g_script.caps;
        return g_script.capsResult;
    }
    HRESULT OpenSession(ULONG, ULONG, ULONG, QVUtils::IProgress*) override { return S_OK; }
    HRESULT CloseSession() override { return S_OK; }

private:
    std::atomic<int>& m_busy;
};

class ScriptedRestScan final : public QVRestScan::IRestScan2 {
public:
    // The constructor and destructor keep the engines counter equal to the number of live engines.
    ScriptedRestScan() { ++g_ledger->engines; }
    ~ScriptedRestScan() override { --g_ledger->engines; }

    HRESULT Init() override {
        CallScope scope(m_busy);
        ++g_ledger->inits;
        // Only an exact S_OK counts as a reference. Deinit always decrements, so a Deinit after a
        // failed Init drives deviceModelRefs below zero, and a test can see that.
        if (g_script.initResult == S_OK) ++g_ledger->deviceModelRefs;
        return g_script.initResult;
    }
    void Deinit() override {
        CallScope scope(m_busy);
        --g_ledger->deviceModelRefs;
    }
    HRESULT SetFriendlyName(const WCHAR* name) override {
        CallScope scope(m_busy);
        // The vector is not atomic, so the ledger's mutex guards it. A null name is recorded as
        // "<null>".
        std::lock_guard<std::mutex> guard(g_ledger->lock);
        g_ledger->friendlyNames.push_back(name ? name : u"<null>");
        return g_script.friendlyNameResult;
    }
    HRESULT OpenWalkupScanSession() override {
        CallScope scope(m_busy);
        // Unlike Init, any success code counts as a walk-up reference here.
        if (SUCCEEDED(g_script.walkupResult)) ++g_ledger->walkupRefs;
        return g_script.walkupResult;
    }
    HRESULT OpenWalkupScanSession(QVDeviceModel::IWalkupScan** walkup) override {
        CallScope scope(m_busy);
        *walkup = nullptr;
        // On failure the out pointer stays null and no reference is counted.
        if (FAILED(g_script.walkupResult)) return g_script.walkupResult;
        ++g_ledger->walkupRefs;
        // When walkupObject is false, the call still succeeds and counts a reference but hands out
        // null, so the caller must still close the session to balance walkupRefs.
        if (g_script.walkupObject) *walkup = &m_walkup;
        return g_script.walkupResult;
    }
    void CloseWalkupScanSession() override {
        CallScope scope(m_busy);
        // This decrements unconditionally, so walkupRefs is opens minus closes.
        --g_ledger->walkupRefs;
    }
    void Lock() override {
        CallScope scope(m_busy);
        ++g_ledger->locks;
    }
    void Unlock() override {
        CallScope scope(m_busy);
        ++g_ledger->unlocks;
    }
    // There is no CallScope here, so a cancel arriving during another call is not counted as an
    // overlap. Only nonzero values are counted.
    void SetCancel(BYTE cancel) override {
        if (cancel) ++g_ledger->cancels;
    }

    // The methods from here on are unscripted. The engine answers only init, naming, locking,
    // cancel and the walk-up session.
    HRESULT GetMaxXRes(LONG*) override { return E_NOTIMPL; }
    HRESULT GetMaxYRes(LONG*) override { return E_NOTIMPL; }
    HRESULT GetMinRes(LONG*) override { return E_NOTIMPL; }
    HRESULT StartScan() override { return E_NOTIMPL; }
    HRESULT ReadScan(BYTE*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT StopScan(BYTE*, BOOL) override { return E_NOTIMPL; }
    HRESULT GetCapabilities(QVDeviceModel::IScanCapabilities**) override { return E_NOTIMPL; }
    HRESULT GetScanJob(QVDeviceModel::IScanJob**) override { return E_NOTIMPL; }
    void ReleaseScanJob() override {}
    HRESULT GetExtents(LONG, double*, double*, double*, double*) override { return E_NOTIMPL; }
    HRESULT GetMaxOpticalResolution(LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT GetResolutions(LONG, std::vector<QVDeviceModel::ResolutionInfo>&) override { return E_NOTIMPL; }
    HRESULT IsJPEGSupported(LONG, BYTE*) override { return E_NOTIMPL; }
    HRESULT IsAdfSupported(BYTE*) override { return E_NOTIMPL; }
    HRESULT IsAdfReady(BYTE*) override { return E_NOTIMPL; }
    LONG GetPageNumber() override { return 0; }
    HRESULT GetMaxAdfPages(LONG*) override { return E_NOTIMPL; }
    HRESULT IsDuplexSupported(BYTE*) override { return E_NOTIMPL; }
    HRESULT IsSinglePageSupported(BYTE*) override { return E_NOTIMPL; }
    void StartAdfJob() override {}
    void EndAdfJob() override {}
    HRESULT InitDeviceModel() override { return E_NOTIMPL; }
    HRESULT LazyGetScanCapabilitiesInterface() override { return E_NOTIMPL; }
    HRESULT LazyGetScanJobFactory() override { return E_NOTIMPL; }
    void UninitDeviceModel() override {}
    void UninitScanSession() override {}
    HRESULT CreateScanJob() override { return E_NOTIMPL; }
    HRESULT SetUpImagePipeLine(LONG) override { return E_NOTIMPL; }
    void DeleteImagePipeLine() override {}
    HRESULT IsScanJobPresent() override { return E_NOTIMPL; }

private:
    // m_busy must be declared before m_walkup, because members are built in declaration order and
    // m_walkup binds a reference to it.
    std::atomic<int> m_busy{0};
    ScriptedWalkup m_walkup{m_busy};
};

}  // namespace

// The script and ledger are set before the factory, so the first engine the factory makes already
// sees both.
ScopedEngineScript::ScopedEngineScript(const EngineScript& script) {
    g_script = script;
    g_ledger = new EngineLedger();
    SetRestScanFactory(&CreateScriptedRestScan);
}

// Every scripted engine must be destroyed before this runs, since their destructors decrement the
// ledger that is freed here.
ScopedEngineScript::~ScopedEngineScript() {
    SetRestScanFactory(nullptr);
    delete g_ledger;
    g_ledger = nullptr;
}

EngineScript& ScopedEngineScript::Script() { return g_script; }
// This is valid only while a script is installed, since it dereferences g_ledger.
EngineLedger& ScopedEngineScript::Ledger() { return *g_ledger; }

// Each engine has its own busy counter, so overlaps are counted per engine, while all engines
// share one ledger.
std::unique_ptr<QVRestScan::IRestScan2> CreateScriptedRestScan() {
    return std::make_unique<ScriptedRestScan>();
}

}  // namespace scannertest
